// The generic YAML value tree: null, booleans, numbers, texts, sequences, mappings (in document
// order, keys unique) and tagged values, for settings whose shape is free.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "yaml/document.hpp"
#include "yaml/scalar.hpp"

namespace quilm::yaml {

struct Value;

// Keys and their values side by side, in document order; keys are unique.
struct ValueMapping {
  std::vector<Value> keys;
  std::vector<Value> values;
  std::size_t size() const;
};

struct TaggedValue {
  std::string tag;  // as written, "!name"
  std::shared_ptr<const Value> value;
};

struct Value {
  using Sequence = std::vector<Value>;
  using Mapping = ValueMapping;
  std::variant<Null, bool, Number, std::string, Sequence, Mapping, TaggedValue> data;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&data); }
  const TaggedValue* as_tagged() const { return std::get_if<TaggedValue>(&data); }
  // The value of a mapping's text key, or nullptr.
  const Value* find(std::string_view key) const;
};

inline std::size_t ValueMapping::size() const { return keys.size(); }

bool operator==(const Value& a, const Value& b);
bool operator==(const TaggedValue& a, const TaggedValue& b);
bool operator==(const ValueMapping& a, const ValueMapping& b);

// Reads a node as a value tree. A mapping that holds one key twice fails with
// "duplicate entry with key ...".
Value read_value(const Node& node);

}  // namespace quilm::yaml
