// Seed CSV reading and column-type inference.
#include <gtest/gtest.h>

#include "core/seed_infer.hpp"
#include "base/tests/temp_tree.hpp"

namespace quilm::core {
namespace {

using types::SqlType;

// Flattens a read into plain strings so a whole table is compared with one ==.
struct Read {
  std::vector<std::string> headers;
  std::vector<std::string>
      rows;  // each row joined with '|', absent fields as '~', errors as "error@line"
  bool operator==(const Read&) const = default;
};

// Lets gtest print a differing Read with each header and row bracketed.
std::ostream& operator<<(std::ostream& out, const Read& r) {
  out << "headers:";
  for (const auto& h : r.headers) out << " [" << h << "]";
  out << " rows:";
  for (const auto& row : r.rows) out << " [" << row << "]";
  return out;
}

// A compact picture of a read, or the kind of failure.
std::variant<Read, std::string> read(const std::string& content) {
  auto table = parse_seed_csv(content, "seed.csv");
  if (!table) {
    const auto& e = table.error().value;
    // Maps the whole-file failures to short texts: tab-delimited, the CSV message, or "io" for any
    // other kind.
    if (std::holds_alternative<CsvReadError::TabDelimited>(e)) return std::string("tab-delimited");
    if (auto* csv = std::get_if<CsvReadError::Csv>(&e)) return csv->message;
    return std::string("io");
  }
  Read r{table.value().headers, {}};
  for (const auto& row : table.value().rows) {
    if (auto* e = std::get_if<CsvReadError>(&row)) {
      r.rows.push_back("error@" + std::to_string(std::get<CsvReadError::Csv>(e->value).line));
      continue;
    }
    std::string joined;
    for (const auto& field : std::get<CsvRow>(row))
      joined += (joined.empty() ? "" : "|") + field.value_or("~");
    r.rows.push_back(joined);
  }
  return r;
}

TEST(SeedCsv, Reading) {
  using Out = std::variant<Read, std::string>;
  struct Case {
    std::string content;
    Out want;
  };
  // A leading byte order mark is dropped, and blank lines and lone CR line ends are accepted.
  // Spaces are kept, doubled quotes and newlines inside quotes survive, and text after a closing
  // quote is appended. Tabs decide "tab-delimited" only in the header; a tab in a data row is
  // kept. Invalid UTF-8 or an unterminated quote fails only its row, but invalid UTF-8 in the
  // header fails the whole read.
  const Case cases[] = {
      {"\xEF\xBB\xBFid,name\n1,a\n", Read{{"id", "name"}, {"1|a"}}},
      {"id\tname\n1\t2\n", std::string("tab-delimited")},
      {"i\td,name\n1,2\n", Read{{"i\td", "name"}, {"1|2"}}},
      {"\"a,b\"\tc\n", std::string("tab-delimited")},
      {"\"\",\"a\tb\"\n", std::string("tab-delimited")},
      {"x,\"a\tb\"\n", Read{{"x", "a\tb"}, {}}},
      {"\"\",a\tb\n", std::string("tab-delimited")},
      {"a,b\nx\ty,2\n", Read{{"a", "b"}, {"x\ty|2"}}},
      {"", std::string("CSV file has no header row")},
      {"\n\r\n\r", std::string("CSV file has no header row")},
      {"a,b,c\n1,2\n3,4,5\n6,7,8,9\n", Read{{"a", "b", "c"}, {"error@2", "3|4|5", "error@4"}}},
      {"a,b\n\"\",x\n,\n", Read{{"a", "b"}, {"~|x", "~|~"}}},
      {"a,b\r\n1,2\r\n\r\n3,4", Read{{"a", "b"}, {"1|2", "3|4"}}},
      {"a,b\r1,2\r", Read{{"a", "b"}, {"1|2"}}},
      {" a , b \n 1 ,2\n", Read{{" a ", " b "}, {" 1 |2"}}},
      {"a,b\n\"x \"\"q\"\"\ny\",2\n3,4\n", Read{{"a", "b"}, {"x \"q\"\ny|2", "3|4"}}},
      {"a,b\n\"x\"y,z\"w\n", Read{{"a", "b"}, {"xy|z\"w"}}},
      {"a,b\n1,\xff\n2,3\n", Read{{"a", "b"}, {"error@2", "2|3"}}},
      {"\xff,b\n", std::string("invalid UTF-8 in the header record")},
      {"a,b\n\"unterminated,2\n", Read{{"a", "b"}, {"error@2"}}},
  };
  // Streams the content so a mismatch names its input.
  for (const Case& c : cases) EXPECT_EQ(read(c.content), c.want) << c.content;
}

TEST(SeedCsv, MissingFileIsAnIoError) {
  auto r = read_seed_csv("/nonexistent/seed.csv");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<CsvReadError::Io>(r.error().value));
  // Inference on an unreadable file gives no columns rather than an error.
  EXPECT_TRUE(infer_csv_columns("/nonexistent/seed.csv").empty());
}

// A decimal's precision is its integer digits plus its scale: "1.50" and "2" give (1 + 2, 2) = (3,
// 2), and "12345" with "0.5" gives (5 + 1, 1) = (6, 1).
TEST(SeedInference, ColumnTypes) {
  struct Case {
    std::vector<std::string_view> values;
    SqlType want;
  };
  const SqlType text = SqlType::Text{}, boolean = SqlType::Boolean{}, date = SqlType::Date{},
                timestamp = SqlType::timestamp(false), integer = SqlType::Integer{},
                dbl = SqlType::Double{};
  // Booleans are true or false in any case, but "true " is text. Dates need two-digit months and
  // accept 2023-02-31, and mixing dates with timestamps gives text. Integers fit in 64 bits, and
  // one past that turns the column to double. "1.23456", a leading "+" on a decimal, exponents,
  // nan and inf give double. A decimal of 18 digits stays decimal, while 19 digits give double.
  const Case cases[] = {
      {{}, text},
      {{"true", "FALSE", "True"}, boolean},
      {{"true", "yes"}, text},
      {{"true "}, text},
      {{"1", "0"}, integer},
      {{"2024-01-31", " 1999-12-01 "}, date},
      {{"0999-01-01"}, text},
      {{"2024-1-31"}, text},
      {{"2024-13-01"}, text},
      {{"2023-02-31"}, date},
      {{"2024-01-31 12:30:00", "2024-01-31 12:30:00.123456"}, timestamp},
      {{"2024-01-31T12:30:00"}, text},
      {{"2024-01-31 12:30"}, text},
      {{"2024-01-31 24:00:00"}, text},
      {{"2024-01-31 12:30:00."}, text},
      {{"2024-01-31 12:30:00 x"}, text},
      {{"2024-01-31", "2024-01-31 12:30:00"}, text},
      {{"007", "-12", "+3"}, integer},
      {{"9223372036854775807", "-9223372036854775808"}, integer},
      {{"9223372036854775808", "1"}, dbl},
      {{"1.50", "2"}, SqlType::decimal(3, 2)},
      {{"12345", "0.5"}, SqlType::decimal(6, 1)},
      {{"-3.25"}, SqlType::decimal(3, 2)},
      {{"1.23456"}, dbl},
      {{"123456789012345678.1"}, dbl},
      {{"12345678901234567.1"}, SqlType::decimal(18, 1)},
      {{"1.5", "+2.5"}, dbl},
      {{"1e5"}, dbl},
      {{"1.5", "abc"}, text},
      {{"5.", "6."}, dbl},
      {{"nan", "inf", "-Infinity"}, dbl},
      {{".5e-3", "1E+2"}, dbl},
      {{"1.5.2"}, text},
      {{"1 000"}, text},
      {{"   "}, text},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto v : c.values) shown += "[" + std::string(v) + "]";
    // Brackets make leading and trailing spaces visible in the failure output.
    EXPECT_EQ(infer_column_type(c.values), c.want) << shown;
  }
}

