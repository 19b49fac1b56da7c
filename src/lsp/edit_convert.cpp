#include "lsp/edit_convert.hpp"

#include "lspfw/protocol.hpp"
#include "lspfw/uri.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;
using lspfw::Json;

Json position_json(const LineCol& position) {
  return Json{{"line", position.line}, {"character", position.character}};
}

// Whether the text's lines end in "\r\n", judged by its first line ending.
bool ends_lines_with_crlf(std::string_view text) {
  const std::size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r';
}

// Every "\n" not already preceded by "\r" written as "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

lspfw::Range protocol_range(const LineColRange& r) {
  return {{r.start.line, r.start.character}, {r.end.line, r.end.character}};
}

// One index per text the edits count over, however many edits and groups share it: each code
// action of a request over a whole model carries the model's text.
class LineIndexes {
 public:
  const LineIndex* of(const std::shared_ptr<const std::string>& text) {
    if (!text) return nullptr;
    // The index holds the text, so its address stays a key for as long as the map lives.
    return &indexes_.try_emplace(text.get(), text).first->second;
  }

 private:
  std::map<const std::string*, LineIndex> indexes_;
};

// The group's edits as the items of a JSON array, comma-separated, written as text: a rename
// gives tens of thousands of edits.
std::string text_edit_items(const features::FileEdits& group, PositionEncoding encoding,
                            LineIndexes& indexes) {
  const LineIndex* lines = indexes.of(group.counted_text);
  // Inserted lines end as the file's own do, so a CRLF file gets no mixed endings.
  const bool crlf = group.counted_text && ends_lines_with_crlf(*group.counted_text);
  std::string out;
  // A rename writes one name many times: it is escaped once.
  const std::string* escaped_text = nullptr;
  std::string escaped;
  for (const features::TextEdit& edit : group.edits) {
    const LineColRange range =
        lines ? to_protocol(edit.range, *lines, group.first_line, encoding) : edit.range;
    if (!out.empty()) out += ',';
    out += "{\"range\":";
    lspfw::append_serialised(out, protocol_range(range));
    out += ",\"newText\":";
    if (!escaped_text || *escaped_text != edit.new_text) {
      escaped_text = &edit.new_text;
      escaped.clear();
      lspfw::append_serialised(escaped, crlf ? with_crlf(edit.new_text) : edit.new_text);
    }
    out += escaped;
    out += '}';
  }
  return out;
}

std::optional<std::string> serialised_uri(const fs::path& path) {
  std::optional<std::string> uri = lspfw::path_to_file_uri(path);
  if (!uri) return std::nullopt;
  std::string out;
  lspfw::append_serialised(out, *uri);
  return out;
}

// `"version":N` of a document the editor has open, else `"version":null`.
std::string version_member(const DocumentVersions& versions, const fs::path& path) {
  const auto found = versions.find(path);
  return found == versions.end() ? ",\"version\":null"
                                 : ",\"version\":" + std::to_string(found->second);
}

