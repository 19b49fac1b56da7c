/*
 * Gathers a workspace's quilm function definitions and checks them. Each file's definitions and
 * signatures are summarised on their own and grouped in chunks of kWorkspaceFunctionChunk files,
 * and the workspace-wide queries read only those chunks. The body map and the call graph keep the
 * first definition of each name in the workspace's file order. The call graph feeds an iterative
 * Tarjan search that returns every function on a call cycle. Signature chunks, read in path order,
 * produce errors for externs that name built-ins and for redefined names, and
 * file_function_diagnostics filters these down to one file.
 */
#include "checks/workspace_functions.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "checks/function_subchecks.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "checks/type_context_query.hpp"
#include "functions/call_graph_steps.hpp"
#include "parser/ast.hpp"
#include "types/builtins.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run

namespace {

// Tarjan's strongly connected components with a stack of its own: a chain of calls may be as long
// as the workspace has functions.
class CycleFinder {
 public:
  // Every graph key gets an unvisited node up front; callees that are not keys never get one.
  explicit CycleFinder(const FunctionCallGraph& graph) : graph_(graph) {
    for (const auto& [name, callees] : graph) ids_.emplace(name, Node{});
  }

  // Starts a walk from each node not yet reached, in graph order, then moves the collected set
  // out.
  FunctionNameSet run() {
    for (const auto& [name, callees] : graph_) {
      if (ids_.at(name).index < 0) visit(name);
    }
    return std::move(on_cycle_);
  }

 private:
  // index is the visit order (-1 until visited) and low is the smallest index reachable back along
  // the stack; on_stack marks nodes of components not yet closed.
  struct Node {
    std::int64_t index = -1;
    std::int64_t low = 0;
    bool on_stack = false;
  };
  // A simulated recursion frame: the node and the position of the next callee to examine.
  struct Frame {
    const std::string* name;
    std::size_t next = 0;
  };

  void enter(const std::string& name, std::vector<Frame>& frames) {
    Node& node = ids_.at(name);
    node.index = node.low = counter_++;
    node.on_stack = true;
    // stack_ and frames point at the graph's own key strings, which stay valid as long as graph_
    // is unchanged.
    stack_.push_back(&name);
    frames.push_back({&name});
  }

  void visit(const std::string& root) {
    std::vector<Frame> frames;
    enter(graph_.find(root)->first, frames);
    while (!frames.empty()) {
      // frame is taken anew each turn because enter can grow frames and move its elements; after
      // an enter the loop continues before touching it again.
      Frame& frame = frames.back();
      const std::vector<std::string>& callees = graph_.find(*frame.name)->second;
      if (frame.next < callees.size()) {
        const std::string& callee = callees[frame.next++];
        auto target = graph_.find(callee);
        // A callee with no definition in the graph has no node and cannot be part of any cycle.
        if (target == graph_.end()) continue;
        Node& node = ids_.at(callee);
        if (node.index < 0) {
          enter(target->first, frames);
        } else if (node.on_stack) {
          Node& self = ids_.at(*frame.name);
          // A callee still on the stack closes a back edge, and its index lowers this node's low.
          self.low = std::min(self.low, node.index);
        }
        continue;
      }
      const std::string& name = *frame.name;
      frames.pop_back();
      Node& node = ids_.at(name);
      // Once a node's callees are done, its low carries up to its caller, as a return from
      // recursion would.
      if (!frames.empty()) {
        Node& parent = ids_.at(*frames.back().name);
        parent.low = std::min(parent.low, node.low);
      }
      // A node whose low stayed at its own index roots a component: it and everything above it on
      // the stack belong to that component.
      if (node.low == node.index) pop_component(name);
    }
  }

