// Signature records of the function definitions of a SQL file (quilm.define and quilm.extern):
// name, parameters with their signature types, result type, declared backends, completeness and
// the byte spans (of the parsed text) that diagnostics point at; and the `backends:` line of a
// definition's doc block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/parse.hpp"
#include "types/backend_set.hpp"
#include "types/sig_type.hpp"

namespace quilm::types {

struct FunctionParam {
  SigTypeSlot type;                      // absent without a type reference
  std::string name;                      // first identifier, or empty
  std::optional<std::string> type_text;  // whole text of the type reference
  std::optional<std::string> context;    // ctx of Expr<T, ctx>
  std::optional<parser::TextSpan> name_range;
  std::optional<parser::TextSpan> type_range;
  bool has_default = false;

  bool operator==(const FunctionParam&) const = default;
};

enum class SignatureCompleteness : std::uint8_t {
  MissingParamType = 0,   // some parameter has no type reference
  MissingReturnType = 1,  // every parameter has one, the result has none
  Complete = 2,           // every parameter and the result have one (readable or not)
};

struct FunctionSig {
  SigTypeSlot ret;
  std::string name;
  std::vector<FunctionParam> params;
  std::optional<std::string> return_text;
  std::optional<std::string> extern_name;       // qualified externs only: a copy of `name`
  std::optional<std::string> backends_error;    // a malformed `backends:` line
  std::optional<BackendSet> declared_backends;  // always a normalised list when present
  parser::TextSpan name_range;
  std::optional<parser::TextSpan> return_range;
  bool is_extern = false;
  SignatureCompleteness completeness = SignatureCompleteness::Complete;
  bool operator==(const FunctionSig&) const = default;
};

// The `backends:` annotation of a doc block: none, a normalised list of names, or the message of
// a malformed line.
struct BackendsAnnotation {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct List {
    std::vector<std::string> names;
    bool operator==(const List&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<None, List, Error> value;
  bool operator==(const BackendsAnnotation&) const = default;
};

// Reads the first line of the doc text that starts (after leading white space) with
// "backends:", in list form [a, b] or map form {a: ..., b}.
BackendsAnnotation read_backends_annotation(std::string_view doc_text);

}  // namespace quilm::types
