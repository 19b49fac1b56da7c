/*
 * Adds a table or a column to a sources YAML file written in flow style, as one text insertion.
 * Each public function reads the config with db::parse_sources_config and applies the addition to
 * that read, giving the expected config. It then walks the YAML event stream through Tree to the
 * flow mapping or sequence to extend and places the entry before its closing bracket. The
 * insertion is returned only when the edited text reads back as exactly the expected config.
 */
#include "features/sources_flow.hpp"

#include "core/sources_config.hpp"
#include "db/sources_yaml.hpp"
#include "yaml/document.hpp"

#include <algorithm>

namespace quilm::features {
namespace {

using yaml::detail::Event;
using yaml::detail::EventKind;
using yaml::detail::Stream;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The byte where character `index` starts; libyaml counts characters, after a byte order mark.
std::optional<std::size_t> byte_of_character(std::string_view text, std::uint64_t index) {
  std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (std::uint64_t seen = 0; at < text.size(); ++at) {
    // Continuation bytes start no character, so only lead bytes are counted: in a text of one
    // two-byte character followed by `b`, index 1 is byte 2.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == index) return at;
  }
  // An index at or past the text's end has no byte.
  return std::nullopt;
}

// The document's nodes as its events hold them.
class Tree {
 public:
  Tree(std::string_view text, const Stream& stream) : text_(text), stream_(stream) {}

  // The value of `key` in the mapping at `at`: of the later of two equal keys, as the reader
  // takes it. None when absent, or when `at` is no complete mapping.
  std::optional<std::uint32_t> value_of(std::optional<std::uint32_t> at,
                                        std::string_view key) const {
    return yaml::detail::last_value(events(), at, key);
  }

  // `entry` as the last entry of the flow collection at `at`, placed right after its last entry
  // (or its opening bracket), so a collection spread over lines stays in its lines.
  std::optional<YamlTextInsertion> append(std::optional<std::uint32_t> at, EventKind kind,
                                          const std::string& entry) const {
    // Only a flow collection of the requested kind is extended; a block collection or a missing
    // node gives none.
    if (!at || !is(*at, kind) || !events()[*at].flow) return std::nullopt;
    // `link` is taken as the index of the collection's end event, whose mark should sit on the
    // closing bracket.
    const std::uint32_t end = events()[*at].link;
    if (end >= events().size()) return std::nullopt;
    const std::optional<std::size_t> close = byte_of_character(text_, events()[end].mark.index);
    const char bracket = kind == EventKind::MappingStart ? '}' : ']';
    // A closing mark not on the matching bracket means a layout this insertion does not handle.
    if (!close || text_[*close] != bracket) return std::nullopt;
    // Backing over blanks puts the entry right after the last entry, so in `{a: 1\n}` the new
    // entry follows `1` and the bracket keeps its own line.
    std::size_t last = *close;
    while (last > 0 && is_blank(text_[last - 1])) --last;
    // Nothing but blanks before the bracket leaves no opening bracket to insert after.
    if (last == 0) return std::nullopt;
    const char before = text_[last - 1];
    // After an opening bracket no separator, after a trailing comma a space, else a comma and
    // space: `[x]` with entry `y` becomes `[x, y]`.
    const std::string separator = before == '{' || before == '[' ? ""
                                  : before == ','                ? " "
                                                                 : ", ";
    return YamlTextInsertion{static_cast<std::uint32_t>(last), separator + entry};
  }

 private:
  const std::vector<Event>& events() const { return stream_.events; }
  bool is(std::uint32_t at, EventKind kind) const {
    return at < events().size() && events()[at].kind == kind;
  }

