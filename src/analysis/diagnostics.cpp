#include "analysis/diagnostics.hpp"

#include "checks/checks.hpp"

#include <iterator>
#include <utility>

namespace quilm::analysis {

std::vector<db::Diagnostic> file_diagnostics(const db::Database& snapshot,
                                             const std::filesystem::path& path) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(path);
  if (!file) return {};
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  if (!workspace) return {};
  std::vector<db::Diagnostic> diagnostics = db::check_file_diagnostics(snapshot, *file, *workspace);
  std::vector<db::Diagnostic> type_diagnostics =
      db::check_type_diagnostics(snapshot, *file, *workspace);
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(type_diagnostics.begin()),
                     std::make_move_iterator(type_diagnostics.end()));
  return diagnostics;
}

std::vector<PathDiagnostics> document_diagnostics(
    const db::Database& snapshot, const std::filesystem::path& path,
    const std::optional<std::vector<ModelSegment>>& segments) {
  std::vector<PathDiagnostics> out;
  auto add = [&](const std::filesystem::path& registered, std::uint32_t first_line) {
    std::vector<db::Diagnostic> diagnostics = file_diagnostics(snapshot, registered);
    if (!diagnostics.empty()) out.push_back({registered, first_line, std::move(diagnostics)});
  };
  if (!segments) {
    add(path, 0);
  } else {
    for (const ModelSegment& segment : *segments) add(segment.virtual_path, segment.start_line);
  }
  return out;
}

}  // namespace quilm::analysis