// Only the first 100 data rows decide a type, so "text" and "true" in row 101 are not seen, and a
// column empty throughout them is Text.
TEST(SeedInference, RowLimitAndEmptyFields) {
  std::string content = "n,e,flag\n";
  for (int i = 0; i < 100; ++i) content += std::to_string(i) + ",,\n";
  content += "text,,true\n";
  test_support::TempTree t;
  auto columns = infer_csv_columns(t.file("s.csv", content));
  EXPECT_EQ(columns,
            (std::vector<SeedColumn>{
                {"n", SqlType::Integer{}}, {"e", SqlType::Text{}}, {"flag", SqlType::Text{}}}));
  auto table = read_seed_csv(t / "s.csv");
  // With no limit every good row counts: "text" turns `n` to Text, and `flag` is Boolean since its
  // empty fields are skipped.
  auto all = infer_csv_column_types(table.value().headers, table.value().good_rows(), std::nullopt);
  EXPECT_EQ(all[0].data_type, SqlType::Text{});
  EXPECT_EQ(all[2].data_type, SqlType::Boolean{});

  // A record that failed to read does not count among the 100 rows.
  std::string ragged = "n\n";
  // The first record, "x,y", fails and is not counted, so the window reaches the final "1" and
  // every value counted is an integer.
  for (int i = 0; i < 100; ++i) ragged += (i == 0 ? "x,y\n" : "1\n");
  ragged += "1\n";
  EXPECT_EQ(infer_csv_columns(t.file("r.csv", ragged)),
            (std::vector<SeedColumn>{{"n", SqlType::Integer{}}}));
  // A header with no rows gives Text for each column.
  EXPECT_EQ(infer_csv_columns(t.file("h.csv", "a,b\n")),
            (std::vector<SeedColumn>{{"a", SqlType::Text{}}, {"b", SqlType::Text{}}}));
  // A tab-delimited file gives no columns.
  EXPECT_TRUE(infer_csv_columns(t.file("tab.csv", "a\tb\n1\t2\n")).empty());
}

