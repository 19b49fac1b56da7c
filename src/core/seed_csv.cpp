/*
 * Parses seed CSV text in one pass. A UTF-8 byte-order mark is dropped and the first line is
 * checked for tab delimiting. RecordReader then yields records, which scan_seed_csv checks for
 * length and UTF-8 before handing them to callbacks. parse_seed_csv collects those callbacks into
 * a CsvTable and keeps each rejected record as an error in its place. read_seed_csv reads the
 * file's bytes first and then parses them the same way.
 */
#include "core/seed_csv.hpp"

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"

namespace quilm::core {
namespace {

// A first line with a tab counts as tab-delimited unless it also has a comma outside quotes.
bool looks_tab_delimited(std::string_view content) {
  // Only the first line is judged; a trailing CR is dropped so that a CR LF header reads the same
  // as an LF one.
  std::string_view line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\t') == std::string_view::npos) return false;
  bool quoted = false;
  std::size_t commas = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (quoted) {
        quoted = false;
      } else {
        quoted = true;
        if (i + 1 < line.size() && line[i + 1] == '"') ++i;
      }
    } else if (c == ',' && !quoted) {
      ++commas;
    }
  }
  // For example "a\tb,c" has an unquoted comma and is read as CSV, while "a\tb" is refused.
  return commas == 0;
}

struct Record {
  std::vector<std::string> fields;
  std::uint64_t line = 0;  // where the record starts, from 1
};

// Splits CSV content into records. Quotes open a quoted field only at a field's start; after
// the closing quote, further bytes up to the delimiter are kept as they are.
class RecordReader {
 public:
  explicit RecordReader(std::string_view content) : s_(content) {}

  bool next(Record& record) {
    // Blank lines are skipped before the record's line is taken, so the line recorded is the one
    // the record actually starts on.
    skip_blank_lines();
    if (pos_ >= s_.size()) return false;
    record.fields.clear();
    record.line = line_;
    for (;;) {
      record.fields.push_back(read_field());
      // Content that ends right after a comma still yields an empty last field: "a,b," gives three
      // fields, the third empty.
      if (pos_ >= s_.size()) return true;
      char c = s_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      end_line();  // CR, LF or CR LF
      return true;
    }
  }

 private:
  bool at_line_end() const { return s_[pos_] == '\n' || s_[pos_] == '\r'; }

  void end_line() {
    // CR LF counts as one line ending, while a lone CR or LF counts as one each.
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  void skip_blank_lines() {
    while (pos_ < s_.size() && at_line_end()) end_line();
  }

  std::string read_field() {
    std::string field;
    if (pos_ < s_.size() && s_[pos_] == '"') {
      ++pos_;
      while (pos_ < s_.size()) {
        char c = s_[pos_];
        if (c == '"') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
            field += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // Line ends inside a quoted field still advance the count, with CR LF counted once at its
        // LF, so later records report their true starting line.
        if (c == '\n' || (c == '\r' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n'))) ++line_;
        field += c;
        ++pos_;
      }
    }
    while (pos_ < s_.size() && s_[pos_] != ',' && !at_line_end()) field += s_[pos_++];
    return field;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
};

bool fields_are_utf8(const Record& record) {
  for (const std::string& f : record.fields)
    if (!is_utf8(f)) return false;
  return true;
}

}  // namespace

std::vector<CsvRow> CsvTable::good_rows() const {
  std::vector<CsvRow> out;
  for (const auto& row : rows)
    if (const CsvRow* r = std::get_if<CsvRow>(&row)) out.push_back(*r);
  return out;
}

Result<std::vector<std::string>, CsvReadError> scan_seed_csv(std::string_view content,
                                                             const std::filesystem::path& path,
                                                             const CsvFieldsSink& good,
                                                             const CsvErrorSink& bad,
                                                             const CsvHeaderSink& header) {
  // The byte-order mark is removed before the tab check, so it cannot become part of the first
  // header name.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (looks_tab_delimited(content)) return CsvReadError{CsvReadError::TabDelimited{path, '\t'}};
  RecordReader reader(content);
  Record record;
  if (!reader.next(record))
    return CsvReadError{CsvReadError::Csv{path, "CSV file has no header row", 1}};
  if (!fields_are_utf8(record))
    return CsvReadError{CsvReadError::Csv{path, "invalid UTF-8 in the header record", 1}};
  std::vector<std::string> headers = std::move(record.fields);
  // A header sink that declines stops reading here and returns the names without reading any data
  // record.
  if (header && !header(headers)) return headers;
  while (reader.next(record)) {
    std::string problem;
    // A record of the wrong length or with invalid UTF-8 is reported with its starting line and
    // skipped, and reading goes on with the next record.
    if (record.fields.size() != headers.size())
      problem = "found record with " + std::to_string(record.fields.size()) +
                " fields, but the header has " + std::to_string(headers.size()) + " fields";
    else if (!fields_are_utf8(record))
      problem = "invalid UTF-8 in record";
    if (!problem.empty()) {
      if (bad) bad(CsvReadError{CsvReadError::Csv{path, std::move(problem), record.line}});
      continue;
    }
    // A good sink that returns false ends the scan, yet the header names are still returned as
    // success.
    if (!good(record.fields)) break;
  }
  return headers;
}

Result<CsvTable, CsvReadError> parse_seed_csv(std::string_view content,
                                              const std::filesystem::path& path) {
  CsvTable table;
  auto headers = scan_seed_csv(
      content, path,
      [&](std::vector<std::string>& fields) {
        CsvRow row;
        row.reserve(fields.size());
        for (std::string& f : fields)
          row.push_back(f.empty() ? std::nullopt : std::optional(std::move(f)));
        table.rows.emplace_back(std::move(row));
        return true;
      },
      [&](CsvReadError error) { table.rows.emplace_back(std::move(error)); });
  if (!headers) return headers.error();
  table.headers = std::move(headers).value();
  return table;
}

Result<CsvTable, CsvReadError> read_seed_csv(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // A read failure is returned as an Io error carrying the reader's message, and no parsing is
  // attempted.
  if (!bytes) return CsvReadError{CsvReadError::Io{path, bytes.error().message}};
  return parse_seed_csv(bytes.value(), path);
}

}  // namespace quilm::core
