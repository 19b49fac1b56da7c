/*
 * Splits a SQL file's text into lines and finds its metadata. With no "--- name:" text, the
 * metadata is one block opened by a "---" line at the very top (after any byte order mark and
 * white space) and closed by the next line that is only "---"; otherwise it is the multi-model
 * sections. The YAML between delimiters is joined with LF endings and read through the record
 * layouts below. Error line numbers are 1-based positions in split_lines' result.
 */
#include "core/metadata.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace quilm::core {
using yaml::field;
using yaml::required;
using yaml::UnknownKeys;

namespace {

constexpr std::string_view kHeader = "--- name:";

// An untagged scalar that resolves to a string is a bare test name. Anything else must be an
// untagged mapping whose keys read as strings, or it fails with kNoVariant. A scalar such as `5`
// fails the mapping check. A repeated key keeps its last value.
ColumnTest read_column_test(const yaml::Node& node) {
  constexpr std::string_view kNoVariant =
      "data did not match any variant of untagged enum ColumnTest";
  if (node.is_scalar() && !node.local_tag()) {
    yaml::ScalarValue value = yaml::resolve_scalar(node);
    if (auto* name = std::get_if<std::string>(&value)) return ColumnTest{std::move(*name)};
  }
  if (!node.is_mapping() || node.local_tag()) node.fail(kNoVariant);
  std::map<std::string, yaml::Value> params;
  node.for_each_entry([&](const yaml::Node& key, const yaml::Node& value) {
    yaml::Value k = yaml::read_value(key);
    const std::string* name = k.as_string();
    if (!name) node.fail(kNoVariant);
    params.insert_or_assign(*name, yaml::read_value(value));
  });
  return ColumnTest{std::move(params)};
}

SchemaEvolutionStrategy read_strategy(const yaml::Node& node) {
  // Listed in the order of SchemaEvolutionStrategy's enumerators, alter_and_backfill first.
  static const std::vector<std::string_view> names{"alter_and_backfill", "full_refresh"};
  return yaml::read_unit_enum<SchemaEvolutionStrategy>(node, names);
}

// One line of a text: its bytes without terminator and where it starts and ends (after the
// terminator).
struct Line {
  std::string_view text;
  std::size_t start;
  std::size_t next;  // the offset just after the terminator (the text's length for the last)
  std::string_view trimmed() const { return trim_unicode(text); }
};

// The length of the byte order mark that starts the text, if any: an editor may send the file's
// mark, and it is white space before a block or a header.
std::size_t byte_order_mark_length(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// Offsets stay relative to the whole text, mark included, so `start` and `next` slice the caller's
// text. A CR is dropped only before an LF. No empty line follows a final LF, and empty text gives
// no lines. For example, "a\r\nb" gives {"a",0,3} and {"b",3,4}.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = byte_order_mark_length(text);
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t content_end = end;
    if (lf != std::string_view::npos && content_end > start && text[content_end - 1] == '\r')
      --content_end;
    lines.push_back(Line{text.substr(start, content_end - start), start, next});
    start = next;
  }
  return lines;
}

// Joins [from, to) with LF, so CRLF input reaches the YAML reader with LF endings.
std::string join_lines(const std::vector<Line>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i].text;
  }
  return out;
}

// Only a line trimming to exactly "---" closes, so "----" or "--- x" do not. The search starts
// past the opener.
std::optional<std::size_t> find_closing(const std::vector<Line>& lines, std::size_t after) {
  for (std::size_t i = after + 1; i < lines.size(); ++i)
    if (lines[i].trimmed() == "---") return i;
  return std::nullopt;
}

MetadataBlock failed(MetadataError error) {
  return MetadataBlock{MetadataBlock::Error{std::move(error)}};
}
MetadataBlock unexpected_line(std::size_t index) {
  return failed({MetadataError::UnexpectedLine{index + 1}});
}

}  // namespace

const yaml::RecordLayout<ColumnMetadata>& record_layout(std::type_identity<ColumnMetadata>) {
  using C = ColumnMetadata;
  static const yaml::RecordLayout<C> layout{
      "struct ColumnMetadata",
      UnknownKeys::Skip,
      {field("data_latency", &C::data_latency, yaml::optional_of(read_data_latency)),
       field("description", &C::description),
       field("tests", &C::tests, yaml::list_of(read_column_test)),
       field("default", &C::default_value), field("backfill", &C::backfill)}};
  return layout;
}

const yaml::RecordLayout<TestConfig>& record_layout(std::type_identity<TestConfig>) {
  using T = TestConfig;
  static const yaml::RecordLayout<T> layout{
      "struct TestConfig",
      UnknownKeys::Skip,
      {required("model", &T::model), field("target_cte", &T::target_cte),
       field("inputs", &T::inputs), field("expect", &T::expect), field("cases", &T::cases),
       field("check_order", &T::check_order)}};
  return layout;
}

const yaml::RecordLayout<SchemaEvolutionConfig>& record_layout(
    std::type_identity<SchemaEvolutionConfig>) {
  static const yaml::RecordLayout<SchemaEvolutionConfig> layout{
      "struct SchemaEvolutionConfig",
      UnknownKeys::Skip,
      {field("strategy", &SchemaEvolutionConfig::strategy, read_strategy)}};
  return layout;
}

