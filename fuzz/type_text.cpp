// Fuzzes the readers of type texts: SQL type texts, signature-type texts, and the signature types
// of a definition read from its syntax tree. Nothing may crash or hang, a reader gives the same
// answer twice, the type reader's work stays linear in the text however it nests, and a
// signature-type error carries the text exactly as it was passed.
#include "invariant.hpp"
#include "parser/parse.hpp"
#include "types/file_signatures.hpp"
#include "types/sig_type.hpp"
#include "types/type_parse.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using quilm::fuzz::check;

const std::string& written_text(const quilm::types::TypeRefError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e.text; }, error.value);
}

void check_sql_type(std::string_view text) {
  auto type = quilm::types::parse_type_text(text);
  check(type == quilm::types::parse_type_text(text), "the type reader is deterministic");
  if (type) check(!type.value().to_sql_string().empty(), "a type has a SQL text");
  quilm::types::parse_constraint_text(text);
  std::size_t scanned = 0;
  auto upper = quilm::types::parse_type_upper(text, scanned);
  check(upper == quilm::types::parse_type_upper(text), "counting work changes no answer");
  check(scanned <= 8 * text.size() + 16, "the type reader's work is linear in the text");
}

void check_sig_type(std::string_view text) {
  auto sig = quilm::types::parse_sig_type_text(text);
  check(sig == quilm::types::parse_sig_type_text(text), "the signature reader is deterministic");
  if (sig) {
    check(!sig.value().to_display_string().empty(), "a signature type has a display text");
  } else {
    check(written_text(sig.error()) == text, "an error carries the text as written");
    check(!sig.error().to_display_string().empty(), "an error has a message");
  }
}

// The text as the type of a parameter and as the result of a definition, read from the tree:
// the row and struct readers walk nodes the grammar built from arbitrary tokens.
void check_in_definition(std::string_view text) {
  std::string file =
      "quilm.define f(a: " + std::string(text) + ") -> " + std::string(text) + " AS (a)";
  quilm::parser::Parse parse = quilm::parser::parse_source(file);
  auto sigs = quilm::types::collect_file_signatures(parse.root(), file, file);
  check(!sigs.empty() && sigs[0].name == "f", "the definition is read whatever its types");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_sql_type(text);
  check_sig_type(text);
  check_in_definition(text);
  return 0;
}
