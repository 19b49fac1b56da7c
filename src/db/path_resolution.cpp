#include "db/path_resolution.hpp"

#include <algorithm>
#include <utility>

#include "core/config.hpp"
#include "core/dir_walk.hpp"
#include "core/metadata.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"
#include "db/project_queries.hpp"
#include "parser/ast.hpp"
#include "parser/definition_scan.hpp"

namespace quilm::db {
namespace {

namespace fs = std::filesystem;
constexpr std::uint8_t kPlacedInFrom = 1;
constexpr std::uint8_t kPlacedInCall = 2;
using Components = std::vector<std::string>;

// What the dotted path of a file depends on besides the file: the root's components and the scan
// paths' components in list order (none when the configuration does not read).
struct ProjectLayout {
  Components root;
  std::optional<std::vector<Components>> scan_paths;
};

ProjectLayout project_layout(const Database& db, ProjectInput project) {
  ProjectLayout layout{core::path_components(*db.root(project)), std::nullopt};
  if (const auto scan_paths = project_scan_paths(db, project); *scan_paths) {
    layout.scan_paths.emplace();
    for (const std::string& scan_path : **scan_paths) {
      layout.scan_paths->push_back(core::path_components(scan_path));
    }
  }
  return layout;
}

bool starts_with(const Components& whole, std::size_t from, const Components& prefix) {
  return prefix.size() <= whole.size() - from &&
         std::equal(prefix.begin(), prefix.end(),
                    whole.begin() + static_cast<std::ptrdiff_t>(from));
}

// The rule of a model file's dotted path, up to the name: what the path alone decides.
struct PathShape {
  Components directory;                   // the segments before the name
  std::optional<std::string> model_name;  // the last segment when the file holds a model
  std::optional<std::string> stem;        // the last segment when it does not
  bool name_needs_model = false;          // the two differ: only the file's model tells which
};

std::optional<PathShape> path_shape(const fs::path& path, const ProjectLayout& layout) {
  const std::string& text = path.native();
  const std::string extension = path.extension().native();
  if (extension != ".sql" && extension != ".py" && text.find(".sql::") == std::string::npos) {
    return std::nullopt;
  }
  const Components components = core::path_components(path);
  if (!starts_with(components, 0, layout.root)) return std::nullopt;
  std::size_t from = layout.root.size();
  if (layout.scan_paths) {
    for (const Components& scan_path : *layout.scan_paths) {
      if (starts_with(components, from, scan_path)) {
        from += scan_path.size();
        break;
      }
    }
  }
  if (from >= components.size()) return std::nullopt;  // nothing left: no parent directory

  PathShape shape;
  for (std::size_t i = from; i + 1 < components.size(); ++i) {
    const std::string& part = components[i];
    if (part == "." || part == ".." || part == "/") continue;  // only ordinary components
    shape.directory.push_back(core::lossy_name(part));
  }
  shape.stem = file_stem_text(path);
  if (std::optional<ModelIdentity> identity = model_identity(path)) {
    shape.model_name = std::move(identity->name);
  }
  shape.name_needs_model = shape.model_name != shape.stem;
  if (!shape.model_name && !shape.stem) return std::nullopt;
  return shape;
}

Components with_name(Components directory, std::string name) {
  directory.push_back(std::move(name));
  return directory;
}

bool has_model(const Database& db, SourceFile file) { return parse_model(db, file) != nullptr; }

bool satisfied(const Database& db, const ModelPathCandidate& candidate) {
  switch (candidate.needs) {
    case ModelPathCandidate::Needs::Model:
      return has_model(db, candidate.file);
    case ModelPathCandidate::Needs::NoModel:
      return !has_model(db, candidate.file);
    case ModelPathCandidate::Needs::Nothing:
      break;
  }
  return true;
}

bool is_test(const core::ModelMetadata& metadata) {
  return metadata.materialization == core::Materialization::Test;
}

}  // namespace

ModelFileKindQuery::Value ModelFileKindQuery::compute(const Database& db, SourceFile file) {
  // A file that cannot define a function is not parsed for it (a big model need not be).
  if (parser::may_define_functions(*db.text(file))) {
    const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
    const parser::CstNode root = parse->root();
    if (parser::File::cast(root) &&
        parser::child_of_kind(root, parser::SyntaxKind::QUILM_DEFINE)) {
      return PathKind::FunctionFile;
    }
  }
  const core::MetadataBlock block = core::parse_model_metadata(*db.text(file));
  if (const auto* single = std::get_if<core::MetadataBlock::Single>(&block.value)) {
    if (is_test(single->metadata)) return PathKind::TestModel;
  } else if (const auto* multi = std::get_if<core::MetadataBlock::Multi>(&block.value)) {
    const bool all_tests =
        std::all_of(multi->sections.begin(), multi->sections.end(),
                    [](const core::ModelSection& section) { return is_test(section.metadata); });
    if (!multi->sections.empty() && all_tests) return PathKind::TestModel;
  }
  return PathKind::ModelPath;
}

bool defines_functions_only(const Database& db, SourceFile file) {
  // The model first: it is known for nearly every file, while the kind may need the file parsed.
  return !has_model(db, file) &&
         *inc::fetch<ModelFileKindQuery>(db, file) == PathKind::FunctionFile;
}

namespace {

template <class Item>
bool parts_equal(const Item& item, const std::vector<std::string>& segments) {
  return item.parts == segments;
}

}  // namespace

ProjectScanPaths::Value ProjectScanPaths::compute(const Database& db, ProjectInput project) {
  const std::shared_ptr<const std::string> text = db.quilm_yml_text(project);
  if (text->empty()) return std::nullopt;
  yaml::Result<core::Config> config = core::read_config(*text);
  if (!config) return std::nullopt;
  return std::move(config).value().paths;
}

fs::path model_path_base(const Database& db, ProjectInput project, const fs::path& path) {
  const ProjectLayout layout = project_layout(db, project);
  fs::path base = *db.root(project);
  const Components components = core::path_components(path);
  if (!layout.scan_paths || !starts_with(components, 0, layout.root)) return base;
  for (const Components& scan_path : *layout.scan_paths) {
    if (starts_with(components, layout.root.size(), scan_path)) {
      for (const std::string& part : scan_path) base /= part;
      break;
    }
  }
  return base;
}

std::optional<std::vector<std::string>> model_path_of(const Database& db, ProjectInput project,
                                                      SourceFile file) {
  std::optional<PathShape> shape = path_shape(*db.path(file), project_layout(db, project));
  if (!shape) return std::nullopt;
  std::optional<std::string>& name =
      !shape->name_needs_model || has_model(db, file) ? shape->model_name : shape->stem;
  if (!name) return std::nullopt;
  return with_name(std::move(shape->directory), std::move(*name));
}

ModelPathRunIndex ModelPathRunIndexQuery::compute(const Database& db, ModelPathRunArgs args) {
  const auto& [project, workspace, begin, size] = db.fields(args);
  const ProjectLayout layout = project_layout(db, project);
  ModelPathRunIndex index;
  using Needs = ModelPathCandidate::Needs;
  for (SourceFile file : *workspace_run(db, workspace_run_args(db, workspace, {begin, size}))) {
    std::optional<PathShape> shape = path_shape(*db.path(file), layout);
    if (!shape) continue;
    if (!shape->name_needs_model) {
      index[with_name(shape->directory, *shape->stem)].push_back({file, Needs::Nothing});
      continue;
    }
    if (shape->model_name) {
      index[with_name(shape->directory, *shape->model_name)].push_back({file, Needs::Model});
    }
    if (shape->stem) {
      index[with_name(std::move(shape->directory), *shape->stem)].push_back({file, Needs::NoModel});
    }
  }
  return index;
}

ModelPathIndex ModelPathIndexQuery::compute(const Database& db, ModelPathIndexArgs args) {
  const auto& [project, workspace] = db.fields(args);
  ModelPathIndex index;
  const std::shared_ptr<const std::vector<WorkspaceSpan>> spans = workspace_spans(db, workspace);
  index.runs.reserve(spans->size());
  for (const WorkspaceSpan span : *spans) {
    index.runs.push_back(inc::fetch<ModelPathRunIndexQuery>(
        db, db.intern<ModelPathRunArgs>(project, workspace, span.begin, span.size)));
  }
  return index;
}

bool operator==(const ModelPathIndex& a, const ModelPathIndex& b) {
  // A run that was not built again is the very same map.
  return std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end(),
                    [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

namespace {

// Per node, whether it lies inside a quilm.functions call and, below the nearest such call, inside
// a FROM clause, table reference or join. Nodes end before their parents, so a parent's index is
// above its children's and one pass from the root down sees every parent first.
std::vector<std::uint8_t> inherited_placement(const syntax::Tree& tree) {
  std::vector<std::uint8_t> flags(tree.node_count(), 0);
  for (std::uint32_t index = static_cast<std::uint32_t>(tree.node_count()); index-- > 0;) {
    const std::uint32_t parent = tree.node_parent(index);
    const std::uint8_t above = parent == syntax::kNoIndex ? 0 : flags[parent];
    switch (parser::from_raw(tree.node_kind(index))) {
      case parser::SyntaxKind::FROM_CLAUSE:
      case parser::SyntaxKind::TABLE_REF:
      case parser::SyntaxKind::JOIN_CLAUSE:
        flags[index] = above | kPlacedInFrom;
        break;
      case parser::SyntaxKind::QUILM_PATH_CALL:
        // What lies above the call is not the reference's placement: only the call is.
        flags[index] = kPlacedInCall;
        break;
      default:
        flags[index] = above;
        break;
    }
  }
  return flags;
}

}  // namespace

std::vector<PathRefLocation> ModelPathRefs::compute(const Database& db, SourceFile file) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const syntax::Tree& tree = *parse->tree;
  std::vector<PathRefLocation> refs;
  // Read off the node kinds, without a walk of the tree: a reference is one QUILM_PATH_REF node
  // (never empty, never inside another), and node indices follow the order in which nodes end, so
  // the references come in document order.
  const auto path_ref = parser::to_raw(parser::SyntaxKind::QUILM_PATH_REF);
  // What every node inherits from its ancestors, filled from the root down in one pass (a parent's
  // index is above its children's): a walk to the root per reference was quadratic in the depth of
  // a long chain of set operations. Only done when the file has a reference at all.
  std::vector<std::uint8_t> inherited;
  for (std::uint32_t index = 0; index < tree.node_count(); ++index) {
    if (tree.node_kind(index) != path_ref) continue;
    if (inherited.empty()) inherited = inherited_placement(tree);
    const std::uint32_t parent = tree.node_parent(index);
    const std::uint8_t flags = parent == syntax::kNoIndex ? 0 : inherited[parent];
    const bool in_call = (flags & kPlacedInCall) != 0;
    const bool in_from = (flags & kPlacedInFrom) != 0;
    const std::optional<parser::QuilmPathRef> ref =
        parser::QuilmPathRef::cast(parser::CstNode(parse->tree, index));
    const parser::TextSpan span = ref->range();
    PathRefLocation location;
    for (std::string_view segment : ref->segments()) location.segments.emplace_back(segment);
    location.start_offset = span.start;
    location.end_offset = span.end;
    location.in_from = in_from;
    location.in_call = in_call;
    refs.push_back(std::move(location));
  }
  return refs;
}

ModelNameIndex ModelNameIndexQuery::compute(const Database& db, Workspace workspace) {
  ModelNameIndex index;
  for (SourceFile file : *db.files(workspace)) {
    if (std::optional<ModelIdentity> identity = model_identity(*db.path(file))) {
      index[std::move(identity->name)].push_back(file);
    }
  }
  return index;
}

std::optional<SourceFile> ResolveRef::compute(const Database& db, ResolveRefArgs args) {
  const auto& [workspace, name] = db.fields(args);
  const std::shared_ptr<const ModelNameIndex> index =
      inc::fetch<ModelNameIndexQuery>(db, workspace);
  const auto found = index->find(name);
  if (found == index->end()) return std::nullopt;
  for (SourceFile file : found->second) {
    if (has_model(db, file)) return file;
  }
  return std::nullopt;
}

namespace {

template <typename Segment>
std::string joined_key(std::span<const Segment> segments) {
  std::string key;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) key += '\x1f';
    key += segments[i];
  }
  return key;
}

}  // namespace

