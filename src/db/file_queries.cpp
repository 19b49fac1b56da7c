#include "db/file_queries.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/dir_walk.hpp"
#include "core/section_path.hpp"
#include "db/file_lines.hpp"
#include "db/scope_queries.hpp"
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"

namespace quilm::db {

// Read from the text between slashes: iterating a path's parts builds a path for each one, and
// every model's name is read this way when the workspace's models are indexed.
std::optional<std::string> file_stem_text(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  // The last part that is neither empty nor ".": the root directory never qualifies.
  std::string_view last;
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t slash = text.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") {
      last = part;
      break;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  if (last.empty() || last == "..") return std::nullopt;
  // Its stem: all of it for "." or ".." or a name with no dot past its first character.
  std::string_view stem = last;
  if (!(last.size() <= 2 && last.front() == '.')) {
    const std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = last.substr(0, dot);
  }
  if (!core::is_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

std::optional<ModelIdentity> model_identity(const std::filesystem::path& path) {
  // A path that is not UTF-8 names no section; its stem may still name the model.
  if (core::is_utf8(path.native())) {
    if (std::optional<core::SectionPath> section = core::section_path_of(path))
      return ModelIdentity{std::move(section->name), std::move(section->host)};
  }
  std::optional<std::string> stem = file_stem_text(path);
  if (!stem) return std::nullopt;
  return ModelIdentity{std::move(*stem), std::nullopt};
}

parser::Parse ParseFile::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const std::string> text = db.text(file);
  // A large file takes seconds: an edit cancels its parse on the way instead of waiting for it.
  const std::function<void()> poll = [&db] { inc::cancellation_point(db); };
  // Most files hold no fenced block: they parse from the text itself, without a masked copy.
  if (parser::find_fenced_blocks(*text).empty()) return parser::parse_source(text, poll);
  return parser::parse_source(parser::mask_fenced_blocks(*text), poll);
}

std::uint64_t tree_fingerprint(const syntax::Tree& tree) {
  return text_fingerprint(tree.text());
}

std::uint64_t ParseFile::fingerprint(const parser::Parse& parse) {
  return parse.tree ? tree_fingerprint(*parse.tree) : 0;
}

void keep_parsed(Database& db, SourceFile file, bool keep) {
  inc::pin<ParseFile>(db, file, keep);
  inc::pin<ScopeOutlineQuery>(db, file, keep);
  inc::pin<FileLines>(db, file, keep);
}

void release_parsed(Database& db, SourceFile file) {
  inc::drop_value<ParseFile>(db, file);
  inc::drop_value<ScopeOutlineQuery>(db, file);
  inc::drop_value<FileLines>(db, file);
}

ModelPtr ParseModel::compute(const Database& db, SourceFile file) {
  std::shared_ptr<const std::filesystem::path> path = db.path(file);
  std::optional<ModelIdentity> identity = model_identity(*path);
  if (!identity) return nullptr;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const std::optional<parser::File> root = parser::File::cast(parse->root());
  if (!root || !root->select_stmt()) return nullptr;
  std::shared_ptr<const std::filesystem::path> source_path =
      identity->host ? std::make_shared<const std::filesystem::path>(std::move(*identity->host))
                     : path;
  return std::make_shared<const Model>(
      Model{std::move(identity->name), std::move(path), std::move(source_path)});
}

bool ParseModel::equal(const ModelPtr& a, const ModelPtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

std::vector<WorkspaceSpan> workspace_spans(std::size_t files) {
  std::vector<WorkspaceSpan> spans;
  const std::size_t whole = files / kWorkspaceRun;
  spans.reserve(whole + kWorkspaceRun / kWorkspaceTailRun);
  std::size_t begin = 0;
  for (; begin + kWorkspaceRun <= files; begin += kWorkspaceRun)
    spans.push_back({static_cast<std::uint32_t>(begin), kWorkspaceRun});
  for (; begin < files; begin += kWorkspaceTailRun)
    spans.push_back({static_cast<std::uint32_t>(begin), kWorkspaceTailRun});
  return spans;
}

WorkspaceSpans::Value WorkspaceSpans::compute(const Database& db, Workspace workspace) {
  return workspace_spans(db.files(workspace)->size());
}

WorkspaceRun::Value WorkspaceRun::compute(const Database& db, WorkspaceRunArgs args) {
  const auto [workspace, first, size] = db.fields(args);
  const std::shared_ptr<const std::vector<SourceFile>> files = db.files(workspace);
  const std::size_t begin = std::min(files->size(), std::size_t{first});
  const std::size_t end = std::min(files->size(), begin + size);
  return {files->begin() + static_cast<std::ptrdiff_t>(begin),
          files->begin() + static_cast<std::ptrdiff_t>(end)};
}

ModelMap AllModels::compute(const Database& db, Workspace workspace) {
  ModelMap models;
  for (SourceFile file : *db.files(workspace)) {
    if (ModelPtr model = parse_model(db, file)) models.insert_or_assign(*db.path(file), *model);
  }
  return models;
}

std::vector<RefLocation> ModelRefs::compute(const Database&, SourceFile) { return {}; }
std::vector<SourceLocation> ModelSources::compute(const Database&, SourceFile) { return {}; }

}  // namespace quilm::db
