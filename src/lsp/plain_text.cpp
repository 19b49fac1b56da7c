#include "lsp/plain_text.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quilm::lsp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Where the code span opened at `open` closes on its line, or npos.
std::size_t code_span_end(std::string_view line, std::size_t open) {
  const std::size_t close = line.find('`', open + 1);
  return close;
}

// Where an emphasis opened by the `*` at `open` closes: the next `*` outside code spans that
// follows a non-space; npos when none does or the opener is followed by a space.
std::size_t emphasis_end(std::string_view line, std::size_t open) {
  if (open + 1 >= line.size() || is_space(line[open + 1]) || line[open + 1] == '*')
    return std::string_view::npos;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '`') {
      const std::size_t close = code_span_end(line, i);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close;
    } else if (line[i] == '*') {
      return is_space(line[i - 1]) ? std::string_view::npos : i;
    }
  }
  return std::string_view::npos;
}

// One line (no line break) without its inline marks.
std::string plain_inline(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::vector<std::size_t> dropped;  // positions of emphasis closers to skip
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') {
      const std::size_t close = code_span_end(line, i);
      if (close != std::string_view::npos) {
        out.append(line.substr(i + 1, close - i - 1));
        i = close;
        continue;
      }
    } else if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    } else if (c == '*') {
      if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
      const std::size_t close = emphasis_end(line, i);
      if (close != std::string_view::npos) {
        dropped.push_back(close);
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool is_table_row(std::string_view line) { return !line.empty() && line.front() == '|'; }

bool is_separator_row(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == '|' || c == '-' || c == ':' || is_space(c); });
}

// The cells of a table row, split at pipes outside code spans, trimmed and without marks.
std::vector<std::string> cells_of(std::string_view row) {
  std::vector<std::string> cells;
  std::size_t start = 1;  // after the leading pipe
  for (std::size_t i = 1; i <= row.size(); ++i) {
    if (i < row.size() && row[i] == '`') {
      const std::size_t close = code_span_end(row, i);
      if (close != std::string_view::npos) i = close;
      continue;
    }
    if (i < row.size() && row[i] != '|') continue;
    std::string_view cell = row.substr(start, i - start);
    while (!cell.empty() && is_space(cell.front())) cell.remove_prefix(1);
    while (!cell.empty() && is_space(cell.back())) cell.remove_suffix(1);
    if (i < row.size() || !cell.empty()) cells.push_back(plain_inline(cell));
    start = i + 1;
  }
  return cells;
}

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
std::size_t width_of(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void append_table(std::string& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  }
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - width_of(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
}

}  // namespace

std::string plain_text_of_markdown(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::vector<std::vector<std::string>> table;
  std::size_t at = 0;
  while (at < markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    const bool has_break = end != std::string_view::npos;
    if (!has_break) end = markdown.size();
    const std::string_view line = markdown.substr(at, end - at);
    at = has_break ? end + 1 : end;
    if (is_table_row(line)) {
      if (!table.empty() && table.size() == 1 && is_separator_row(line)) continue;
      table.push_back(cells_of(line));
      continue;
    }
    if (!table.empty()) {
      append_table(out, table);
      table.clear();
    }
    out += plain_inline(line);
    if (has_break) out += '\n';
  }
  if (!table.empty()) append_table(out, table);
  return out;
}

}  // namespace quilm::lsp
