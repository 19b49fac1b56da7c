/*
 * Reads text, booleans and u32 values, enumeration variant names and records, all on top of
 * resolve_scalar, so a quoted 'true' or '2' stays text and fails as a boolean or a number.
 * RecordLayout::read hands each mapping to detail::read_record. That function checks the node's
 * shape, matches each key to a field index and rejects duplicates before calling back into the
 * field's reader in document order. Missing required fields are checked only once every entry has
 * been read.
 */
#include "yaml/record.hpp"

#include <algorithm>
#include <limits>

namespace quilm::yaml {

std::string Read<std::string>::read(const Node& node) {
  // Any scalar style is accepted, so a plain 123 and a quoted '2' both come back as their text.
  if (!node.is_scalar()) node.fail_type("a string");
  return node.text();
}

bool Read<bool>::read(const Node& node) {
  if (node.is_scalar()) {
    ScalarValue value = resolve_scalar(node);
    // Only a resolved bool passes: plain `yes` and quoted 'true' resolve to text and fall through
    // to the type failure.
    if (const bool* b = std::get_if<bool>(&value)) return *b;
  }
  node.fail_type("a boolean");
}

std::uint32_t Read<std::uint32_t>::read(const Node& node) {
  if (node.is_scalar()) {
    ScalarValue value = resolve_scalar(node);
    // Only the unsigned alternative is accepted. `-3` resolves to int64, and `1.5` or `1e5`
    // resolve to double; both reach fail_type. `4294967296` is unsigned but above the maximum, so
    // it is reported by fail_value as an invalid value, not a wrong type.
    if (const Number* n = std::get_if<Number>(&value))
      if (const std::uint64_t* u = std::get_if<std::uint64_t>(&n->value)) {
        if (*u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*u);
        node.fail_value("u32");
      }
  }
  node.fail_type("u32");
}

VariantName read_variant_name(const Node& node, const std::vector<std::string_view>& names) {
  std::string_view name;
  VariantName result;
  // A local tag names the variant ahead of any scalar text, and the node then stands for the
  // variant's content.
  if (auto tag = node.local_tag()) {
    name = *tag;
    result.tagged = true;
  } else if (node.is_scalar()) {
    name = node.text();
  } else {
    node.fail(std::string("invalid type: ") + (node.is_mapping() ? "map" : "sequence") +
              ", expected a YAML tag starting with '!'");
  }
  // The index is the position in `names`, and read_unit_enum casts it straight to the enum, so
  // `names` must list variants in enum order.
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    node.fail("unknown variant `" + std::string(name) + "`, expected " + expected_names(names));
  result.index = static_cast<std::size_t>(it - names.begin());
  return result;
}

std::size_t read_unit_variant(const Node& node, const std::vector<std::string_view>& names) {
  VariantName v = read_variant_name(node, names);
  // Plain empty text counts as a null word, so `!daily` and `!daily ~` pass, but a quoted '~' is
  // not plain and fails.
  bool empty_content =
      node.is_scalar() && node.style() == ScalarStyle::Plain && is_null_word(node.text());
  if (v.tagged && !empty_content) node.fail_type("unit variant");
  return v.index;
}

namespace detail {

void read_record(const Node& node, const RecordShape& shape,
                 const std::function<void(std::size_t, const Node&)>& read_field) {
  // One flag per field index; it serves both the duplicate check and the final required-field
  // check.
  std::vector<bool> seen(shape.keys.size());
  // An empty value reads as a mapping with no keys, so its required fields are still reported
  // missing below.
  if (!node.is_empty_value()) {
    if (!node.is_mapping()) node.fail_type(shape.expected);
    node.for_each_entry([&](const Node& key, const Node& value) {
      if (!key.is_scalar()) key.fail_type("field identifier");
      auto it = std::find(shape.keys.begin(), shape.keys.end(), key.text());
      if (it == shape.keys.end()) {
        if (shape.unknown_keys == UnknownKeys::Fail)
          key.fail("unknown field `" + key.text() + "`, expected " + expected_names(shape.keys));
        // Under Skip the value of an unknown key is never read, so nothing inside it is checked.
        return;
      }
      std::size_t i = static_cast<std::size_t>(it - shape.keys.begin());
      // A duplicate is reported at the record node, not at the repeated key.
      if (seen[i]) node.fail("duplicate field `" + key.text() + "`");
      seen[i] = true;
      read_field(i, value);
    });
  }
  // This runs after every entry, so a missing field is reported only when no entry failed first.
  for (std::size_t i = 0; i < shape.keys.size(); ++i)
    if (shape.required[i] && !seen[i])
      node.fail("missing field `" + std::string(shape.keys[i]) + "`");
}

}  // namespace detail
}  // namespace quilm::yaml
