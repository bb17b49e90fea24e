// The Node-API table and the program's forwarders.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/Sandbox.h"
#include "uihelper/NapiTable.h"

namespace {

// The position of a name in the file is its index in the table, so the lines must stay in table
// order.
std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  std::ifstream in(UIHELPER_TEST_FIXTURES "/NapiNames.txt");
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

}  // namespace

// Needs a process in which no table was loaded before. The failing load comes first because a
// loaded table is later returned even for a path that cannot load, and a failed load leaves
// gNapiSymbols null so that the next call tries again.
TEST(NapiTableTest, TableLoadsOnceWithEveryNameInItsPlace) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(AllocateAndLoadNAPISymbols("/no/such/framework"), nullptr);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.rfind("Error loading extension. Error : ", 0), 0u) << error;
  EXPECT_NE(error.find("/no/such/framework"), std::string::npos);
  EXPECT_NE(error.back(), '\n');
  EXPECT_EQ(gNapiSymbols, nullptr);

  napi_table* table = AllocateAndLoadNAPISymbols(NAPI_FIXTURE_LIBRARY);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(gNapiSymbols, table);
  EXPECT_EQ(AllocateAndLoadNAPISymbols("/no/such/framework"), table);

  const auto names = fixtureNames();
  ASSERT_EQ(names.size(), 211u);
  ASSERT_EQ(table->count, 211u);
  // Of the 211 names the fixture library provides these three; the other 208 entries must keep
  // their name with a null address.
  const std::set<std::string> present = {"napi_get_undefined", "napi_create_object",
                                         "napi_add_async_cleanup_hook"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(std::string(table->entries[i].name), names[i]) << i + 1;
    EXPECT_EQ(table->entries[i].address != nullptr, present.count(names[i]) == 1) << names[i];
  }
  EXPECT_EQ(table->entries[49].address, nullptr);  // napi_run_script
  EXPECT_NE(table->entries[19].address, nullptr);  // napi_add_async_cleanup_hook
}

TEST(NapiTableTest, ForwardersCallTheirSlotOrReportTheMissingName) {
  // Before the slots are filled every forwarder reports.
  napi_value value = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(napi_get_undefined(nullptr, &value), 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "napi_get_undefined not defined\n");

  ASSERT_NE(AllocateAndLoadNAPISymbols(NAPI_FIXTURE_LIBRARY), nullptr);
  InitNapiPointers(gNapiSymbols);
  EXPECT_EQ(napi_get_undefined(nullptr, &value), 0);
  EXPECT_NE(value, nullptr);
  // 7 differs from the 9 of an empty slot, so it shows that the library's function was reached.
  EXPECT_EQ(napi_create_object(nullptr, &value), 7);  // the library's status, unchanged
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(napi_run_script(nullptr, nullptr, nullptr, &value), 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "napi_run_script not defined\n");

  // Another table overwrites every slot: a null address leaves a null slot.
  napi_table_entry entries[] = {{"napi_get_undefined", nullptr}};
  // The one entry has a null address and napi_create_object is not listed at all, yet both
  // forwarders must go back to returning 9.
  napi_table other{1, entries};
  InitNapiPointers(&other);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(napi_create_object(nullptr, &value), 9);
  EXPECT_EQ(napi_get_undefined(nullptr, &value), 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "napi_create_object not defined\nnapi_get_undefined not defined\n");
}

TEST(NapiTableTest, AFrameworkOthersCouldChangeIsRefused) {
  lumora::testing::Sandbox box;
  const std::string folder = box.makeDir("/Library/Frameworks");
  const std::string copy = folder + "/framework.so";
  // Mode 0757 gives others 7 = 4 + 2 + 1, which includes write, while the group's 5 = 4 + 1 does
  // not, so the others digit is what the loader has to notice.
  std::filesystem::copy_file(NAPI_FIXTURE_LIBRARY, copy);
  ::chmod(copy.c_str(), 0757);
  ::testing::internal::CaptureStderr();
  // As in the first test, a table loaded earlier in the process would be returned here instead of
  // null.
  EXPECT_EQ(AllocateAndLoadNAPISymbols(copy.c_str()), nullptr);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "Error loading extension. Error : " + copy + " is writable by other users");
  EXPECT_EQ(gNapiSymbols, nullptr);
}
