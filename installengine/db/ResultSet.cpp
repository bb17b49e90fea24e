/*
 * Holds rows of texts in memory under a fixed list of columns. A row is appended first and then
 * filled cell by cell, by index or by column name. Reads and writes share one bounds check.
 */
#include "installengine/db/ResultSet.h"

ResultSet::ResultSet(const std::vector<std::string>& columnNames)
    : numberOfColumns_(static_cast<int32_t>(columnNames.size())), columnNames_(columnNames) {}

int ResultSet::getColumnIndex(const std::string& name) const {
  for (size_t i = 0; i < columnNames_.size(); ++i)
    if (columnNames_[i] == name) return static_cast<int>(i);
  return -1;
}

bool ResultSet::getColumnNames(std::vector<std::string>& names) const {
  names = columnNames_;
  return true;
}

int ResultSet::getNumberOfRows() const { return numberOfRows_; }

bool ResultSet::inside(int row, int column) const {
  return row >= 0 && row < numberOfRows_ && column >= 0 && column < numberOfColumns_;
}

bool ResultSet::getValueAtRowAndColumn(int row, int column, std::string& value) const {
  if (!inside(row, column)) return false;
  value = rows_[row][column];
  return true;
}

bool ResultSet::setValueAtRowAndColumn(int row, int column, std::string& value) {
  if (!inside(row, column)) return false;
  rows_[row][column] = value;
  return true;
}

bool ResultSet::setValueForKeyAtRow(const std::string& column, int row, std::string& value) {
  // An unknown column name gives index -1, which the bounds check refuses, so nothing changes and
  // the result is false.
  return setValueAtRowAndColumn(row, getColumnIndex(column), value);
}

bool ResultSet::addNewRecord(int& row) {
  rows_.emplace_back(static_cast<size_t>(numberOfColumns_));
  // With two rows present the new one gets index 2 and the count becomes 3.
  row = numberOfRows_++;
  return true;
}