  std::string_view text_;
  const Stream& stream_;
};

// Whether the text with the insertion reads as `expected`: nothing lost, the new entry present.
bool reads_as(std::string_view text, const YamlTextInsertion& insertion,
              const core::SourcesConfig& expected) {
  std::string edited(text);
  // `offset` is a byte offset into the original text, as append computes it.
  edited.insert(insertion.offset, insertion.text);
  const auto read = db::parse_sources_config(edited);
  return read && read.value() == expected;
}

core::SourceColumnDef column_named(const std::string& name) {
  // A column carrying only its name, with its three other fields unset.
  return core::SourceColumnDef{name, std::nullopt, std::nullopt, std::nullopt};
}

template <class T>
T* named(std::vector<T>& entries, const std::string& name) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const T& e) { return e.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

constexpr yaml::ReadOptions kReadOptions{.empty_text_is_empty_value = true};

}  // namespace

std::optional<YamlTextInsertion> flow_table_insertion(std::string_view text,
                                                      const std::string& source,
                                                      const std::string& table) {
  // An unreadable config gets no insertion, since the result could not be checked against it.
  auto read = db::parse_sources_config(text);
  if (!read) return std::nullopt;
  const Stream stream = yaml::detail::parse_stream(text, kReadOptions);
  // A cut stream, or one with no events, has no event 0 to search from.
  if (stream.cut || stream.events.empty()) return std::nullopt;
  const Tree tree(text, stream);
  const std::optional<std::uint32_t> sources = tree.value_of(0, "sources");
  core::SourcesConfig expected = std::move(read).value();
  // The added definition and `table_entry` describe the same table with one `id` column, so the
  // final read-back check can compare them.
  const core::SourceTableDef added{table, {column_named("id")}, std::nullopt, std::nullopt};
  const std::string table_entry = table + ": {columns: [{name: id}]}";
  std::optional<YamlTextInsertion> insertion;
  if (core::SourceDef* declared = named(expected.sources, source)) {
    // A table the source already declares gets no second entry.
    if (named(declared->tables, table)) return std::nullopt;
    declared->tables.push_back(added);
    const std::optional<std::uint32_t> own = tree.value_of(sources, source);
    if (const std::optional<std::uint32_t> tables = tree.value_of(own, "tables")) {
      insertion = tree.append(tables, EventKind::MappingStart, table_entry);
    } else {
      insertion = tree.append(own, EventKind::MappingStart, "tables: {" + table_entry + "}");
    }
  } else {
    // An undeclared source is appended to the `sources` mapping with its table nested inside it.
    expected.sources.push_back({source, {added}, std::nullopt, std::nullopt, std::nullopt});
    insertion =
        tree.append(sources, EventKind::MappingStart, source + ": {tables: {" + table_entry + "}}");
  }
  // Reading the edited text back catches an insertion that parses differently than intended, or
  // breaks other entries.
  if (!insertion || !reads_as(text, *insertion, expected)) return std::nullopt;
  return insertion;
}

std::optional<YamlTextInsertion> flow_column_insertion(std::string_view text,
                                                       const std::string& column,
                                                       const std::optional<std::string>& source,
                                                       const std::string& table) {
  auto read = db::parse_sources_config(text);
  if (!read) return std::nullopt;
  core::SourcesConfig expected = std::move(read).value();
  core::SourceDef* declaring = nullptr;
  for (core::SourceDef& candidate : expected.sources) {
    // With a source named, the source of that name is used; otherwise the first source declaring
    // the table is used.
    if (source ? candidate.name == *source : named(candidate.tables, table) != nullptr) {
      declaring = &candidate;
      break;
    }
  }
  core::SourceTableDef* declared = declaring ? named(declaring->tables, table) : nullptr;
  // A table no source declares gets no column.
  if (!declared) return std::nullopt;
  declared->columns.push_back(column_named(column));
  const Stream stream = yaml::detail::parse_stream(text, kReadOptions);
  if (stream.cut || stream.events.empty()) return std::nullopt;
  const Tree tree(text, stream);
  // Walks `sources`, the source's name, `tables`, then the table; a missing step gives none, and
  // append then gives none.
  const std::optional<std::uint32_t> own =
      tree.value_of(tree.value_of(tree.value_of(tree.value_of(0, "sources"), declaring->name),
                                  "tables"),
                    table);
  const std::string entry = "{name: " + column + "}";
  std::optional<YamlTextInsertion> insertion;
  if (const std::optional<std::uint32_t> columns = tree.value_of(own, "columns")) {
    insertion = tree.append(columns, EventKind::SequenceStart, entry);
  } else {
    insertion = tree.append(own, EventKind::MappingStart, "columns: [" + entry + "]");
  }
  if (!insertion || !reads_as(text, *insertion, expected)) return std::nullopt;
  return insertion;
}

}  // namespace quilm::features