// Read record by record, the columns are those of the whole table: over the first good rows with
// a limit, over every row without one, a declared type in place of an inference; every record
// read when a column is inferred over all rows, none when every column is declared.
TEST(SeedInference, RecordByRecordAsTheWholeTable) {
  std::string content = "n,flag,amount\n";
  for (int i = 0; i < 100; ++i) content += std::to_string(i) + ",true,1.5\n";
  content += "x,y\n";  // rejected: not among the first rows
  content += "text,false,22.25\n";
  const auto table = parse_seed_csv(content, "s.csv");
  ASSERT_TRUE(table);
  // `good_rows` leaves out the ragged "x,y" record.
  const std::vector<CsvRow> rows = table.value().good_rows();
  // Declares a type for `amount` only; every other header is inferred.
  const DeclaredSeedType amount_declared = [](const std::string& header) {
    return header == "amount" ? std::optional<SqlType>(SqlType::Double{}) : std::nullopt;
  };
  const DeclaredSeedType all_declared = [](const std::string&) {
    return std::optional<SqlType>(SqlType::Date{});
  };
  struct Case {
    std::optional<std::size_t> limit;
    DeclaredSeedType declared;
    std::vector<SeedColumn> want;
  };
  // The first two expectations come from the whole-table function, so the record-by-record path
  // must match it with and without the limit.
  const Case cases[] = {
      {kInferenceRowLimit, nullptr,
       infer_csv_column_types(table.value().headers, rows, kInferenceRowLimit)},
      {std::nullopt, nullptr, infer_csv_column_types(table.value().headers, rows, std::nullopt)},
      {std::nullopt, amount_declared,
       {{"n", SqlType::Text{}}, {"flag", SqlType::Boolean{}}, {"amount", SqlType::Double{}}}},
      {std::nullopt, all_declared,
       {{"n", SqlType::Date{}}, {"flag", SqlType::Date{}}, {"amount", SqlType::Date{}}}},
  };
  // Shows the limit matters: the limited case sees only integers, the unlimited one reaches
  // "text".
  EXPECT_EQ(cases[0].want[0].data_type, SqlType::Integer{});
  EXPECT_EQ(cases[1].want[0].data_type, SqlType::Text{});
  for (std::size_t n = 0; n < std::size(cases); ++n)
    EXPECT_EQ(infer_seed_columns(content, "s.csv", cases[n].limit, cases[n].declared), cases[n].want)
        << n;
  // Tab-delimited or empty content gives no result.
  EXPECT_FALSE(infer_seed_columns("a\tb\n1\t2\n", "s.csv", std::nullopt));
  EXPECT_FALSE(infer_seed_columns("", "s.csv", kInferenceRowLimit));

  // A reader that has what it wants stops the scan: after the third record, or at the header.
  const auto records_read = [&](std::size_t wanted, bool rows_wanted) {
    std::size_t read = 0;
    (void)scan_seed_csv(
        content, "s.csv", [&](std::vector<std::string>&) { return ++read < wanted; }, nullptr,
        [&](const std::vector<std::string>&) { return rows_wanted; });
    return read;
  };
  EXPECT_EQ(records_read(3, true), 3u);
  // 101 of the 102 data lines reach the callback: the 100 numbered rows and the last one, but not
  // the ragged "x,y".
  EXPECT_EQ(records_read(1000, true), 101u);
  EXPECT_EQ(records_read(3, false), 0u);
}

}  // namespace
}  // namespace quilm::core
