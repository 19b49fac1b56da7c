/*
 * Reads a function file's YAML frontmatter into a FunctionFrontmatter: its joins, its provenance
 * and four boolean flags. parse_function_frontmatter reads the document, requires a mapping at the
 * top, and hands each string key to its reader. read_joins, frontmatter_provenance and read_flag
 * each drop a malformed entry with a Warning and keep reading the rest. Error severity comes only
 * from a YAML read failure or a root that is not a mapping, and either one ends the reading with
 * nothing else read. yaml_kind_name and yaml_debug_text word the values that the messages quote.
 */
#include "functions/frontmatter.hpp"

#include <utility>

#include "base/result.hpp"
#include "base/text.hpp"
#include "yaml/document.hpp"

namespace quilm::functions {

using namespace typing;

namespace {

using yaml::Value;

// Looks through tags down to the first value that carries none.
const Value& untagged(const Value& value) {
  const Value* current = &value;
  while (const yaml::TaggedValue* tagged = current->as_tagged()) current = tagged->value.get();
  return *current;
}

// What a typed reading found instead of what it expected, as the YAML reader words it.
std::string found_text(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, yaml::Null>) {
          return "unit value";
        } else if constexpr (std::is_same_v<X, bool>) {
          return std::string("boolean `") + (x ? "true" : "false") + "`";
        } else if constexpr (std::is_same_v<X, yaml::Number>) {
          // A Number holding a double is worded as floating point and any other number as an
          // integer, so 3 gives "integer `3`".
          const bool is_float = std::holds_alternative<double>(x.value);
          return std::string(is_float ? "floating point `" : "integer `") + x.text() + "`";
        } else if constexpr (std::is_same_v<X, std::string>) {
          return "string " + quilm::quoted(x);
        } else if constexpr (std::is_same_v<X, Value::Sequence>) {
          return "sequence";
        } else if constexpr (std::is_same_v<X, Value::Mapping>) {
          return "map";
        } else {
          return "enum";
        }
      },
      value.data);
}

// Every warning made through this helper is a Warning; the two whole-document failures in
// parse_function_frontmatter push Error entries directly.
void warn(std::vector<FrontmatterWarning>& warnings, std::string message) {
  warnings.push_back({std::move(message), Severity::Warning});
}

// One element of `joins:` before its checks: each member optional, a null member absent.
struct RawJoinSpec {
  std::optional<std::string> table;
  std::optional<std::string> on;
  std::optional<Value> cardinality;
};

// The element as a RawJoinSpec, or the reader's error text. Keys are unique in a value that read,
// so no member can be given twice here.
Result<RawJoinSpec, std::string> read_raw_join(const Value& element) {
  const Value& value = untagged(element);
  RawJoinSpec raw;
  // A null element such as `- ~` reads as an empty spec. read_joins then reports it as missing
  // `table` rather than as a parse failure.
  if (value.is_null()) return raw;
  const Value::Mapping* members = value.as_mapping();
  if (!members) return "invalid type: " + found_text(value) + ", expected struct RawJoinSpec";
  for (std::size_t i = 0; i < members->size(); ++i) {
    const std::string* key = members->keys[i].as_string();
    // Non-string keys are passed over without a message, and so are string keys other than table,
    // on and cardinality (the nullptr case below).
    if (!key) continue;
    const Value& member = members->values[i];
    if (*key == "cardinality") {
      // Kept as the raw Value because read_joins accepts either a string or a number here and
      // words anything else itself.
      if (!member.is_null()) raw.cardinality = member;
      continue;
    }
    std::optional<std::string>* text = *key == "table" ? &raw.table
                                       : *key == "on"  ? &raw.on
                                                       : nullptr;
    if (!text || member.is_null()) continue;
    const std::string* string = member.as_string();
    // One non-string `table` or `on` fails the whole element. read_joins wraps this text as
    // "failed to parse entry: ...".
    if (!string) return "invalid type: " + found_text(member) + ", expected a string";
    *text = *string;
  }
  return raw;
}

