#include "functions/call_graph_steps.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "db/function_queries.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

using K = parser::SyntaxKind;

constexpr std::array<std::string_view, 4> kFragmentSorts = {"AggExpr", "TableExpr", "WindowExpr",
                                                            "SelectItems"};

bool is_fragment_sort(std::string_view sort) {
  return std::find(kFragmentSorts.begin(), kFragmentSorts.end(), sort) != kFragmentSorts.end();
}

// Whether the call lies in no definition body, or in the body of one of `names`.
bool call_qualifies(const parser::CstNode& call, const NameSet& names) {
  bool in_body = false;
  std::optional<parser::QuilmDefine> nearest_define;
  for (const parser::CstNode& ancestor : call.ancestors()) {
    in_body = in_body || parser::kind_of(ancestor) == K::DEFINE_BODY;
    if (!nearest_define) nearest_define = parser::QuilmDefine::cast(ancestor);
  }
  if (!in_body) return true;
  if (!nearest_define) return false;
  auto name = nearest_define->name();
  return name && names.contains(*name);
}

}  // namespace

bool is_fragment_param(const types::FunctionParam& param) {
  if (!param.type) return false;
  if (param.type->ok()) {
    return std::holds_alternative<types::SigType::TableExpr>(param.type->value().value);
  }
  const auto* refused =
      std::get_if<types::TypeRefError::UnsupportedSort>(&param.type->error().value);
  return refused && is_fragment_sort(refused->sort);
}

bool is_fragment_function(const types::FunctionSig& signature) {
  return std::any_of(signature.params.begin(), signature.params.end(), is_fragment_param);
}

std::vector<std::string> called_function_names(const parser::CstNode& body) {
  std::vector<std::string> names;
  for (const parser::CstNode& node : body.preorder()) {
    auto call = parser::QuilmPathCall::cast(node);
    if (!call) continue;
    std::vector<std::string_view> segments = call->segments();
    if (!segments.empty() && !segments.back().empty()) names.emplace_back(segments.back());
  }
  return names;
}

void fragment_function_names(const Database& db, SourceFile file, const parser::CstNode& root,
                             NameSet& names) {
  const std::shared_ptr<const FunctionSigList> signatures = file_signature_inputs(db, file);
  std::map<std::string_view, const types::FunctionSig*, std::less<>> first;
  for (const types::FunctionSig& signature : *signatures) {
    first.try_emplace(signature.name, &signature);
  }
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(root)) {
    auto name = define.name();
    if (!name) continue;
    auto signature = first.find(*name);
    if (signature != first.end() && is_fragment_function(*signature->second)) {
      names.emplace(*name);
    }
  }
}

std::vector<parser::QuilmPathCall> function_call_nodes(const parser::CstNode& root,
                                                       const NameSet& fragment_functions) {
  // Read off the node kinds, without a walk of the tree. Node indices follow the order in which
  // nodes end, so the nodes below `root` are those from its leftmost descendant up to itself.
  const syntax::Tree& tree = *root.tree();
  std::uint32_t first = root.index();
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const syntax::ElementId child : tree.children(first)) {
      if (!child.is_node()) continue;
      first = child.index();
      deeper = true;
      break;
    }
  }
  std::vector<std::uint32_t> found;
  for (std::uint32_t index = first; index <= root.index(); ++index) {
    if (tree.node_kind(index) == parser::to_raw(K::QUILM_PATH_CALL)) found.push_back(index);
  }
  // A call ends after the calls in its arguments, but starts before them (its path comes first,
  // and is never empty): by start, they come in document order.
  std::sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
    return tree.node_range(a).start < tree.node_range(b).start;
  });
  std::vector<parser::QuilmPathCall> calls;
  for (const std::uint32_t index : found) {
    const parser::CstNode node(root.tree(), index);
    if (call_qualifies(node, fragment_functions)) calls.push_back(*parser::QuilmPathCall::cast(node));
  }
  return calls;
}

}  // namespace quilm::functions