std::string model_path_key(std::span<const std::string_view> segments) {
  return joined_key(segments);
}
std::string model_path_key(std::span<const std::string> segments) { return joined_key(segments); }

std::vector<std::string> model_path_segments(std::string_view key) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = key.find('\x1f', start);
    segments.emplace_back(key.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments;
}

std::optional<SourceFile> ResolveModelPath::compute(const Database& db, ModelPathArgs args) {
  const auto& [workspace, home, key] = db.fields(args);
  std::vector<std::string> segments = model_path_segments(key);
  // A source table is no model, whatever model bears its name.
  if (segments.size() > 1 && segments.front() == "sources") return std::nullopt;
  const std::optional<ResolvedPath> resolved =
      resolve_quilm_path(db, workspace, home, std::move(segments));
  if (!resolved || !resolved->file || !has_model(db, *resolved->file)) return std::nullopt;
  return resolved->file;
}

std::optional<ProjectInput> find_workspace_project(const Database& db, Workspace workspace,
                                                   const fs::path& root) {
  // The same text has the same components: only other texts are split (every scope asks this).
  std::optional<Components> wanted;
  for (ProjectInput project : *db.projects(workspace)) {
    const std::shared_ptr<const fs::path> candidate = db.root(project);
    if (candidate->native() == root.native()) return project;
    if (!wanted) wanted = core::path_components(root);
    if (core::path_components(*candidate) == *wanted) return project;
  }
  return std::nullopt;
}

