// The diagnostics of a document as the checks found them, in the system's own positions: lines
// and characters counted in Unicode scalar values over the text of the registered path they belong
// to. A multi-model file's diagnostics come per section, with the host line the section starts on.
// Pure functions over a database snapshot; a query may throw inc::Cancelled when an input changes
// on another thread.
#pragma once

#include "analysis/documents.hpp"
#include "db/database.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace quilm::analysis {

// The most diagnostics one publication carries: the first ones of the document, in publication
// order. A generated file can hold millions of errors; no editor shows them, and forming them all
// would cost more than the file itself.
inline constexpr std::size_t kPublishedDiagnosticsLimit = 10'000;

// The diagnostics of one registered path (a file's own or a section's virtual path): what
// `check_file_diagnostics` and then `check_type_diagnostics` accumulated. Empty when the path has
// no record or no workspace has been set.
std::vector<db::Diagnostic> file_diagnostics(const db::Database& snapshot,
                                             const std::filesystem::path& path);

// The same, appended to `out` while it holds fewer than `limit`; gives how many were left out.
// Diagnostics beyond the limit are counted, never formed.
std::size_t append_file_diagnostics(const db::Database& snapshot, const std::filesystem::path& path,
                                    std::vector<db::Diagnostic>& out, std::size_t limit);

// The diagnostics of one registered path within a document.
struct PathDiagnostics {
  std::filesystem::path path;
  std::uint32_t first_line = 0;  // the document line the path's text begins on
  std::vector<db::Diagnostic> diagnostics;
};

struct DocumentDiagnostics {
  std::vector<PathDiagnostics> paths;  // the paths with diagnostics, at most `limit` in all
  std::size_t left_out = 0;            // how many more the document has
};

// What the editor's document `path` shows: its own diagnostics, or, when `segments` is set, those
// of each section in section order; the first `limit` of them.
DocumentDiagnostics document_diagnostics(const db::Database& snapshot,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         std::size_t limit = kPublishedDiagnosticsLimit);

// The first check after a load reads some queries of every file of the workspace, each of which
// rests on that file alone: its parse, function signatures and definitions, whether it is a model,
// its model's own columns and what its relation scope reads of its tree. `warm_up_file` computes
// them for one file (nothing when they are memoised already), so that helpers on other threads can
// take that work off the check; the files of the workspace come in `warm_up_files`, sorted by path
// as the check reads them. `warm_up_workspace` computes what the check reads of the workspace as a
// whole before its first model reference: the index of model names, each project's seeds, source
// files (one walk of its scan paths on disk) and model paths. All may throw inc::Cancelled.
std::vector<db::SourceFile> warm_up_files(const db::Database& snapshot);
// The typed schema of the model at `path` (nothing for a path without a record): for a model at
// the end of a chain of models, the typing of the chain, one model after another, which the check
// would otherwise start only once it has read every file. May throw inc::Cancelled.
void warm_up_model_chain(const db::Database& snapshot, const std::filesystem::path& path);
void warm_up_file(const db::Database& snapshot, db::SourceFile file);
void warm_up_workspace(const db::Database& snapshot);

}  // namespace quilm::analysis
