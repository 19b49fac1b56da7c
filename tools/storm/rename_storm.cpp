#include "storm/rename_storm.hpp"

#include "lspclient/lsp_client.hpp"
#include "lspfw/uri.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

namespace quilm::storm {
namespace {

namespace fs = std::filesystem;
using lspclient::Json;
using lspclient::LspClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string uri_of(const fs::path& path) { return lspfw::path_to_file_uri(path).value_or(""); }
fs::path path_of(const Json& uri) {
  return lspfw::file_uri_to_path(uri.get<std::string>()).value_or(fs::path());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The project's texts are all ASCII, which the client's edits take.
using lspclient::with_text_edits;

std::string reader_text(int reader, int literal, const std::string& model) {
  return "select b.id, b.amount + " + std::to_string(reader * 1000 + literal) +
         " as amount from quilm.models." + model + " b\n";
}

// A typist's text: `keystroke` stands for what was typed last; `stale`, when set, is a model name
// the typist still reads after a rename moved the model away from it.
std::string typist_text(int keystroke, const std::string& stale) {
  std::string text = "select d.id, d.amount + " + std::to_string(keystroke) +
                     " as amount from quilm.models.dim d";
  if (!stale.empty()) text += " join quilm.models." + stale + " s on s.id = d.id";
  return text + "\n";
}

// One line per diagnostic: enough to tell two lists apart in a report.
std::string summary(const Json& diagnostics) {
  std::string out;
  for (const Json& d : diagnostics) {
    if (!out.empty()) out += "; ";
    out += std::to_string(d["range"]["start"]["line"].get<int>()) + ":" +
           std::to_string(d["range"]["start"]["character"].get<int>()) + " " +
           d.value("message", std::string());
  }
  return "[" + out + "]";
}

Json initialize_params(const std::vector<fs::path>& folders) {
  Json listed = Json::array();
  for (const fs::path& folder : folders)
    listed.push_back(Json{{"uri", uri_of(folder)}, {"name", folder.filename().string()}});
  return Json{
      {"processId", nullptr},
      {"workspaceFolders", std::move(listed)},
      {"capabilities",
       {{"workspace",
         {{"workspaceEdit",
           {{"documentChanges", true}, {"resourceOperations", {"create", "rename", "delete"}}}},
          {"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}}}};
}

struct Document {
  std::string text;
  int version = 1;
};

// A file event as an editor's watcher reports it.
enum class FileChange { Created = 1, Changed = 2, Deleted = 3 };
Json file_event(const fs::path& path, FileChange type) {
  return Json{{"uri", uri_of(path)}, {"type", static_cast<int>(type)}};
}

// A server and the editor's side of it: the open documents (saved on every change, as an editor
// saving each edit keeps the disk equal to its buffers) and what the server last published on each
// URI. Every event the editor sends goes through one of the methods below; reading the server's
// output between sends keeps both pipes flowing.
class Editor {
 public:
  Editor(const std::string& binary, std::vector<fs::path> folders)
      : server_(LspClient::spawn(binary)), folders_(std::move(folders)) {}

  bool start() {
    const std::optional<Json> answer = answer_to(
        request("initialize", initialize_params(folders_)), std::chrono::seconds(60));
    if (!answer) return false;
    notify("initialized", Json::object());
    return true;
  }

  // ---- The editor's events ----

  void open(const fs::path& path, std::string text) {
    Document& document = documents_[path];
    document = {std::move(text), next_open_version_++};
    write_file(path, document.text);
    notify("textDocument/didOpen",
           Json{{"textDocument",
                 {{"uri", uri_of(path)}, {"languageId", "sql"}, {"version", document.version},
                  {"text", document.text}}}});
  }

  void change(const fs::path& path, std::string text) {
    Document& document = documents_.at(path);
    document.text = std::move(text);
    ++document.version;
    write_file(path, document.text);
    notify("textDocument/didChange",
           Json{{"textDocument", {{"uri", uri_of(path)}, {"version", document.version}}},
                {"contentChanges", Json::array({Json{{"text", document.text}}})}});
  }

  // A change the user does not save: the disk keeps what it held.
  void change_unsaved(const fs::path& path, std::string text) {
    Document& document = documents_.at(path);
    document.text = std::move(text);
    ++document.version;
    notify("textDocument/didChange",
           Json{{"textDocument", {{"uri", uri_of(path)}, {"version", document.version}}},
                {"contentChanges", Json::array({Json{{"text", document.text}}})}});
  }

  // What the watcher saw change on disk.
  void watched(Json events) {
    if (events.empty()) return;
    notify("workspace/didChangeWatchedFiles", Json{{"changes", std::move(events)}});
  }

  void close(const fs::path& path) {
    documents_.erase(path);
    notify("textDocument/didClose", Json{{"textDocument", {{"uri", uri_of(path)}}}});
  }

  // Applies a workspace edit as an editor does; false when it refused it whole, a version naming
  // another text than its buffer's (or an open document's edit naming none). What it changed on
  // disk outside its buffers is added to `disk` as the watcher's events.
  bool apply(const Json& edit, Json& disk) {
    const Json changes = edit.value("documentChanges", Json::array());
    for (const Json& entry : changes) {
      if (entry.contains("kind")) continue;
      const auto buffer = documents_.find(path_of(entry["textDocument"]["uri"]));
      const Json& version = entry["textDocument"]["version"];
      if (buffer == documents_.end() ? !version.is_null() : version != Json(buffer->second.version))
        return false;
    }
    if (edit.contains("changes")) {
      for (const auto& [uri, edits] : edit["changes"].items())
        if (documents_.contains(path_of(Json(uri)))) return false;
      for (const auto& [uri, edits] : edit["changes"].items()) {
        write_file(path_of(Json(uri)), with_text_edits(read_file(path_of(Json(uri))), edits));
        disk.push_back(file_event(path_of(Json(uri)), FileChange::Changed));
      }
    }
    for (const Json& entry : changes) {
      const std::string kind = entry.value("kind", std::string());
      if (kind.empty()) {
        const fs::path path = path_of(entry["textDocument"]["uri"]);
        if (const auto buffer = documents_.find(path); buffer != documents_.end()) {
          change(path, with_text_edits(buffer->second.text, entry["edits"]));
        } else {
          write_file(path, with_text_edits(read_file(path), entry["edits"]));
          disk.push_back(file_event(path, FileChange::Changed));
        }
      } else if (kind == "rename") {
        const fs::path from = path_of(entry["oldUri"]);
        const fs::path to = path_of(entry["newUri"]);
        fs::rename(from, to);
        disk.push_back(file_event(from, FileChange::Deleted));
        disk.push_back(file_event(to, FileChange::Created));
        // The editor follows its buffer to the new name: closed under the old, opened under
        // the new.
        if (const auto buffer = documents_.find(from); buffer != documents_.end()) {
          std::string text = std::move(buffer->second.text);
          close(from);
          open(to, std::move(text));
        }
      } else if (kind == "create") {
        if (!fs::exists(path_of(entry["uri"]))) {
          write_file(path_of(entry["uri"]), "");
          disk.push_back(file_event(path_of(entry["uri"]), FileChange::Created));
        }
      } else if (kind == "delete") {
        std::error_code ignored;
        if (fs::remove(path_of(entry["uri"]), ignored))
          disk.push_back(file_event(path_of(entry["uri"]), FileChange::Deleted));
      }
    }
    return true;
  }

  // ---- Requests and the server's output ----

  std::int64_t request(const std::string& method, const Json& params) {
    ++sent_;
    return server_.request(method, params);
  }

  // The answer to request `id`, reading (and noting) everything before it; none when the server
  // sent none in time.
  std::optional<Json> answer_to(std::int64_t id, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (const auto found = answers_.find(id); found != answers_.end()) {
        Json answer = std::move(found->second);
        answers_.erase(found);
        return answer;
      }
      std::optional<Json> message = server_.read_message(std::max(left, milliseconds(0)));
      if (!message) return std::nullopt;
      note(*message);
    }
  }

  // Reads for `quiet` after the last message, at most until `deadline`; whether any came.
  bool read_for(milliseconds quiet, Clock::time_point deadline) {
    bool any = false;
    while (Clock::now() < deadline) {
      std::optional<Json> message = server_.read_message(quiet);
      if (!message) break;
      note(*message);
      any = true;
    }
    return any;
  }

  bool published_all(Clock::time_point deadline) {
    for (;;) {
      const bool all = std::all_of(documents_.begin(), documents_.end(), [&](const auto& entry) {
        return published_.contains(uri_of(entry.first));
      });
      if (all) return true;
      if (Clock::now() >= deadline || server_.output_ended()) return false;
      read_for(milliseconds(200), deadline);
    }
  }

  // Ends the server as an editor does; a description of what went wrong, else empty.
  std::string stop() {
    const std::optional<Json> done = answer_to(request("shutdown", nullptr), std::chrono::seconds(60));
    notify("exit", nullptr);
    const std::optional<int> status = server_.close_and_wait(std::chrono::seconds(60));
    if (!done) return "no answer to shutdown";
    if (!status) return "the server did not end";
    if (*status != 0) return "the server ended with status " + std::to_string(*status);
    return {};
  }

  const std::map<fs::path, Document>& documents() const { return documents_; }
  const std::map<std::string, Json>& published() const { return published_; }
  std::size_t sent() const { return sent_; }
  bool ended() const { return server_.output_ended(); }

 private:
  void notify(const std::string& method, const Json& params) {
    ++sent_;
    server_.notify(method, params);
    // What the server wrote meanwhile, so its output never fills while the editor writes.
    while (std::optional<Json> message = server_.read_message(milliseconds(0))) note(*message);
  }

  void note(const Json& message) {
    if (!message.contains("method")) {
      if (message.contains("id") && message["id"].is_number_integer())
        answers_[message["id"].get<std::int64_t>()] = message;
    } else if (message["method"] == "textDocument/publishDiagnostics") {
      published_[message["params"]["uri"].get<std::string>()] = message["params"]["diagnostics"];
    }
  }

  LspClient server_;
  std::vector<fs::path> folders_;
  std::map<fs::path, Document> documents_;
  std::map<std::string, Json> published_;
  std::map<std::int64_t, Json> answers_;  // read before they were asked for
  int next_open_version_ = 1;
  std::size_t sent_ = 0;
};

// The references of a model at its name in a reader's text.
Json references_at(Editor& editor, const fs::path& reader, const std::string& text,
                   milliseconds timeout) {
  const std::size_t at = text.find("quilm.models.") + 14;
  const Json params = {{"textDocument", {{"uri", uri_of(reader)}}},
                       {"position", {{"line", 0}, {"character", at}}},
                       {"context", {{"includeDeclaration", true}}}};
  const std::optional<Json> answer =
      editor.answer_to(editor.request("textDocument/references", params), timeout);
  if (!answer) return Json("no answer");
  Json locations = answer->value("result", Json());
  if (!locations.is_array()) return locations;
  std::vector<std::string> sorted;
  for (const Json& location : locations) sorted.push_back(location.dump());
  std::sort(sorted.begin(), sorted.end());
  return Json(sorted);
}

std::string relative(const fs::path& root, const std::string& uri) {
  return path_of(Json(uri)).lexically_relative(root).string();
}


// The texts a closed model file read by a watcher document takes on disk: its column, none, or
// another type of it.
const char* const kDiskModelTexts[] = {"select 1 as id, 2 as v\n", "select 1 as id\n",
                                       "select 1 as id, 'a' as v\n"};

// A model of the second folder, namesake of one of the first's: with or without the column its
// readers read.
std::string namesake_text(bool extra) {
  return extra ? "select 1 as id, 2.5 as amount, 3 as extra\n" : "select 1 as id, 2.5 as amount\n";
}

}  // namespace

StormReport run_rename_storm(const StormOptions& options) {
  StormReport report;
  const fs::path root = options.second_folder ? options.root / "a" : options.root;
  std::vector<fs::path> folders = {root};
  const fs::path models = root / "src" / "models";
  write_file(root / "quilm.yml", "name: storm\npaths: [src]\ntargets: {}\n");
  std::vector<std::string> names;
  std::vector<fs::path> model_paths;
  for (int k = 0; k < options.models; ++k) {
    names.push_back("m" + std::to_string(k));
    model_paths.push_back(models / (names.back() + ".sql"));
    write_file(model_paths.back(), "select 1 as id, 2.5 as amount\n");
  }
  write_file(models / "dim.sql", "select 1 as id, 2.5 as amount\n");
  std::vector<fs::path> readers;
  for (int i = 0; i < options.readers; ++i) {
    readers.push_back(models / "readers" / ("r" + std::to_string(i) + ".sql"));
    write_file(readers.back(), reader_text(i, 0, names[i % options.models]));
  }
  std::vector<fs::path> typists;
  for (int j = 0; j < options.typists; ++j) {
    typists.push_back(models / "typists" / ("t" + std::to_string(j) + ".sql"));
    write_file(typists.back(), typist_text(0, ""));
  }
  // Closed model files changed on disk, each read by an open watcher document.
  std::vector<fs::path> disk_models;
  std::vector<fs::path> watchers;
  for (int k = 0; options.disk_events && k < options.disk_models; ++k) {
    const std::string name = "x" + std::to_string(k);
    disk_models.push_back(models / (name + ".sql"));
    write_file(disk_models.back(), kDiskModelTexts[0]);
    watchers.push_back(models / "watchers" / ("w" + std::to_string(k) + ".sql"));
    write_file(watchers.back(), "select x.id, x.v from quilm.models." + name + " x\n");
  }
  // The second folder's project: namesakes of the models, closed, and two open readers of each.
  std::vector<fs::path> namesakes;
  std::vector<bool> namesake_extra;
  std::vector<fs::path> second_readers;
  if (options.second_folder) {
    const fs::path second = options.root / "b";
    folders.push_back(second);
    write_file(second / "quilm.yml", "name: second\npaths: [src]\ntargets: {}\n");
    write_file(second / "src" / "models" / "dim.sql", "select 1 as id, 2.5 as amount\n");
    for (int k = 0; k < options.models; ++k) {
      namesakes.push_back(second / "src" / "models" / (names[k] + ".sql"));
      namesake_extra.push_back(true);
      write_file(namesakes.back(), namesake_text(true));
    }
    for (int i = 0; i < 2 * options.models; ++i) {
      second_readers.push_back(second / "src" / "models" / "readers" /
                               ("r" + std::to_string(i) + ".sql"));
      write_file(second_readers.back(), "select b.id, b.extra from quilm.models." +
                                            names[i % options.models] + " b\n");
    }
  }

  const Clock::duration settle = options.settle;
  Editor storm(options.server, folders);
  if (!storm.start()) {
    report.failure = "no answer to initialize";
    return report;
  }
  for (const std::vector<fs::path>* opened : {&model_paths, &readers, &typists, &watchers,
                                              &second_readers}) {
    for (const fs::path& path : *opened) storm.open(path, read_file(path));
  }
  if (!storm.published_all(Clock::now() + settle)) {
    report.failure = "the opened documents were not all published";
    return report;
  }

  std::mt19937 random(options.seed);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<int> keystrokes(typists.size(), 0);
  std::vector<std::string> stale(typists.size());
  std::vector<int> literals(readers.size(), 0);
  const auto type_in_typist = [&](int j) {
    storm.change(typists[j], typist_text(++keystrokes[j], stale[j]));
  };
  // One change outside the editor, of the kind the round's number picks.
  const auto disk_event = [&](int round) {
    ++report.disk_events;
    const fs::path& file = disk_models[pick(static_cast<int>(disk_models.size()))];
    const bool existed = fs::exists(file);
    const FileChange written = existed ? FileChange::Changed : FileChange::Created;
    switch (round % 4) {
      case 0:  // written by another tool
        write_file(file, kDiskModelTexts[pick(3)]);
        storm.watched(Json::array({file_event(file, written)}));
        break;
      case 1:  // deleted, or made again
        if (existed) {
          fs::remove(file);
          storm.watched(Json::array({file_event(file, FileChange::Deleted)}));
        } else {
          write_file(file, kDiskModelTexts[pick(3)]);
          storm.watched(Json::array({file_event(file, written)}));
        }
        break;
      case 2:  // opened, changed and closed without saving
        if (!existed) {
          write_file(file, kDiskModelTexts[0]);
          storm.watched(Json::array({file_event(file, written)}));
        }
        storm.open(file, read_file(file));
        storm.change_unsaved(file, "select 1 as w\n");
        storm.close(file);
        if (!second_readers.empty()) {
          const fs::path& reader = second_readers[pick(static_cast<int>(second_readers.size()))];
          storm.change_unsaved(reader, "select b.id, b.gone from quilm.models.dim b\n");
          storm.close(reader);
          storm.open(reader, read_file(reader));
        }
        break;
      default:  // a namesake in the second folder changes on disk
        if (namesakes.empty()) {
          write_file(file, kDiskModelTexts[pick(3)]);
          storm.watched(Json::array({file_event(file, written)}));
          break;
        }
        const int k = pick(static_cast<int>(namesakes.size()));
        namesake_extra[k] = !namesake_extra[k];
        write_file(namesakes[k], namesake_text(namesake_extra[k]));
        storm.watched(Json::array({file_event(namesakes[k], FileChange::Changed)}));
        break;
    }
  };
  const Clock::time_point started = Clock::now();
  for (int round = 0; round < options.rounds; ++round) {
    const int k = round % options.models;
    const int share = (options.readers - k + options.models - 1) / options.models;
    const int i = k + options.models * pick(std::max(share, 1));
    const fs::path& reader = readers[i];
    const std::string& text = storm.documents().at(reader).text;
    const int character = static_cast<int>(text.find("quilm.models.")) + 14;
    const int asked_at = storm.documents().at(reader).version;
    const std::string new_name = names[k] + "_r" + std::to_string(round);
    const std::int64_t id = storm.request(
        "textDocument/rename",
        Json{{"textDocument", {{"uri", uri_of(reader)}}},
             {"position", {{"line", 0}, {"character", character}}},
             {"newName", new_name}});
    for (int n = 0; n < options.keystrokes && !typists.empty(); ++n)
      type_in_typist(pick(static_cast<int>(typists.size())));
    if (!disk_models.empty()) disk_event(round);
    // Now and then the document the rename was asked in changes before the answer: a longer
    // literal moves the model's name along the line.
    const bool overtaken = pick(3) == 0;
    if (overtaken)
      storm.change(reader, reader_text(i, literals[i] += 7, names[k]));
    const std::optional<Json> answer = storm.answer_to(id, std::chrono::duration_cast<milliseconds>(settle));
    if (!answer) {
      report.failure = "no answer to the rename of round " + std::to_string(round);
      return report;
    }
    if (answer->contains("error") || !(*answer)["result"].is_object()) {
      ++report.renames_failed;
      continue;
    }
    const Json& edit = (*answer)["result"];
    if (overtaken) {
      // Computed on the text the rename came with, or not at all.
      for (const Json& change : edit.value("documentChanges", Json::array())) {
        if (!change.contains("kind") && path_of(change["textDocument"]["uri"]) == reader &&
            change["textDocument"]["version"] != Json(asked_at))
          report.differences.push_back("the rename asked at " + relative(root, uri_of(reader)) +
                                       " version " + std::to_string(asked_at) +
                                       " edits it at version " +
                                       change["textDocument"]["version"].dump());
      }
    }
    Json disk = Json::array();
    if (!storm.apply(edit, disk)) {
      ++report.renames_refused_by_editor;
      continue;
    }
    if (options.disk_events) storm.watched(std::move(disk));
    ++report.renames_applied;
    // A user who missed the rename reads the model by its old name.
    const int j = round % std::max(options.typists, 1);
    if (!typists.empty()) {
      stale[j] = names[k];
      type_in_typist(j);
    }
    names[k] = new_name;
  }
  report.storm_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // A fresh server on the final files, with the same documents open.
  Editor fresh(options.server, folders);
  if (!fresh.start()) {
    report.failure = "the fresh server did not answer initialize";
    return report;
  }
  for (const auto& [path, document] : storm.documents()) fresh.open(path, document.text);
  if (!fresh.published_all(Clock::now() + settle)) {
    report.failure = "the fresh server did not publish every document";
    return report;
  }

  const Clock::time_point settling = Clock::now();
  std::vector<std::string> differences;
  const auto differ = [&] {
    differences.clear();
    for (const auto& [path, document] : storm.documents()) {
      const std::string uri = uri_of(path);
      const auto found = storm.published().find(uri);
      const Json mine = found == storm.published().end() ? Json("nothing") : found->second;
      const Json& theirs = fresh.published().at(uri);
      if (mine != theirs)
        differences.push_back(relative(options.root, uri) + ": " +
                              (mine.is_array() ? summary(mine) : mine.dump()) + ", fresh " +
                              summary(theirs));
    }
    return !differences.empty();
  };
  const Clock::time_point deadline = settling + settle;
  // Settled once every document matches and then nothing more comes for a while.
  while (Clock::now() < deadline && !storm.ended()) {
    if (differ()) {
      storm.read_for(milliseconds(200), deadline);
      continue;
    }
    if (!storm.read_for(milliseconds(500), deadline) && !differ()) break;
  }
  differ();
  report.settle_seconds = std::chrono::duration<double>(Clock::now() - settling).count();
  report.documents = storm.documents().size();
  report.differences.insert(report.differences.end(), differences.begin(), differences.end());

  // Each model's references, asked at a reader of it in each folder (the second folder's name
  // its namesakes).
  std::vector<fs::path> asked_at;
  for (int k = 0; k < options.models && k < options.readers; ++k) asked_at.push_back(readers[k]);
  for (int k = 0; k < options.models && k < static_cast<int>(second_readers.size()); ++k)
    asked_at.push_back(second_readers[k]);
  for (const fs::path& reader : asked_at) {
    const std::string& text = storm.documents().at(reader).text;
    const Json mine = references_at(storm, reader, text, std::chrono::duration_cast<milliseconds>(settle));
    const Json theirs = references_at(fresh, reader, text, std::chrono::duration_cast<milliseconds>(settle));
    ++report.references_compared;
    if (mine != theirs)
      report.differences.push_back("references at " + relative(options.root, uri_of(reader)) +
                                   ": " + mine.dump() + ", fresh " + theirs.dump());
  }
  report.messages_sent = storm.sent();
  for (Editor* editor : {&storm, &fresh}) {
    std::string failure = editor->stop();
    if (!failure.empty() && report.failure.empty())
      report.failure = (editor == &storm ? "storm: " : "fresh: ") + failure;
  }
  return report;
}

}  // namespace quilm::storm
