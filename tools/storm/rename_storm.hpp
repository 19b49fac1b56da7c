// A storm of model renames through the real server, each answer applied as an editor applies it
// while typing goes on, and afterwards every open document compared with a fresh server's started
// on the final files.
//
// The project: `models` models, each read by its share of `readers` readers, a model `dim` that is
// never renamed and `typists` documents reading it; everything is open. A round asks for the rename
// of one model at one of its readers, types on meanwhile (a keystroke in a typist, now and then
// one in the document the rename was asked in, which must then be answered ContentModified or
// with edits labelled with the version before it), and applies the answer as an editor declaring
// `documentChanges` and the create, rename and delete operations applies it, saving what it
// edits: it refuses the whole edit when a version names another text than its buffer's; else
// each text edit of an open document is a `didChange` of its buffer, a closed file is written on
// disk, and the move is made on disk with the old document closed and the new one opened. A
// typist then reads the model under its old name, as a user who missed the rename would.
//
// With `disk_events`, files change outside the editor too, each reported by a watched-file event
// as an editor's watcher reports it: closed model files are written, created and deleted (each read
// by an open document), an opened model is changed and closed without saving, and the files a
// workspace edit changes on disk are reported as changed, created and deleted. With
// `second_folder`, a second workspace folder holds its own project whose models are namesakes of
// the first's, read by its own open readers and changed on disk now and then: no rename may reach
// them, and they must resolve to their own project's models.
//
// Afterwards the storm's server may go on publishing for a while: its documents are compared
// until they all equal the fresh server's, or `settle` passes. The references of each renamed
// model, asked at one of its readers, are compared too.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quilm::storm {

struct StormOptions {
  std::string server;          // the binary of both servers
  std::filesystem::path root;  // an empty scratch directory the project is written in
  int readers = 40;
  int models = 1;
  int typists = 4;
  int rounds = 4;
  // Keystrokes in typists sent after each rename request, before its answer is read.
  int keystrokes = 3;
  unsigned seed = 1;
  bool disk_events = false;
  bool second_folder = false;
  int disk_models = 3;  // closed model files the disk events write, create and delete
  // How long the storm's server may take to settle, and the fresh one to publish.
  std::chrono::milliseconds settle = std::chrono::seconds(60);
};

struct StormReport {
  std::size_t documents = 0;  // open documents compared
  // One line per document whose diagnostics differ (or renamed model whose references differ).
  std::vector<std::string> differences;
  std::size_t references_compared = 0;
  int renames_applied = 0;
  int renames_refused_by_editor = 0;  // a version named another text
  int renames_failed = 0;             // answered with an error (ContentModified among them)
  int disk_events = 0;                // files changed outside the editor, and unsaved closes
  std::size_t messages_sent = 0;
  double storm_seconds = 0;   // from the first rename to the last answer applied
  double settle_seconds = 0;  // then, until the documents matched (or the wait ended)
  // A failure of the protocol itself (an answer missing, the server gone): the storm stopped.
  std::string failure;
};

StormReport run_rename_storm(const StormOptions& options);

}  // namespace quilm::storm