std::optional<ResolvedPath> resolve_quilm_path(const Database& db, Workspace workspace,
                                               const fs::path& home,
                                               std::vector<std::string> segments) {
  return QuilmPathResolver(db, workspace, home).resolve(std::move(segments));
}

std::optional<ResolvedPath> QuilmPathResolver::resolve(std::vector<std::string> segments) {
  if (segments.empty()) return std::nullopt;
  if (!projects_) {
    projects_.emplace();
    // The reader's own project first: a namesake in another project stands in only for a path
    // its own project lacks.
    const std::optional<ProjectInput> own =
        home_.empty() ? std::nullopt : find_workspace_project(db_, workspace_, home_);
    if (own) projects_->push_back({*own, nullptr, nullptr, nullptr});
    for (ProjectInput project : *db_.projects(workspace_)) {
      if (project != own) projects_->push_back({project, nullptr, nullptr, nullptr});
    }
  }
  for (ProjectLists& lists : *projects_) {
    const ProjectInput project = lists.project;
    auto hit = [&](PathKind kind, std::optional<SourceFile> file = std::nullopt) {
      return std::optional<ResolvedPath>(ResolvedPath{std::move(segments), file, kind, project});
    };
    if (!lists.seeds) lists.seeds = project_seeds(db_, project);
    if (std::any_of(lists.seeds->begin(), lists.seeds->end(),
                    [&](const core::SeedInfo& seed) { return parts_equal(seed, segments); })) {
      return hit(PathKind::SeedPath);
    }
    if (!lists.sources) lists.sources = project_sources(db_, project);
    const std::vector<core::SourceInfo>& source_files = *lists.sources;
    if (std::any_of(
            source_files.begin(), source_files.end(),
            [&](const core::SourceInfo& source) { return parts_equal(source, segments); })) {
      return hit(PathKind::SourcePath);
    }
    if (source_files.empty() && segments.size() > 2 && segments.front() == "sources" &&
        resolve_source(db_, project, segments[segments.size() - 2], segments.back())
            ->has_value()) {
      return hit(PathKind::SourcePath);
    }
    if (!lists.index) lists.index = model_path_index(db_, project, workspace_);
    std::optional<SourceFile> found;
    lists.index->visit_candidates(segments, [&](const ModelPathCandidate& candidate) {
      if (satisfied(db_, candidate)) found = candidate.file;
      return found.has_value();
    });
    if (found) return hit(*inc::fetch<ModelFileKindQuery>(db_, *found), *found);
  }
  return std::nullopt;
}

}  // namespace quilm::db
