// Typed YAML records, described declaratively: a record is a list of fields (key, member,
// reader, required or not) plus the text that names it in messages and its policy for keys it
// does not know. Value readers for texts, booleans, u32, optional values, lists, maps keyed by
// name and enumerations follow the same rules for every YAML file of the system.
//
//   const yaml::RecordLayout<Target>& record_layout(std::type_identity<Target>) {
//     static const yaml::RecordLayout<Target> layout{"struct Target", yaml::UnknownKeys::Skip, {
//         yaml::required("type", &Target::type),
//         yaml::field("database", &Target::database)}};
//     return layout;
//   }
//
// Fields take the record's default member values when their key is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yaml/document.hpp"
#include "yaml/scalar.hpp"
#include "yaml/value.hpp"

namespace quilm::yaml {

// Reads one value of type V from a node. Records are found through an ADL function
// `record_layout(std::type_identity<V>)` returning their `RecordLayout<V>`.
template <class V>
struct Read {
  static V read(const Node& node) { return record_layout(std::type_identity<V>{}).read(node); }
};

// Any scalar, as written. A sequence or mapping fails (expected "a string").
template <>
struct Read<std::string> {
  static std::string read(const Node& node);
};

// The boolean words of the core schema (expected "a boolean").
template <>
struct Read<bool> {
  static bool read(const Node& node);
};

// A non-negative integer up to 4294967295 (expected "u32").
template <>
struct Read<std::uint32_t> {
  static std::uint32_t read(const Node& node);
};

template <>
struct Read<Value> {
  static Value read(const Node& node) { return read_value(node); }
};

// Absent for an empty value or a plain null word; anything else by V's reader.
template <class V>
struct Read<std::optional<V>> {
  static std::optional<V> read(const Node& node) {
    if (node.is_null_value()) return std::nullopt;
    return Read<V>::read(node);
  }
};

// The same for a value read by a reader of one's own.
template <class R>
auto optional_of(R reader) {
  return [reader](const Node& node) -> std::optional<decltype(reader(node))> {
    if (node.is_null_value()) return std::nullopt;
    return reader(node);
  };
}

// A sequence, item by item; an empty value gives an empty list (expected "a sequence").
template <class R>
auto list_of(R reader) {
  return [reader](const Node& node) {
    std::vector<decltype(reader(node))> items;
    if (node.is_empty_value()) return items;
    if (!node.is_sequence()) node.fail_type("a sequence");
    node.for_each_item([&](const Node& item) { items.push_back(reader(item)); });
    return items;
  };
}

template <class V>
struct Read<std::vector<V>> {
  static std::vector<V> read(const Node& node) { return list_of(Read<V>::read)(node); }
};

// Entries keyed by name in document order; a name given again replaces the earlier value in
// place, without an error.
template <class V>
struct OrderedMap {
  std::vector<std::pair<std::string, V>> entries;