  void pop_component(const std::string& root) {
    std::vector<const std::string*> component;
    while (true) {
      const std::string* member = stack_.back();
      stack_.pop_back();
      ids_.at(*member).on_stack = false;
      component.push_back(member);
      if (*member == root) break;
    }
    // Two or more mutually reachable functions form a cycle.
    if (component.size() > 1) {
      for (const std::string* member : component) on_cycle_.insert(*member);
      return;
    }
    const std::vector<std::string>& callees = graph_.find(root)->second;
    // A lone function is on a cycle only if it calls itself; binary_search needs the callee list
    // sorted, as FileFunctionDefinitions leaves it.
    if (std::binary_search(callees.begin(), callees.end(), root)) on_cycle_.insert(root);
  }

  const FunctionCallGraph& graph_;
  std::map<std::string, Node, std::less<>> ids_;
  std::vector<const std::string*> stack_;
  std::int64_t counter_ = 0;
  FunctionNameSet on_cycle_;
};

// Name to what `part` takes of its definition, the first definition in the workspace's file order
// winning.
template <class Map, class Part>
Map first_definitions(const Database& db, Workspace workspace, Part part) {
  Map map;
  const std::size_t files = db.files(workspace)->size();
  // Chunks are read until one would start past the file count: with n files and k files per chunk,
  // indexes 0 to ceil(n/k)-1, and none for an empty workspace.
  for (std::uint32_t index = 0; std::size_t{index} * kWorkspaceFunctionChunk < files; ++index) {
    for (const DefinitionSummary& definition :
         *inc::fetch<DefinitionsChunk>(db, db.intern<DefinitionsChunkArgs>(workspace, index))) {
      // A name already present keeps its earlier definition, and later ones from any chunk are
      // ignored.
      if (!map.contains(definition.name)) map.emplace(definition.name, part(definition));
    }
  }
  return map;
}

// The files of the run `index` of `files`.
std::span<const SourceFile> run_of(const std::vector<SourceFile>& files, std::uint32_t index) {
  // Both ends are clamped, so the last run may be short and an index past the end gives an empty
  // span.
  const std::size_t begin = std::min(files.size(), std::size_t{index} * kWorkspaceFunctionChunk);
  const std::size_t end = std::min(files.size(), begin + kWorkspaceFunctionChunk);
  return std::span<const SourceFile>(files).subspan(begin, end - begin);
}

}  // namespace

std::vector<DefinitionSummary> FileFunctionDefinitions::compute(const Database& db,
                                                                SourceFile file) {
  std::vector<DefinitionSummary> definitions;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  // A root that is not a File yields no definitions.
  if (!parser::File::cast(root)) return definitions;
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(root)) {
    std::optional<std::string_view> name = define.name();
    std::optional<parser::DefineBody> body = define.body();
    // A body that a parse error left empty is no body.
    if (!name || !body || body->range().len() == 0) continue;
    std::vector<std::string> callees = called_function_names(body->syntax());
    // Sorting and deduplicating lists each callee once and lets the cycle finder binary-search the
    // list.
    std::sort(callees.begin(), callees.end());
    callees.erase(std::unique(callees.begin(), callees.end()), callees.end());
    definitions.push_back({std::string(*name), std::string(body->text()), std::move(callees)});
  }
  return definitions;
}

std::vector<DefinitionSummary> DefinitionsChunk::compute(const Database& db,
                                                         DefinitionsChunkArgs args) {
  const auto [workspace, index] = db.fields(args);
  std::vector<DefinitionSummary> definitions;
  // Definitions are concatenated in db.files order, which first_definitions uses to decide which
  // definition wins.
  for (SourceFile file : run_of(*db.files(workspace), index)) {
    const std::shared_ptr<const std::vector<DefinitionSummary>> own =
        file_function_definitions(db, file);
    definitions.insert(definitions.end(), own->begin(), own->end());
  }
  return definitions;
}