// Unknown top-level keys fail, while the nested records skip theirs.
const yaml::RecordLayout<ModelMetadata>& record_layout(std::type_identity<ModelMetadata>) {
  using M = ModelMetadata;
  static const yaml::RecordLayout<M> layout{
      "struct ModelMetadata",
      UnknownKeys::Fail,
      {field("name", &M::name),
       field("materialization", &M::materialization, yaml::optional_of(read_materialization)),
       field("incremental", &M::incremental), field("target", &M::target), field("tags", &M::tags),
       field("owner", &M::owner), field("description", &M::description),
       field("columns", &M::columns), field("backend_hints", &M::backend_hints),
       field("test", &M::test), field("schema_evolution", &M::schema_evolution),
       field("format", &M::format, yaml::optional_of(read_table_format))}};
  return layout;
}

yaml::Result<ModelMetadata> read_model_metadata(std::string_view yaml_text) {
  return yaml::read_text<ModelMetadata>(yaml_text);
}

MetadataBlock parse_model_metadata(std::string_view text) {
  std::string_view content = trim_unicode_start(text.substr(byte_order_mark_length(text)));
  bool opens = content.starts_with("---\n") || content.starts_with("---\r\n");
  // Only a line holding "---" can open, close or misplace a block, or head a model: most models
  // have none, and a document's text is then read once here, not twice.
  const std::size_t first_dashes = text.find("---");
  // kHeader begins with "---", so this finds header text anywhere, even mid-line, and lets the
  // multi-model reading decide.
  if (first_dashes != std::string_view::npos &&
      text.find(kHeader, first_dashes) != std::string_view::npos)
    return parse_multi_model_sections(text);
  if (!opens && first_dashes == std::string_view::npos)
    return MetadataBlock{MetadataBlock::None{}};
  std::vector<Line> lines = split_lines(text);
  if (!opens) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view t = lines[i].trimmed();
      // With no block at the top, a trimmed line of seven or more characters starting and ending
      // with "---" is reported. Examples are "--- x ---" and "-------".
      if (t.size() >= 7 && t.starts_with("---") && t.ends_with("---")) return unexpected_line(i);
    }
    return MetadataBlock{MetadataBlock::None{}};
  }
  std::size_t content_offset = text.size() - content.size();
  std::size_t open = 0;
  while (lines[open].next <= content_offset) ++open;
  std::optional<std::size_t> close = find_closing(lines, open);
  if (!close) return failed({MetadataError::Unclosed{open + 1}});
  yaml::Result<ModelMetadata> metadata = read_model_metadata(join_lines(lines, open + 1, *close));
  if (!metadata) return failed({MetadataError::Yaml{metadata.error()}});
  return MetadataBlock{MetadataBlock::Single{std::move(metadata).value()}};
}

MetadataBlock parse_multi_model_sections(std::string_view text) {
  std::vector<Line> lines = split_lines(text);
  std::optional<std::size_t> header;
  // Before the first header, only blank lines and lines starting with "--" may appear.
  for (std::size_t i = 0; i < lines.size() && !header; ++i) {
    std::string_view t = lines[i].trimmed();
    if (t.empty()) continue;
    if (t.starts_with(kHeader))
      header = i;
    else if (!(t.size() >= 2 && t.starts_with("--")))
      return unexpected_line(i);
  }
  // This covers header text seen only mid-line, as in "-- see --- name: x", which is a comment
  // line.
  if (!header) return MetadataBlock{MetadataBlock::None{}};

  std::vector<ModelSection> sections;
  while (header) {
    std::size_t h = *header;
    std::string_view t = lines[h].trimmed();
    // kHeader ends with ':', so a line starting with it and ending with "---" has at least 12
    // characters and the subtraction cannot wrap. "--- name: orders ---" yields "orders", and "---
    // name:---" yields an empty name.
    if (!t.ends_with("---")) return unexpected_line(h);
    std::string_view name = trim_unicode(t.substr(kHeader.size(), t.size() - kHeader.size() - 3));
    if (name.empty()) return failed({MetadataError::EmptyName{h + 1}});
    std::optional<std::size_t> close = find_closing(lines, h);
    // h + 2 is the line after the header, where the YAML should begin.
    if (!close) return failed({MetadataError::Unclosed{h + 2}});
    std::string yaml_text = join_lines(lines, h + 1, *close);
    ModelMetadata metadata;
    // Blank YAML leaves default metadata unread, and the header's name then replaces any `name`
    // key.
    if (!trim_unicode(yaml_text).empty()) {
      yaml::Result<ModelMetadata> read = read_model_metadata(yaml_text);
      if (!read) return failed({MetadataError::Yaml{read.error()}});
      metadata = std::move(read).value();
    }
    metadata.name = std::string(name);
    header.reset();
    // The body runs until a later line starting with kHeader; a lone "---" inside it is body text.
    for (std::size_t k = *close + 1; k < lines.size() && !header; ++k)
      if (lines[k].trimmed().starts_with(kHeader)) header = k;
    std::size_t body_end = header ? lines[*header].start : text.size();
    sections.push_back(ModelSection{std::move(metadata), lines[*close].next, body_end});
  }
  return MetadataBlock{MetadataBlock::Multi{std::move(sections)}};
}

}  // namespace quilm::core