  const V* find(std::string_view name) const {
    for (const auto& [k, v] : entries)
      if (k == name) return &v;
    return nullptr;
  }
  bool operator==(const OrderedMap&) const = default;
};

// A mapping from names (read as text) to values; an empty value gives an empty map and a name
// given twice keeps its later value (expected "a map").
template <class R>
void for_each_named(const Node& node, R&& visit) {
  if (node.is_empty_value()) return;
  if (!node.is_mapping()) node.fail_type("a map");
  node.for_each_entry(
      [&](const Node& key, const Node& value) { visit(Read<std::string>::read(key), value); });
}

template <class V>
struct Read<std::map<std::string, V>> {
  static std::map<std::string, V> read(const Node& node) {
    std::map<std::string, V> out;
    for_each_named(node, [&](std::string name, const Node& value) {
      out.insert_or_assign(std::move(name), Read<V>::read(value));
    });
    return out;
  }
};

// An OrderedMap whose values `reader` reads.
template <class R>
auto ordered_map_of(R reader) {
  return [reader](const Node& node) {
    using V = decltype(reader(node));
    OrderedMap<V> out;
    std::unordered_map<std::string, std::size_t> position;  // keeps long maps linear
    for_each_named(node, [&](std::string name, const Node& value) {
      V v = reader(value);
      auto [it, added] = position.try_emplace(name, out.entries.size());
      if (added)
        out.entries.emplace_back(std::move(name), std::move(v));
      else
        out.entries[it->second].second = std::move(v);
    });
    return out;
  };
}

template <class V>
struct Read<OrderedMap<V>> {
  static OrderedMap<V> read(const Node& node) { return ordered_map_of(Read<V>::read)(node); }
};

// Enumerations. A variant is named by a scalar's text or by a local tag on its content
// (`!week {week_start: monday}`); a mapping or sequence without a tag fails with
// "invalid type: map, expected a YAML tag starting with '!'".
struct VariantName {
  std::size_t index = 0;
  bool tagged = false;  // named by a tag; the node itself is the variant's content
};
VariantName read_variant_name(const Node& node, const std::vector<std::string_view>& names);

// An enumeration whose variants carry nothing; a tagged variant must have empty or null
// content.
std::size_t read_unit_variant(const Node& node, const std::vector<std::string_view>& names);

template <class E>
E read_unit_enum(const Node& node, const std::vector<std::string_view>& names) {
  return static_cast<E>(read_unit_variant(node, names));
}

enum class UnknownKeys : std::uint8_t {
  Skip,  // a key the record does not know is skipped with its value
  Fail,  // "unknown field `{}`, expected ..."
};

template <class T>
struct Field {
  std::string_view key;
  bool required = false;
  std::function<void(T&, const Node&)> read;
};

template <class T, class M>
Field<T> field(std::string_view key, M T::*member) {
  return {key, false,
          [member](T& record, const Node& node) { record.*member = Read<M>::read(node); }};
}

template <class T, class M, class R>
Field<T> field(std::string_view key, M T::*member, R reader) {
  return {key, false,
          [member, reader](T& record, const Node& node) { record.*member = reader(node); }};
}

// A field whose key must be present: "missing field `{}`" otherwise.
template <class T, class M>
Field<T> required(std::string_view key, M T::*member) {
  Field<T> f = field(key, member);
  f.required = true;
  return f;
}

template <class T, class M, class R>
Field<T> required(std::string_view key, M T::*member, R reader) {
  Field<T> f = field(key, member, std::move(reader));
  f.required = true;
  return f;
}

namespace detail {

struct RecordShape {
  std::string_view expected;  // "struct Target"
  UnknownKeys unknown_keys;
  std::vector<std::string_view> keys;
  std::vector<bool> required;
};

// Runs the record rules over a mapping (or an empty value, read as a mapping without keys)
// and calls `read_field(i, value)` for each known key in document order.
void read_record(const Node& node, const RecordShape& shape,
                 const std::function<void(std::size_t, const Node&)>& read_field);

}  // namespace detail

template <class T>
class RecordLayout {
 public:
  RecordLayout(std::string_view expected, UnknownKeys unknown_keys, std::vector<Field<T>> fields)
      : fields_(std::move(fields)) {
    shape_.expected = expected;
    shape_.unknown_keys = unknown_keys;
    for (const Field<T>& f : fields_) {
      shape_.keys.push_back(f.key);
      shape_.required.push_back(f.required);
    }
  }

  // A record from `start`: the defaults of T with the fields the node sets.
  T read(const Node& node, T start = T{}) const {
    detail::read_record(node, shape_,
                        [&](std::size_t i, const Node& value) { fields_[i].read(start, value); });
    return start;
  }

 private:
  std::vector<Field<T>> fields_;
  detail::RecordShape shape_;
};

// Reads a whole text as one T (a record, a list, a value...).
template <class T>
Result<T> read_text(std::string_view text, const ReadOptions& options = {}) {
  return read_document<T>(text, Read<T>::read, options);
}

}  // namespace quilm::yaml
