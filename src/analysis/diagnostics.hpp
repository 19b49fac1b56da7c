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
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quilm::analysis {

// The most diagnostics one publication carries: the first ones of the document, in publication
// order. A generated file can hold millions of errors; no editor shows them, and forming them all
// would cost more than the file itself.
inline constexpr std::size_t kPublishedDiagnosticsLimit = 10'000;

// The diagnostics of one registered path within a document.
struct PathDiagnostics {
  std::filesystem::path path;
  std::vector<typing::Diagnostic> diagnostics;
};

// What the checks accumulated for a document, by identity: the engine gives back the same entries
// until a check that pushed them runs again, so two equal stamps mean equal diagnostics, and
// comparing them forms none. Holds no entry alive.
class DiagnosticsStamp {
 public:
  DiagnosticsStamp() = default;
  explicit DiagnosticsStamp(std::vector<std::weak_ptr<const void>> entries)
      : entries_(std::move(entries)) {}
  // Whether both name the same entries, in order, each still alive.
  bool same_as(const DiagnosticsStamp& other) const;
  std::vector<std::weak_ptr<const void>>& entries() { return entries_; }

 private:
  std::vector<std::weak_ptr<const void>> entries_;
};

struct DocumentDiagnostics {
  std::vector<PathDiagnostics> paths;  // the paths with diagnostics, at most `limit` in all
  std::size_t left_out = 0;            // how many more the document has
  DiagnosticsStamp stamp;              // of all of them, the left-out ones too
};

// What the editor's document `path` shows: its own diagnostics, or, when `segments` is set, those
// of each section in section order; the first `limit` of them.
DocumentDiagnostics document_diagnostics(const db::Database& snapshot,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         std::size_t limit = kPublishedDiagnosticsLimit);

// The stamp `document_diagnostics` gives with them, read alone.
DiagnosticsStamp diagnostics_stamp(const db::Database& snapshot, const std::filesystem::path& path,
                                   const std::optional<std::vector<ModelSegment>>& segments);

// The first check after a load reads some queries of every file of the workspace, each of which
// rests on that file alone: its parse, function signatures and definitions, whether it is a model,
// its model's own columns and the model paths of its FROM items (interned). `warm_up_file` computes
// them for one file (nothing when they are memoised already), so that helpers on other threads can
// take that work off the check; the files of the workspace come in `warm_up_files`, sorted by path
// as the check reads them. `warm_up_workspace` computes what the check reads of the workspace as a
// whole before its first model reference: the index of model names, each project's seeds, source
// files (from the files the project was registered with: nothing here reads the disk) and model
// paths. All may throw inc::Cancelled.
std::vector<db::SourceFile> warm_up_files(const db::Database& snapshot);
// The models the model at `path` reads through the quilm paths of its FROM items, and the models
// those read, each after every model it reads, ending with the model itself. Typed in this order,
// each model finds what it reads memoised, so no evaluation recurses down the chain (a chain of
// 20,000 models would otherwise be as many query levels deep on one stack, and a write would
// unwind them all). Read from what is kept without the trees (path keys, resolved paths) beyond
// each file's parse. Empty for a path without a record, and when models read each other in a
// cycle: the check's own fixpoint types those from where it enters. May throw inc::Cancelled.
std::vector<db::SourceFile> model_chain_order(const db::Database& snapshot,
                                              const std::filesystem::path& path);
// Types one model of that order: its resolved schema, which is what its readers' scopes ask for.
void type_chain_model(const db::Database& snapshot, db::SourceFile file);
// What typing a model reads of its tree: the parse and the scope outline (kept for the recently
// used files), read ahead of the typing on other threads.
void read_chain_model(const db::Database& snapshot, db::SourceFile file);
void warm_up_file(const db::Database& snapshot, db::SourceFile file);
void warm_up_workspace(const db::Database& snapshot);
// Resolves the model paths of the file's FROM items (what model_chain_order reads of each model it
// walks), after warm_up_file: resolving a path reads its target's own queries.
void resolve_file_paths(const db::Database& snapshot, db::SourceFile file);

}  // namespace quilm::analysis