void read_joins(const Value& value, std::vector<JoinSpec>& joins,
                std::vector<FrontmatterWarning>& warnings) {
  // `joins:` with a null value adds nothing and gives no warning.
  if (value.is_null()) return;
  const Value::Sequence* elements = value.as_sequence();
  if (!elements) {
    warn(warnings, "frontmatter: ignoring `joins`: expected a sequence, got " +
                       std::string(yaml_kind_name(value)));
    return;
  }
  for (std::size_t index = 0; index < elements->size(); ++index) {
    // The prefix of every message about one element; for index 2 it reads "frontmatter: ignoring
    // `joins[2]`: ".
    const std::string at = "frontmatter: ignoring `joins[" + std::to_string(index) + "]`: ";
    Result<RawJoinSpec, std::string> read = read_raw_join((*elements)[index]);
    if (!read) {
      warn(warnings, at + "failed to parse entry: " + read.error());
      continue;
    }
    RawJoinSpec* raw = &read.value();
    // `table` is checked before `on`, so an element missing both reports only the missing `table`.
    if (!raw->table) {
      warn(warnings, at + "missing `table`");
      continue;
    }
    if (!raw->on) {
      warn(warnings, at + "missing `on`");
      continue;
    }
    // Stays empty when cardinality is absent or null. A number keeps its text, so `cardinality: 1`
    // becomes "1".
    std::string cardinality;
    if (raw->cardinality) {
      if (const std::string* text = raw->cardinality->as_string()) {
        cardinality = *text;
      } else if (const auto* number = std::get_if<yaml::Number>(&raw->cardinality->data)) {
        cardinality = number->text();
      } else {
        warn(warnings, at + "cardinality must be a string, got " +
                           std::string(yaml_kind_name(*raw->cardinality)));
        // Only this element is dropped; the elements after it are still read.
        continue;
      }
    }
    joins.push_back({std::move(*raw->table), std::move(*raw->on), std::move(cardinality)});
  }
}

void read_flag(std::string_view key, const Value& value, bool& flag,
               std::vector<FrontmatterWarning>& warnings) {
  if (std::optional<bool> read = frontmatter_bool(value)) {
    flag = *read;
    return;
  }
  warn(warnings, "frontmatter: ignoring `" + std::string(key) + "`: expected a boolean, got " +
                     std::string(yaml_kind_name(value)));
}

}  // namespace

std::string_view yaml_kind_name(const Value& value) {
  // The cases follow the order of Value::data's alternatives. Every later index is worded as a
  // tagged value.
  switch (value.data.index()) {
    case 0:
      return "null";
    case 1:
      return "boolean";
    case 2:
      return "number";
    case 3:
      return "string";
    case 4:
      return "sequence";
    case 5:
      return "mapping";
    default:
      return "tagged value";
  }
}

// Recursive: sequences, mappings and tagged values show their contents, so a sequence holding 1
// reads "Sequence [Number(1)]".
std::string yaml_debug_text(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, yaml::Null>) {
          return "Null";
        } else if constexpr (std::is_same_v<X, bool>) {
          return std::string("Bool(") + (x ? "true" : "false") + ")";
        } else if constexpr (std::is_same_v<X, yaml::Number>) {
          return "Number(" + x.text() + ")";
        } else if constexpr (std::is_same_v<X, std::string>) {
          return "String(" + quilm::quoted(x) + ")";
        } else if constexpr (std::is_same_v<X, Value::Sequence>) {
          std::string out = "Sequence [";
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ", ";
            out += yaml_debug_text(x[i]);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<X, Value::Mapping>) {
          std::string out = "Mapping {";
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ", ";
            out += yaml_debug_text(x.keys[i]) + ": " + yaml_debug_text(x.values[i]);
          }
          return out + "}";
        } else {
          return "TaggedValue { tag: " + x.tag + ", value: " + yaml_debug_text(*x.value) + " }";
        }
      },
      value.data);
}

std::optional<bool> frontmatter_bool(const Value& value) {
  // A flag comes only from a bool, an unsigned whole number 0 or 1, or one of the exact strings
  // true/yes/1 or false/no/0. A float, the number 2, "Yes" or a tagged value gives none.
  if (const bool* flag = std::get_if<bool>(&value.data)) return *flag;
  if (const auto* number = std::get_if<yaml::Number>(&value.data)) {
    if (const auto* whole = std::get_if<std::uint64_t>(&number->value)) {
      if (*whole == 1) return true;
      if (*whole == 0) return false;
    }
    return std::nullopt;
  }
  if (const std::string* text = value.as_string()) {
    if (*text == "true" || *text == "yes" || *text == "1") return true;
    if (*text == "false" || *text == "no" || *text == "0") return false;
  }
  return std::nullopt;
}

