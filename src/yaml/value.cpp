/*
 * Turns parsed YAML nodes into the generic value tree and compares such trees. read_value walks a
 * node recursively: scalars go through resolve_scalar, sequences and mappings keep document order,
 * and a node with a local tag is wrapped in a TaggedValue. Repeated mapping keys are found by
 * writing each key as a fingerprint text into a hash set, not by comparing every pair. Equality is
 * structural: Value compares its variant, which relies on the TaggedValue and ValueMapping
 * operators.
 */
#include "yaml/value.hpp"

#include <cstring>
#include <unordered_set>

#include "base/text.hpp"

namespace quilm::yaml {
namespace {

// A text that is equal for two values exactly when the values are equal; used to find
// repeated keys without comparing every pair.
void fingerprint(const Value& v, std::string& out) {
  // Each kind starts with its own letter, and texts, tags and containers carry a length or count
  // prefix, so "ab","c" and "a","bc" can't collide; e.g. {a: null} gives "M1:S1:aN".
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Null>) {
          out += 'N';
        } else if constexpr (std::is_same_v<X, bool>) {
          out += x ? "B1" : "B0";
        } else if constexpr (std::is_same_v<X, Number>) {
          out += 'D';
          // The variant index keeps numbers held in different representations apart, so 1 and 1.0
          // differ even when their texts might not.
          out += static_cast<char>('0' + x.value.index());
          out += x.text();
          out += ';';
        } else if constexpr (std::is_same_v<X, std::string>) {
          out += 'S' + std::to_string(x.size()) + ':' + x;
        } else if constexpr (std::is_same_v<X, Value::Sequence>) {
          out += 'Q' + std::to_string(x.size()) + ':';
          for (const Value& item : x) fingerprint(item, out);
        } else if constexpr (std::is_same_v<X, Value::Mapping>) {
          out += 'M' + std::to_string(x.size()) + ':';
          for (std::size_t i = 0; i < x.size(); ++i) {
            fingerprint(x.keys[i], out);
            fingerprint(x.values[i], out);
          }
        } else {
          // The only alternative left is TaggedValue, so equal contents under different tags still
          // differ.
          out += 'T' + std::to_string(x.tag.size()) + ':' + x.tag;
          fingerprint(*x.value, out);
        }
      },
      v.data);
}

Value scalar_value(const Node& node) {
  ScalarValue s = resolve_scalar(node);
  // Moves whichever alternative resolve_scalar chose into a Value of the same kind.
  return std::visit([](auto&& x) { return Value{std::move(x)}; }, std::move(s));
}

}  // namespace

// Scans in order and matches only text keys; a tagged mapping or any non-mapping gives nullptr, so
// callers unwrap tags first.
const Value* Value::find(std::string_view key) const {
  if (const Mapping* m = as_mapping())
    for (std::size_t i = 0; i < m->size(); ++i)
      if (const std::string* s = m->keys[i].as_string(); s && *s == key) return &m->values[i];
  return nullptr;
}

bool operator==(const TaggedValue& a, const TaggedValue& b) {
  // Compares the pointed-to values, not the pointers, so separately built trees with equal
  // contents are equal.
  return a.tag == b.tag && *a.value == *b.value;
}

bool operator==(const ValueMapping& a, const ValueMapping& b) {
  // Order counts: the same entries in another order compare unequal.
  return a.keys == b.keys && a.values == b.values;
}

bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

Value read_value(const Node& node) {
  Value value;
  switch (node.kind()) {
    case NodeKind::Scalar:
      value = scalar_value(node);
      break;
    case NodeKind::Sequence: {
      Value::Sequence items;
      node.for_each_item([&](const Node& item) { items.push_back(read_value(item)); });
      value.data = std::move(items);
      break;
    }
    case NodeKind::Mapping: {
      Value::Mapping entries;
      // Fingerprints of the keys read so far in this mapping only; nested mappings keep their own
      // set.
      std::unordered_set<std::string> seen;
      node.for_each_entry([&](const Node& key_node, const Node& value_node) {
        Value key = read_value(key_node);
        std::string print;
        fingerprint(key, print);
        // A failed insert means an equal key came earlier; only a text key is named in the
        // message, so a sequence key gets the generic wording.
        if (!seen.insert(std::move(print)).second) {
          const std::string* text = key.as_string();
          node.fail(text ? "duplicate entry with key " + quilm::quoted(*text)
                         : std::string("duplicate entry in YAML map"));
        }
        entries.keys.push_back(std::move(key));
        // Keys and values are pushed in pairs, keeping both vectors the same length, which size()
        // relies on.
        entries.values.push_back(read_value(value_node));
      });
      value.data = std::move(entries);
      break;
    }
  }
  // The tag wraps whatever kind was read, with a leading "!" added, so !mark becomes "!mark".
  if (auto tag = node.local_tag())
    return Value{
        TaggedValue{"!" + std::string(*tag), std::make_shared<const Value>(std::move(value))}};
  return value;
}

}  // namespace quilm::yaml
