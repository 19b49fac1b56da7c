#include "db/function_queries.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "db/file_queries.hpp"
#include "db/scope_queries.hpp"
#include "parser/ast.hpp"
#include "parser/definition_scan.hpp"
#include "types/file_signatures.hpp"

namespace quilm::db {
namespace {

const types::FunctionSig* first_named(const FunctionSigList& signatures, std::string_view name) {
  auto found = std::find_if(signatures.begin(), signatures.end(),
                            [&](const types::FunctionSig& sig) { return sig.name == name; });
  return found == signatures.end() ? nullptr : &*found;
}

std::optional<types::FunctionSig> copy_of(const types::FunctionSig* sig) {
  if (!sig) return std::nullopt;
  return *sig;
}

// A text whose byte order is the paths' component order: whether it has a root directory, then each
// component after the root followed by a NUL, which sorts before every byte a component holds (so a
// component sorts before those it is a prefix of, as paths compare). Comparing paths themselves
// walks their components on every comparison; a sort of a workspace's paths made that a share of
// a cold check.
std::string component_order_key(const std::filesystem::path& path) {
  std::string key(1, path.has_root_directory() ? '\1' : '\0');
  auto part = path.begin();
  if (path.has_root_directory()) ++part;
  for (; part != path.end(); ++part) {
    key += part->native();
    key += '\0';
  }
  return key;
}

// The files sorted by path, component by component, equal paths in the order given.
std::vector<SourceFile> sorted_by_path(const Database& db, const std::vector<SourceFile>& listed) {
  struct Entry {
    std::string key;
    SourceFile file;
  };
  std::vector<Entry> entries;
  entries.reserve(listed.size());
  for (SourceFile file : listed) entries.push_back({component_order_key(*db.path(file)), file});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<SourceFile> files;
  files.reserve(entries.size());
  for (const Entry& entry : entries) files.push_back(entry.file);
  return files;
}

}  // namespace

FunctionSigList FileSignatureInputs::compute(const Database& db, SourceFile file) {
  // Every file's signatures make the workspace's function scope, which every model's scope reads:
  // a file that cannot define a function is left unparsed here, so a request on one model does not
  // wait for the parse of a big one elsewhere.
  const std::shared_ptr<const std::string> text = db.text(file);
  if (!parser::may_define_functions(*text)) return {};
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  if (!parser::File::cast(root)) return {};
  // The tree's own text is the file's text with its `---` blocks masked.
  return types::collect_file_signatures(root, root.text(), *text);
}

std::shared_ptr<const FunctionSigList> FunctionsInFile::compute(const Database& db,
                                                                SourceFile file) {
  return file_signature_inputs(db, file);
}

FunctionSignature::Value FunctionSignature::compute(const Database& db,
                                                    FunctionSignatureArgs args) {
  const auto& [file, name] = db.fields(args);
  return copy_of(first_named(*file_signature_inputs(db, file), name));
}

FunctionBody::Value FunctionBody::compute(const Database& db, FunctionBodyArgs args) {
  const auto& [file, name] = db.fields(args);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  if (!parser::File::cast(root)) return std::nullopt;
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(root)) {
    if (define.name() != name) continue;
    // A body that a parse error left empty is no body.
    std::optional<parser::DefineBody> body = define.body();
    const parser::TextSpan span = body ? body->range() : parser::TextSpan();
    if (span.len() == 0) return std::nullopt;
    return BodyRange{span.start, span.end};
  }
  return std::nullopt;
}

std::vector<SourceFile> files_by_path(const Database& db, Workspace workspace) {
  return *inc::fetch<FilesByPathQuery>(db, workspace);
}

std::vector<SourceFile> sort_files_by_path(const Database& db, Workspace workspace) {
  return sorted_by_path(db, *db.files(workspace));
}

FunctionFilesRun::Value FunctionFilesRun::compute(const Database& db, WorkspaceRunArgs args) {
  std::vector<SourceFile> defining;
  for (SourceFile file : *workspace_run(db, args)) {
    if (!file_signature_inputs(db, file)->empty()) defining.push_back(file);
  }
  return defining;
}

FunctionFilesByPath::Value FunctionFilesByPath::compute(const Database& db, Workspace workspace) {
  std::vector<SourceFile> defining;
  for (const WorkspaceSpan span : *workspace_spans(db, workspace)) {
    const std::shared_ptr<const std::vector<SourceFile>> own =
        inc::fetch<FunctionFilesRun>(db, workspace_run_args(db, workspace, span));
    defining.insert(defining.end(), own->begin(), own->end());
  }
  return sorted_by_path(db, defining);
}

FunctionFileIndex FunctionFileIndexQuery::compute(const Database& db, Workspace workspace) {
  FunctionFileIndex index;
  for (SourceFile file : *inc::fetch<FunctionFilesByPath>(db, workspace)) {
    for (const types::FunctionSig& sig : *file_signature_inputs(db, file)) {
      index.try_emplace(sig.name, file);
    }
  }
  return index;
}

ResolveFunction::Value ResolveFunction::compute(const Database& db, ResolveFunctionArgs args) {
  const auto& [workspace, name] = db.fields(args);
  const std::shared_ptr<const FunctionFileIndex> index =
      inc::fetch<FunctionFileIndexQuery>(db, workspace);
  const auto found = index->find(name);
  if (found == index->end()) return std::nullopt;
  return copy_of(first_named(*file_signature_inputs(db, found->second), name));
}

}  // namespace quilm::db
