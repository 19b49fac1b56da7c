// The built-in SQL functions: 99 names, each with a validated signature, built once on first
// lookup and read-only afterwards.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "types/signature.hpp"

namespace quilm::types {

using BuiltinSignatureMap = std::unordered_map<std::string, std::shared_ptr<const Signature>>;

// The signature of the built-in with that name (compared after ASCII upper-casing only; no
// trimming), or null.
std::shared_ptr<const Signature> builtin_signature(std::string_view name);

// Builds the whole table afresh; the shared table behind builtin_signature is built by it once.
BuiltinSignatureMap builtin_signature_table();

// One row of the table as it is written: the type variable is "" (none) or the constraint of T
// ("Numeric", "Ordered", "Any"); parameters are comma-separated tokens ("T", "Any", a type name,
// "..." before the trailing variadic); the result is "T" or a type name.
struct BuiltinRow {
  std::string_view name;
  FunctionKind kind;
  std::string_view type_var;
  std::string_view params;
  std::string_view result;
};

// Builds a table from rows; a row that does not make a valid signature stops the process with
// "malformed built-in signature".
BuiltinSignatureMap build_signature_map(std::span<const BuiltinRow> rows);

}  // namespace quilm::types
