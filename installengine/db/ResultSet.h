#pragma once
// The rows a SELECT read from the product install database: a fixed list of
// columns and, per row, one text per column.

#include <cstdint>
#include <string>
#include <vector>

class ResultSet {
 public:
  explicit ResultSet(const std::vector<std::string>& columnNames);

  // The first column with exactly this name (byte-wise), else -1.
  int getColumnIndex(const std::string& name) const;
  bool getColumnNames(std::vector<std::string>& names) const;
  int getNumberOfRows() const;
  // False, with `value` untouched, outside the set.
  bool getValueAtRowAndColumn(int row, int column, std::string& value) const;
  bool setValueAtRowAndColumn(int row, int column, std::string& value);
  bool setValueForKeyAtRow(const std::string& column, int row, std::string& value);
  // Appends a row of empty texts; `row` gets its index.
  bool addNewRecord(int& row);

 private:
  bool inside(int row, int column) const;

  int32_t numberOfRows_ = 0;
  int32_t numberOfColumns_ = 0;
  std::vector<std::string> columnNames_;
  std::vector<std::vector<std::string>> rows_;
};
