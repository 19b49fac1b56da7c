// Fuzzes type inference on arbitrary text: the scope of the file's query (models and seeds answer
// with typed columns, table calls with nothing), the file's own function signatures in scope, the
// output columns and types of the query, and the type and kind of the first expressions of the
// tree. Nothing may crash, and typing the same expression twice gives the same answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "typing/expr_typing.hpp"
#include "typing/model_scope.hpp"
#include "typing/output_columns.hpp"
#include "typing/type_scopes.hpp"
#include "parser/ast.hpp"
#include "parser/parse.hpp"
#include "types/file_signatures.hpp"

namespace {

using namespace quilm;

class Lookups : public typing::ScopeCallbacks {
 public:
  // A model whose name starts with o is known only in part (a star of it left unexpanded).
  typing::ModelColumns model_columns_by_name(std::string_view name) const override {
    if (name.empty() || name.front() == 'x') return {};
    return {std::make_shared<const typing::ColumnItems>(typing::ColumnItems{
                {"id", {types::SqlType::BigInt{}, false}},
                {"amount", {types::SqlType::decimal(18, 2), true}},
                {"tags", {types::SqlType::array_of(types::SqlType::Text{}), true}},
                {"st", {types::SqlType::struct_of({{"f", types::SqlType::Integer{}}}), true}}}),
            name.front() != 'o'};
  }
  // A path names the model its last segment names: the harness has no folders.
  typing::ModelColumns model_columns_by_path(
      std::span<const std::string_view> segments) const override {
    return segments.empty() ? typing::ModelColumns{} : model_columns_by_name(segments.back());
  }
  std::shared_ptr<const typing::ColumnItems> seed_columns_by_name(
      std::string_view name) const override {
    if (!name.starts_with("seeds_")) return nullptr;
    return std::make_shared<const typing::ColumnItems>(
        typing::ColumnItems{{"code", {types::SqlType::varchar(), true}}});
  }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "type inference invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  parser::Parse parse = parser::parse_source(text);
  const Lookups lookups;
  typing::TypeContext scope = typing::build_type_scopes(parse.root(), {}, lookups);
  for (types::FunctionSig& sig : types::collect_file_signatures(parse.root(), text, text)) {
    std::string name = sig.name;
    scope.add_function(name, std::move(sig));
  }
  if (auto file = parser::File::cast(parse.root())) {
    if (auto statement = file->select_stmt()) {
      typing::ColumnItems columns = typing::select_output_columns(*statement, scope);
      std::vector<typing::ExprType> types = typing::select_output_types(*statement, scope);
      if (auto list = statement->select_list()) {
        std::size_t items = 0;
        for (parser::SelectItem item : list->items()) {
          (void)item;
          ++items;
        }
        check(columns.size() == items && types.size() == items, "one output per select item");
      }
    }
  }
  // Typing a node types everything below it, so typing each node of a long chain types the chain
  // again and again. The budget counts the bytes of expression text typed, not the nodes: the work
  // stays within the input's largest size, whatever its shape (a long sum took seconds per input
  // under the sanitizers on a busy machine at four times that), and the first nodes still cover
  // the shapes.
  int nodes = 300;
  std::size_t bytes = 65536;
  for (const syntax::Node& node : parse.root().preorder()) {
    if (nodes == 0) break;
    auto expr = parser::Expression::cast(node);
    if (!expr) continue;
    const std::size_t cost = node.len() + 1;
    if (cost > bytes) continue;
    bytes -= cost;
    --nodes;
    auto first = typing::infer_expr_type(*expr, scope);
    check(first == typing::infer_expr_type(*expr, scope), "typing is deterministic");
    (void)typing::classify_expr_kind(*expr, scope);
  }
  return 0;
}