std::optional<std::string> serialised_edit(const features::WorkspaceEdit& edit,
                                           PositionEncoding encoding, LineIndexes& indexes,
                                           const DocumentVersions& versions) {
  if (edit.shape == features::WorkspaceEdit::Shape::Changes) {
    // Groups of one file share its list, placed where the file is first named.
    struct List {
      std::string uri;
      std::string items;
      const fs::path* path;
    };
    std::vector<List> lists;
    std::map<std::string, std::size_t, std::less<>> list_of;
    bool any_open = false;
    for (const features::FileOperation& operation : edit.operations) {
      const auto* group = std::get_if<features::FileEdits>(&operation);
      if (!group) return std::nullopt;  // a file operation needs the other shape
      std::optional<std::string> uri = serialised_uri(group->path);
      if (!uri) return std::nullopt;
      any_open = any_open || versions.contains(group->path);
      std::string items = text_edit_items(*group, encoding, indexes);
      auto [at, added] = list_of.try_emplace(*uri, lists.size());
      if (added) {
        lists.push_back(List{std::move(*uri), std::move(items), &group->path});
        continue;
      }
      std::string& list = lists[at->second].items;
      if (!list.empty() && !items.empty()) list += ',';
      list += items;
    }
    // An edit of an open document names the version it was computed on, so the editor refuses it
    // once the text has moved on; only the other shape carries versions.
    std::string out = any_open ? "{\"documentChanges\":[" : "{\"changes\":{";
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (i > 0) out += ',';
      if (any_open) {
        out += "{\"textDocument\":{\"uri\":" + lists[i].uri +
               version_member(versions, *lists[i].path) + "},\"edits\":[";
      } else {
        out += lists[i].uri;
        out += ":[";
      }
      out += lists[i].items;
      out += any_open ? "]}" : "]";
    }
    out += any_open ? "]}" : "}}";
    return out;
  }
  // The groups of one file between two file operations share one list, placed where the file is
  // first named: every group counts over the text before the whole edit, while the editor applies
  // a later list of the same file to the text the earlier one left (sections of one host file).
  struct Entry {
    std::string head;  // the whole entry of a file operation
    std::string items;
    bool edits = false;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::size_t, std::less<>> list_of;
  for (const features::FileOperation& operation : edit.operations) {
    if (const auto* group = std::get_if<features::FileEdits>(&operation)) {
      std::optional<std::string> uri = serialised_uri(group->path);
      if (!uri) return std::nullopt;
      std::string items = text_edit_items(*group, encoding, indexes);
      auto [at, added] = list_of.try_emplace(*uri, entries.size());
      if (added) {
        entries.push_back({"{\"textDocument\":{\"uri\":" + *uri +
                               version_member(versions, group->path) + "},\"edits\":[",
                           std::move(items), true});
        continue;
      }
      std::string& list = entries[at->second].items;
      if (!list.empty() && !items.empty()) list += ',';
      list += items;
      continue;
    }
    list_of.clear();
    if (const auto* create = std::get_if<features::CreateFile>(&operation)) {
      std::optional<std::string> uri = serialised_uri(create->path);
      if (!uri) return std::nullopt;
      entries.push_back({"{\"kind\":\"create\",\"uri\":" + *uri + '}', {}, false});
    } else {
      const auto& rename = std::get<features::RenameFile>(operation);
      std::optional<std::string> old_uri = serialised_uri(rename.old_path);
      std::optional<std::string> new_uri = serialised_uri(rename.new_path);
      if (!old_uri || !new_uri) return std::nullopt;
      entries.push_back({"{\"kind\":\"rename\",\"oldUri\":" + *old_uri +
                             ",\"newUri\":" + *new_uri + '}',
                         {}, false});
    }
  }
  std::string out = "{\"documentChanges\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += entries[i].head;
    if (entries[i].edits) out += entries[i].items + "]}";
  }
  out += "]}";
  return out;
}

std::optional<Json> edit_json(const features::WorkspaceEdit& edit, PositionEncoding encoding,
                              LineIndexes& indexes, const DocumentVersions& versions) {
  std::optional<std::string> text = serialised_edit(edit, encoding, indexes, versions);
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

}  // namespace

Json to_protocol_range(const LineColRange& range) {
  return Json{{"start", position_json(range.start)}, {"end", position_json(range.end)}};
}

std::optional<std::string> serialised_workspace_edit(const features::WorkspaceEdit& edit,
                                                     PositionEncoding encoding,
                                                     const DocumentVersions& versions) {
  LineIndexes indexes;
  return serialised_edit(edit, encoding, indexes, versions);
}

std::optional<Json> workspace_edit_json(const features::WorkspaceEdit& edit,
                                        PositionEncoding encoding,
                                        const DocumentVersions& versions) {
  LineIndexes indexes;
  return edit_json(edit, encoding, indexes, versions);
}

Json code_actions_json(const std::vector<features::CodeAction>& actions, PositionEncoding encoding,
                       const DocumentVersions& versions) {
  // Written as text straight away: an answer over a whole model holds tens of thousands of
  // actions, and a tree of them costs many times the text.
  LineIndexes indexes;
  std::string list;
  for (const features::CodeAction& action : actions) {
    std::optional<std::string> edit = serialised_edit(action.edit, encoding, indexes, versions);
    if (!edit) continue;
    list += list.empty() ? "[{\"title\":" : ",{\"title\":";
    lspfw::append_serialised(list, action.title);
    list += ",\"kind\":";
    lspfw::append_serialised(list, action.kind);
    list += ",\"edit\":";
    list += *edit;
    list += '}';
  }
  if (list.empty()) return Json(nullptr);
  list += ']';
  return lspfw::serialised_json(std::move(list));
}

}  // namespace quilm::lsp