std::optional<std::vector<ProvenanceEntry>> frontmatter_provenance(
    const Value& value, std::vector<FrontmatterWarning>& warnings) {
  // A null value gives none without a warning. The same holds when no entry survives, so an empty
  // mapping counts as absent.
  if (value.is_null()) return std::nullopt;
  const Value::Mapping* entries = value.as_mapping();
  if (!entries) {
    warn(warnings, "frontmatter: ignoring `provenance`: expected a mapping, got " +
                       std::string(yaml_kind_name(value)));
    return std::nullopt;
  }
  std::vector<ProvenanceEntry> kept;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value& key = untagged(entries->keys[i]);
    const std::string* column = key.as_string();
    if (!column) {
      warn(warnings,
           "frontmatter: ignoring provenance entry with non-string key " + yaml_debug_text(key));
      continue;
    }
    const Value& listed = entries->values[i];
    const Value::Sequence* sources = listed.as_sequence();
    if (!sources) {
      warn(warnings, "frontmatter: ignoring provenance entry `" + *column +
                         "`: expected a sequence, got " + std::string(yaml_kind_name(listed)));
      continue;
    }
    ProvenanceEntry entry{*column, {}};
    // One non-string source drops the whole entry, not just that source. Only the first bad source
    // is reported, because the loop stops there.
    bool readable = true;
    for (const Value& element : *sources) {
      const Value& source = untagged(element);
      if (const std::string* text = source.as_string()) {
        entry.sources.push_back(*text);
        continue;
      }
      warn(warnings, "frontmatter: ignoring provenance entry `" + *column +
                         "`: source list contains non-string " + yaml_debug_text(source));
      readable = false;
      break;
    }
    if (readable) kept.push_back(std::move(entry));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

FunctionFrontmatter parse_function_frontmatter(std::string_view text) {
  FunctionFrontmatter frontmatter;
  // Text that is blank or only whitespace returns the empty frontmatter without calling the YAML
  // reader.
  if (trim_unicode(text).empty()) return frontmatter;
  yaml::ReadOptions options;
  options.empty_text_is_empty_value = true;  // a block of comments alone reads as null
  yaml::Result<Value> document = yaml::read_document<Value>(
      text, [](const yaml::Node& root) { return yaml::read_value(root); }, options);
  if (!document) {
    frontmatter.warnings.push_back(
        {"frontmatter: failed to parse YAML: " + document.error().message, Severity::Error});
    return frontmatter;
  }
  const Value& root = document.value();
  // A null root, such as a block holding only comments, gives the empty frontmatter with no
  // warning.
  if (root.is_null()) return frontmatter;
  const Value::Mapping* entries = root.as_mapping();
  if (!entries) {
    frontmatter.warnings.push_back(
        {"frontmatter: expected a top-level mapping, found " + std::string(yaml_kind_name(root)),
         Severity::Error});
    return frontmatter;
  }
  std::vector<FrontmatterWarning>& warnings = frontmatter.warnings;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value& key_value = untagged(entries->keys[i]);
    const std::string* key = key_value.as_string();
    if (!key) {
      warn(warnings, "frontmatter: ignoring non-string key " + yaml_debug_text(key_value));
      continue;
    }
    const Value& value = entries->values[i];
    if (*key == "joins") {
      read_joins(value, frontmatter.joins, warnings);
    } else if (*key == "provenance") {
      // A later `provenance` key would replace this one, and a failed read sets it to none.
      frontmatter.provenance = frontmatter_provenance(value, warnings);
    } else if (*key == "deterministic") {
      // When the value is not a boolean, read_flag warns and leaves the flag at its default.
      read_flag(*key, value, frontmatter.deterministic, warnings);
    } else if (*key == "idempotent") {
      read_flag(*key, value, frontmatter.idempotent, warnings);
    } else if (*key == "append_only") {
      read_flag(*key, value, frontmatter.append_only, warnings);
    } else if (*key == "needs_cast") {
      read_flag(*key, value, frontmatter.needs_cast, warnings);
    } else if (*key != "tags" && *key != "backends" && *key != "incremental" &&
               *key != "materialization") {
      warn(warnings, "frontmatter: ignoring unknown key `" + *key + "`");
    }
  }
  return frontmatter;
}

}  // namespace quilm::functions
