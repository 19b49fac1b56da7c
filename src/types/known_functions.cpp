/*
 * Maps function names to KnownFunction values, ignoring case, and maps values back to their
 * canonical names. Lookups go through one index built on first use from the alias table plus
 * KNOWN_FUNCTION_NAMES. Canonical names are indexed by their position in that array, so the
 * enumerator order must follow the array's order. Aliases are one-way: known_function_name only
 * ever returns a canonical name.
 */
#include "types/known_functions.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"

namespace quilm::types {

namespace {

// Several aliases may point at the same function; for example, four of them resolve to
// JsonExtractText.
constexpr std::pair<std::string_view, KnownFunction> kAliases[] = {
    {"NVL", KnownFunction::Ifnull},
    {"TO_JSONB", KnownFunction::ToJson},
    {"ROW_TO_JSON", KnownFunction::ToJson},
    {"JSON_KEYS", KnownFunction::JsonObjectKeys},
    {"JSON_VALUE", KnownFunction::JsonExtractText},
    {"GET_JSON_OBJECT", KnownFunction::JsonExtractText},
    {"JSON_EXTRACT_STRING", KnownFunction::JsonExtractText},
    {"JSON_EXTRACT_PATH_TEXT", KnownFunction::JsonExtractText},
    {"JSON_BUILD_ARRAY", KnownFunction::JsonArray},
    {"JSON_BUILD_OBJECT", KnownFunction::JsonObject},
    {"JSON_EXTRACT_PATH", KnownFunction::JsonExtract},
};

using NameIndex = std::unordered_map<std::string_view, KnownFunction>;

// Aliases and canonical names never collide, so one index serves both lookups.
NameIndex build_index() {
  NameIndex index;
  for (const auto& [alias, function] : kAliases) index.emplace(alias, function);
  for (std::size_t i = 0; i < KNOWN_FUNCTION_NAMES.size(); ++i) {
    // This relies on enumerator i naming entry i of KNOWN_FUNCTION_NAMES.
    index.emplace(KNOWN_FUNCTION_NAMES[i], static_cast<KnownFunction>(i));
  }
  return index;
}

}  // namespace

KnownFunction classify_function_name(std::string_view name) {
  // A function-local static is initialised once, on the first call, even with concurrent callers.
  static const NameIndex kIndex = build_index();
  // Keys are upper-case, so a name is upper-cased before lookup; "nvl" resolves to Ifnull.
  std::string upper = unicode_upper(name);
  auto it = kIndex.find(upper);
  return it == kIndex.end() ? KnownFunction::Unknown : it->second;
}

std::string_view known_function_name(KnownFunction function) {
  auto id = static_cast<std::size_t>(function);
  // Any value at or beyond the array's end gives an empty name.
  return id < KNOWN_FUNCTION_NAMES.size() ? KNOWN_FUNCTION_NAMES[id] : std::string_view{};
}

}  // namespace quilm::types