std::vector<SignatureSummary> SignaturesChunk::compute(const Database& db,
                                                       SignaturesChunkArgs args) {
  const auto [workspace, index] = db.fields(args);
  std::vector<SignatureSummary> signatures;
  // Signatures follow FilesByPathQuery's order, and each carries its file's shared path so
  // diagnostics can be filed by path.
  for (SourceFile file : run_of(*inc::fetch<FilesByPathQuery>(db, workspace), index)) {
    std::shared_ptr<const std::filesystem::path> path = db.path(file);
    for (const types::FunctionSig& signature : *file_signature_inputs(db, file)) {
      signatures.push_back({path, signature.name, signature.name_range, signature.is_extern});
    }
  }
  return signatures;
}

// Bodies and call graph come from the same chunk walk, so both keep the same winning definition of
// each name.
FunctionBodies WorkspaceFunctionBodies::compute(const Database& db, Workspace workspace) {
  return first_definitions<FunctionBodies>(
      db, workspace, [](const DefinitionSummary& definition) { return definition.body_text; });
}

FunctionCallGraph WorkspaceFunctionCallGraph::compute(const Database& db, Workspace workspace) {
  return first_definitions<FunctionCallGraph>(
      db, workspace, [](const DefinitionSummary& definition) { return definition.callees; });
}

FunctionNameSet find_call_cycles(const FunctionCallGraph& graph) {
  return CycleFinder(graph).run();
}

FunctionNameSet FunctionCallCycleFnIds::compute(const Database& db, Workspace workspace) {
  // Cycles are found only among the first definition of each name.
  return find_call_cycles(*workspace_function_call_graph(db, workspace));
}

PathDiagnostics WorkspaceFunctionDiagnostics::compute(const Database& db, Workspace workspace) {
  PathDiagnostics diagnostics;
  // The first path defining each name, in path order; this local map shadows the first_definitions
  // template here.
  std::map<std::string, std::filesystem::path, std::less<>> first_definitions;
  const std::size_t files = inc::fetch<FilesByPathQuery>(db, workspace)->size();
  for (std::uint32_t index = 0; std::size_t{index} * kWorkspaceFunctionChunk < files; ++index) {
    for (const SignatureSummary& signature :
         *inc::fetch<SignaturesChunk>(db, db.intern<SignaturesChunkArgs>(workspace, index))) {
      // Both errors are placed at the signature's name range in its own file, with no related
      // location.
      auto error = [&](std::string message, DiagnosticCode code) {
        diagnostics.push_back(
            {*signature.path, Diagnostic{std::move(message), std::nullopt, signature.name_range,
                                         Severity::Error, code}});
      };
      // An extern that names a built-in is reported and still counts as a definition for the
      // duplicate check below.
      if (signature.is_extern && types::builtin_signature(signature.name)) {
        error("Function `" + signature.name +
                  "` is a built-in and cannot be redeclared with `quilm.extern`",
              DiagnosticCode::ExternCollidesWithBuiltin);
      }
      // try_emplace keeps the first path, and each later signature of the name is reported against
      // it, even one in the same file.
      auto [first, inserted] = first_definitions.try_emplace(signature.name, *signature.path);
      if (!inserted) {
        error("Function `" + signature.name + "` is already defined in " + first->second.string(),
              DiagnosticCode::DuplicateFunctionDefinition);
      }
    }
  }
  return diagnostics;
}

std::vector<Diagnostic> file_function_diagnostics(const Database& db, Workspace workspace,
                                                  SourceFile file) {
  std::vector<Diagnostic> diagnostics;
  // Every entry stands at a signature of its file: a file without one (every model) has none, and
  // reads none of the workspace's signatures, which each edit would otherwise walk again.
  if (file_signature_inputs(db, file)->empty()) return diagnostics;
  const std::shared_ptr<const std::filesystem::path> path = db.path(file);
  // The workspace's list is computed once for all files; each file keeps the entries whose path
  // equals its own.
  for (const PathDiagnostic& entry : *workspace_function_diagnostics(db, workspace)) {
    if (entry.path == *path) diagnostics.push_back(entry.diagnostic);
  }
  return diagnostics;
}

}  // namespace quilm::checks
