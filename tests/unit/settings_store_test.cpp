#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assets/store/settings-store.hpp"

namespace brevalink {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

SqlRow row_with(SqlValue id, SqlValue active) {
  return SqlRow{{"id", std::move(id)},
                {"name", std::string("gedit")},
                {"label", std::string("gedit")},
                {"active", std::move(active)}};
}

TEST(ConvertRowToAppRecord, ConvertsIdByItsKind) {
  struct Case {
    SqlValue id;
    std::uint64_t expected;
  } cases[] = {
      {std::int64_t{7}, 7},
      {std::int64_t{-1}, kMax},  // 64 bits taken as unsigned
      {3.9, 3},
      {-2.5, 0},
      {std::nan(""), 0},
      {1e30, kMax},
      {std::string("+12"), 12},
      {std::string("12a"), 0},
      {std::string("-1"), 0},
      {std::string(" 12"), 0},
      {std::string("++12"), 0},
      {std::string(""), 0},
      {std::string("18446744073709551615"), kMax},
      {std::string("18446744073709551616"), 0},
  };
  for (const auto& c : cases) {
    auto record = convert_row_to_app_record(row_with(c.id, std::string("true")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, c.expected) << testing::PrintToString(c.id.index());
  }
}

TEST(ConvertRowToAppRecord, ReadsActiveFromTextAndIntegerOnly) {
  struct Case {
    SqlValue active;
    bool expected;
  } cases[] = {
      {std::string("true"), true},
      {std::string("True"), false},
      {std::string("TRUE"), false},
      {std::string("1"), false},
      {std::string("false"), false},
      {std::int64_t{1}, true},
      {std::int64_t{0}, false},
      {std::int64_t{2}, false},
      {1.0, false},
      {SqlBytes{'t', 'r', 'u', 'e'}, false},
  };
  for (const auto& c : cases) {
    auto record = convert_row_to_app_record(row_with(std::int64_t{1}, c.active));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->active, c.expected);
  }
}

TEST(ConvertRowToAppRecord, GivesNoneForMissingOrWrongColumns) {
  SqlRow good = row_with(std::int64_t{1}, std::int64_t{1});
  ASSERT_TRUE(convert_row_to_app_record(good));
  std::vector<SqlRow> bad;
  for (const char* column : {"id", "name", "label", "active"}) {
    SqlRow missing = good;
    missing.erase(column);  // a NULL column is absent
    bad.push_back(missing);
  }
  SqlRow blob_id = good;
  blob_id["id"] = SqlBytes{1};
  bad.push_back(blob_id);
  SqlRow blob_name = good;
  blob_name["name"] = SqlBytes{'a'};
  bad.push_back(blob_name);
  SqlRow integer_label = good;
  integer_label["label"] = std::int64_t{5};
  bad.push_back(integer_label);
  for (const auto& row : bad) EXPECT_FALSE(convert_row_to_app_record(row));
}

TEST(ConvertRowToAppRecord, TextsReferToTheRow) {
  SqlRow row = row_with(std::int64_t{1}, std::int64_t{1});
  auto record = convert_row_to_app_record(row);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name.data(), std::get<std::string>(row.at("name")).data());
}

class MemoryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(":memory:");
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  Connection db;
};

TEST_F(MemoryDatabase, SelectReadsEachKindAndLeavesNullOut) {
  auto rows = select_rows(db, "SELECT 5 AS i, 2.5 AS f, 'x' AS t, x'0102' AS b, NULL AS n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const SqlRow& row = rows->front();
  EXPECT_EQ(std::get<std::int64_t>(row.at("i")), 5);
  EXPECT_EQ(std::get<double>(row.at("f")), 2.5);
  EXPECT_EQ(std::get<std::string>(row.at("t")), "x");
  EXPECT_EQ(std::get<SqlBytes>(row.at("b")), (SqlBytes{1, 2}));
  EXPECT_FALSE(row.contains("n"));
}

TEST_F(MemoryDatabase, TextIsCutAtNulAndInvalidUtf8Replaced) {
  struct Case {
    const char* sql;
    std::string expected;
  } cases[] = {
      {"SELECT CAST(x'61006263' AS TEXT) AS t", "a"},
      {"SELECT CAST(x'61FF62' AS TEXT) AS t",
       "a\xEF\xBF\xBD"
       "b"},
      {"SELECT CAST(x'E282' AS TEXT) AS t", "\xEF\xBF\xBD"},              // truncated sequence: one
      {"SELECT CAST(x'C0AF' AS TEXT) AS t", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
      {"SELECT CAST(x'EDA080' AS TEXT) AS t", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"SELECT CAST(x'F09F9880' AS TEXT) AS t", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto rows = select_rows(db, c.sql);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(std::get<std::string>(rows->front().at("t")), c.expected) << c.sql;
  }
}

TEST_F(MemoryDatabase, LaterColumnOfTheSameNameWins) {
  auto rows = select_rows(db, "SELECT 1 AS a, 2 AS a");
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::get<std::int64_t>(rows->front().at("a")), 2);
}

TEST_F(MemoryDatabase, StepFailureAfterSomeRowsGivesThoseRows) {
  ASSERT_TRUE(execute_sql(db, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1),(2),(3)"));
  // abs() of the smallest integer fails at run time, on the third row.
  auto rows = select_rows(
      db, "SELECT CASE WHEN v < 3 THEN v ELSE abs(-9223372036854775807 - 1) END AS v FROM t");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(MemoryDatabase, ErrorsCarryTheirPrefixes) {
  auto select = select_rows(db, "SELECT * FROM missing");
  ASSERT_FALSE(select);
  EXPECT_TRUE(select.error().starts_with("Select row error: no such table: missing"))
      << select.error();
  auto exec = execute_sql(db, "CREATE TABLE");
  ASSERT_FALSE(exec);
  EXPECT_TRUE(exec.error().starts_with("Process sql error: ")) << exec.error();
  using namespace std::string_view_literals;
  auto nul = execute_sql(db, "CREATE TABLE a (x);\0DROP TABLE a"sv);
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().starts_with("Process sql error: "));
  EXPECT_TRUE(select_rows(db, "SELECT * FROM sqlite_master")->empty()) << "nothing ran";
}

}  // namespace
}  // namespace brevalink
