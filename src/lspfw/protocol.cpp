/*
 * Converts the protocol structures to and from JSON values, and writes the bulkiest answers
 * straight to text. Decoding goes through a family of get overloads, picked by the target's type.
 * required and optional each fetch one member, and expect turns any mismatch into a DecodeError.
 * Errors from nested values are thrown again with the member's name in front, so a failure reads
 * like `member "textDocument": member "uri": expected a string`. Encoding builds Json values and
 * uses put to leave unset optionals out. Location lists and workspace edits are the exception:
 * they are appended to a string piece by piece.
 */
#include "lspfw/protocol.hpp"

#include <charconv>
#include <limits>

namespace quilm::lspfw {
namespace {

// Every decoding failure is reported through this one exception type, so a caller needs a single
// catch for a whole message.
void expect(bool ok, const std::string& what) {
  if (!ok) throw DecodeError(what);
}

// Only a JSON string is accepted; a number or boolean is refused, not converted to text.
void get(const Json& j, std::string& out) {
  expect(j.is_string(), "expected a string");
  out = j.get<std::string>();
}

void get(const Json& j, bool& out) {
  expect(j.is_boolean(), "expected a boolean");
  out = j.get<bool>();
}

// Positive integers read as unsigned, and negatives read as signed and are refused. So 4294967295
// is accepted, while 4294967296, -1 and 3.0 all fail.
void get(const Json& j, std::uint32_t& out) {
  // `-0` reads as a signed zero: still zero.
  const bool zero = j.is_number_integer() && j.get<std::int64_t>() == 0;
  expect(zero || (j.is_number_unsigned() &&
                  j.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()),
         "expected an unsigned 32-bit integer");
  out = zero ? 0 : j.get<std::uint32_t>();
}

// Negative values are checked as signed 64-bit and positive ones as unsigned 64-bit, so a huge
// unsigned value never slips into range through a conversion. -2147483648 passes; 2147483648
// fails.
void get(const Json& j, std::int32_t& out) {
  bool ok =
      j.is_number_integer() && j.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
      (j.is_number_unsigned() ? j.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                              : j.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
  expect(ok, "expected a 32-bit integer");
  out = j.get<std::int32_t>();
}

// Reads a 32-bit integer, then requires it to lie within min..max, both ends included. FileEvent
// uses 1..3, so a type of 4 fails with "value out of range" rather than becoming an enum value
// with no name.
void get(const Json& j, int& out, int min, int max) {
  std::int32_t v = 0;
  get(j, v);
  expect(v >= min && v <= max, "value out of range");
  out = v;
}

// Structured types decode through their own from_json, so nested structures recurse through
// required and optional.
template <class T>
void get(const Json& j, T& out) {
  from_json(j, out);
}

// Each element is decoded in place in a new slot; an error in any element fails the whole array.
template <class T>
void get(const Json& j, std::vector<T>& out) {
  expect(j.is_array(), "expected an array");
  out.clear();
  out.reserve(j.size());
  for (const auto& item : j) get(item, out.emplace_back());
}

// A JSON null means absent: the optional is emptied rather than decoded.
template <class T>
void get(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  get(j, out.emplace());
}

// Missing members and members of the wrong type both fail. The object check comes first, so a
// non-object never reaches find.
template <class T>
void required(const Json& j, const char* key, T& out) {
  expect(j.is_object(), "expected an object");
  auto it = j.find(key);
  expect(it != j.end(), std::string("missing member \"") + key + "\"");
  try {
    get(*it, out);
  } catch (const DecodeError& e) {
    throw DecodeError(std::string("member \"") + key + "\": " + e.what());
  }
}

// An absent member leaves out as it was, so struct defaults survive. A member that is present is
// decoded strictly: null is accepted only where out is an optional, so a null `languageId` fails.
template <class T>
void optional(const Json& j, const char* key, T& out) {
  expect(j.is_object(), "expected an object");
  auto it = j.find(key);
  if (it == j.end()) return;
  try {
    get(*it, out);
  } catch (const DecodeError& e) {
    throw DecodeError(std::string("member \"") + key + "\": " + e.what());
  }
}

// A version that does not read as a 32-bit integer is kept as text instead of failing the
// notification: the text it came with is still the editor's.
void lenient_version(const Json& j, std::int32_t& out, std::optional<std::string>& odd) {
  expect(j.is_object(), "expected an object");
  auto it = j.find("version");
  if (it == j.end()) return;
  try {
    get(*it, out);
  } catch (const DecodeError&) {
    // The version reads as 0, as documented on VersionedTextDocumentIdentifier, and the odd value
    // is kept separately.
    out = 0;
    std::string text = it->dump(-1, ' ', true, Json::error_handler_t::replace);  // ASCII: cut anywhere
    constexpr std::size_t kShown = 40;
    // The kept text is capped at 40 bytes plus "...": for example, a 100-character version string
    // keeps its first 40 bytes. A version sent as the string "2" is kept as `"2"`, quotes
    // included.
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    odd = std::move(text);
  }
}

// Unset optionals are left out entirely rather than written as null.
template <class T>
void put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

}  // namespace

// A method without parameters is encoded as null.
void to_json(Json& j, const NoParams&) { j = nullptr; }
// Accepts any value, so parameters that the editor sends anyway do not fail the message.
void from_json(const Json&, NoParams&) {}

void to_json(Json& j, const Position& v) { j = Json{{"line", v.line}, {"character", v.character}}; }
void from_json(const Json& j, Position& v) {
  required(j, "line", v.line);
  required(j, "character", v.character);
}

void to_json(Json& j, const Range& v) { j = Json{{"start", v.start}, {"end", v.end}}; }
void from_json(const Json& j, Range& v) {
  required(j, "start", v.start);
  required(j, "end", v.end);
}

void to_json(Json& j, const Location& v) { j = Json{{"uri", v.uri}, {"range", v.range}}; }
void from_json(const Json& j, Location& v) {
  required(j, "uri", v.uri);
  required(j, "range", v.range);
}

namespace {

// A uint32 has at most 10 decimal digits, so the 16-byte buffer always holds it.
void append_number(std::string& out, std::uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The member order is fixed: line, then character.
void append_position(std::string& out, const Position& position) {
  out += "{\"line\":";
  append_number(out, position.line);
  out += ",\"character\":";
  append_number(out, position.character);
  out += '}';
}

}  // namespace

void append_serialised(std::string& out, const Range& range) {
  out += "{\"start\":";
  append_position(out, range.start);
  out += ",\"end\":";
  append_position(out, range.end);
  out += '}';
}

// Escaping goes through dump_json, so strings written here match those written by the generic
// encoder.
void append_serialised(std::string& out, const std::string& text) { out += dump_json(Json(text)); }

std::string serialised_locations(const std::vector<FileRanges>& runs) {
  // A capacity estimate, not an exact size: 2 bytes for the brackets, plus, for each range, the
  // URI and about 90 bytes of keys and numbers. Escaping can make the URI longer, and the string
  // then grows as usual.
  std::size_t size = 2;
  for (const FileRanges& run : runs) size += run.ranges.size() * (run.uri.size() + 90);
  std::string out = "[";
  out.reserve(size);
  // Runs are flattened into one array, so commas are tracked across runs. A run with no ranges
  // writes nothing, and no runs at all gives "[]".
  bool first = true;
  for (const FileRanges& run : runs) {
    // Escaped once for the run, as the generic writer would escape it.
    const std::string uri = dump_json(Json(run.uri));
    for (const Range& range : run.ranges) {
      if (!first) out += ',';
      first = false;
      out += "{\"uri\":";
      out += uri;
      out += ",\"range\":";
      append_serialised(out, range);
      out += '}';
    }
  }
  out += ']';
  return out;
}

void to_json(Json& j, const TextDocumentIdentifier& v) { j = Json{{"uri", v.uri}}; }
void from_json(const Json& j, TextDocumentIdentifier& v) { required(j, "uri", v.uri); }

void to_json(Json& j, const VersionedTextDocumentIdentifier& v) {
  j = Json{{"uri", v.uri}, {"version", v.version}};
}
// The uri must be present. A missing version leaves 0 and sets no odd_version.
void from_json(const Json& j, VersionedTextDocumentIdentifier& v) {
  required(j, "uri", v.uri);
  lenient_version(j, v.version, v.odd_version);
}

void to_json(Json& j, const TextDocumentItem& v) {
  j = Json{{"uri", v.uri}, {"languageId", v.language_id}, {"version", v.version}, {"text", v.text}};
}
// languageId may be absent, leaving an empty string. text is required because the document's
// contents come only from it.
void from_json(const Json& j, TextDocumentItem& v) {
  required(j, "uri", v.uri);
  optional(j, "languageId", v.language_id);
  lenient_version(j, v.version, v.odd_version);
  required(j, "text", v.text);
}

void to_json(Json& j, const TextDocumentPositionParams& v) {
  j = Json{{"textDocument", v.text_document}, {"position", v.position}};
}
void from_json(const Json& j, TextDocumentPositionParams& v) {
  required(j, "textDocument", v.text_document);
  required(j, "position", v.position);
}

void to_json(Json& j, const WorkspaceFolder& v) { j = Json{{"uri", v.uri}, {"name", v.name}}; }
void from_json(const Json& j, WorkspaceFolder& v) {
  required(j, "uri", v.uri);
  optional(j, "name", v.name);
}

void to_json(Json& j, const InitializeParams& v) {
  // Always an object, even when no member is set, so the result reads as an empty params object
  // rather than null.
  j = Json::object();
  put(j, "workspaceFolders", v.workspace_folders);
}
void from_json(const Json& j, InitializeParams& v) {
  optional(j, "workspaceFolders", v.workspace_folders);
}

void to_json(Json& j, const CompletionOptions& v) {
  j = Json{{"triggerCharacters", v.trigger_characters}};
}
void from_json(const Json& j, CompletionOptions& v) {
  optional(j, "triggerCharacters", v.trigger_characters);
}

void to_json(Json& j, const RenameOptions& v) { j = Json{{"prepareProvider", v.prepare_provider}}; }
void from_json(const Json& j, RenameOptions& v) {
  optional(j, "prepareProvider", v.prepare_provider);
}

void to_json(Json& j, const ServerCapabilities& v) {
  j = Json::object();
  put(j, "textDocumentSync", v.text_document_sync);
  put(j, "hoverProvider", v.hover_provider);
  put(j, "completionProvider", v.completion_provider);
  put(j, "definitionProvider", v.definition_provider);
  put(j, "referencesProvider", v.references_provider);
  put(j, "codeActionProvider", v.code_action_provider);
  put(j, "renameProvider", v.rename_provider);
}
void from_json(const Json& j, ServerCapabilities& v) {
  optional(j, "textDocumentSync", v.text_document_sync);
  optional(j, "hoverProvider", v.hover_provider);
  optional(j, "completionProvider", v.completion_provider);
  optional(j, "definitionProvider", v.definition_provider);
  optional(j, "referencesProvider", v.references_provider);
  optional(j, "codeActionProvider", v.code_action_provider);
  optional(j, "renameProvider", v.rename_provider);
}

void to_json(Json& j, const InitializeResult& v) { j = Json{{"capabilities", v.capabilities}}; }
void from_json(const Json& j, InitializeResult& v) { required(j, "capabilities", v.capabilities); }

void to_json(Json& j, const DidOpenTextDocumentParams& v) {
  j = Json{{"textDocument", v.text_document}};
}
void from_json(const Json& j, DidOpenTextDocumentParams& v) {
  required(j, "textDocument", v.text_document);
}

void to_json(Json& j, const DidCloseTextDocumentParams& v) {
  j = Json{{"textDocument", v.text_document}};
}
void from_json(const Json& j, DidCloseTextDocumentParams& v) {
  required(j, "textDocument", v.text_document);
}

void to_json(Json& j, const TextDocumentContentChangeEvent& v) {
  j = Json::object();
  put(j, "range", v.range);
  j["text"] = v.text;
}
void from_json(const Json& j, TextDocumentContentChangeEvent& v) {
  optional(j, "range", v.range);
  required(j, "text", v.text);
}

void to_json(Json& j, const DidChangeTextDocumentParams& v) {
  j = Json{{"textDocument", v.text_document}, {"contentChanges", v.content_changes}};
}
void from_json(const Json& j, DidChangeTextDocumentParams& v) {
  required(j, "textDocument", v.text_document);
  required(j, "contentChanges", v.content_changes);
}

void to_json(Json& j, const FileEvent& v) {
  j = Json{{"uri", v.uri}, {"type", static_cast<int>(v.type)}};
}
void from_json(const Json& j, FileEvent& v) {
  required(j, "uri", v.uri);
  int type = 0;
  // Checking for the member before indexing matters, because indexing a const Json with a missing
  // key is not a lookup that fails safely. The earlier required call on "uri" has already made
  // sure j is an object.
  expect(j.contains("type"), "missing member \"type\"");
  get(j["type"], type, 1, 3);
  // The cast is safe for naming because get has limited the value to 1..3, the values
  // FileChangeType names.
  v.type = static_cast<FileChangeType>(type);
}

void to_json(Json& j, const DidChangeWatchedFilesParams& v) { j = Json{{"changes", v.changes}}; }
void from_json(const Json& j, DidChangeWatchedFilesParams& v) { required(j, "changes", v.changes); }

void to_json(Json& j, const ReferenceParams& v) {
  j = Json{{"textDocument", v.text_document},
           {"position", v.position},
           {"context", Json{{"includeDeclaration", v.include_declaration}}}};
}
void from_json(const Json& j, ReferenceParams& v) {
  required(j, "textDocument", v.text_document);
  required(j, "position", v.position);
  // A missing or non-object context is not an error: include_declaration stays false.
  if (auto it = j.find("context"); it != j.end() && it->is_object()) {
    optional(*it, "includeDeclaration", v.include_declaration);
  }
}

void to_json(Json& j, const RenameParams& v) {
  j = Json{{"textDocument", v.text_document}, {"position", v.position}, {"newName", v.new_name}};
}
void from_json(const Json& j, RenameParams& v) {
  required(j, "textDocument", v.text_document);
  required(j, "position", v.position);
  required(j, "newName", v.new_name);
}

void to_json(Json& j, const DiagnosticRelatedInformation& v) {
  j = Json{{"location", v.location}, {"message", v.message}};
}
void from_json(const Json& j, DiagnosticRelatedInformation& v) {
  required(j, "location", v.location);
  required(j, "message", v.message);
}

void to_json(Json& j, const Diagnostic& v) {
  j = Json{{"range", v.range}};
  put(j, "severity", v.severity);
  put(j, "code", v.code);
  put(j, "source", v.source);
  j["message"] = v.message;
  put(j, "relatedInformation", v.related_information);
  put(j, "data", v.data);
}
void from_json(const Json& j, Diagnostic& v) {
  required(j, "range", v.range);
  // Severity must lie in 1..4 when present. Absent or null leaves it unset.
  if (auto it = j.find("severity"); it != j.end() && !it->is_null())
    get(*it, v.severity.emplace(), 1, 4);
  // Editors may send numeric codes back; they are kept as their decimal text.
  if (auto it = j.find("code"); it != j.end() && !it->is_null()) {
    // An integer code is kept as its decimal text, so 42 becomes "42". Any other non-string value,
    // such as 1.5, fails as "expected a string".
    if (it->is_number_integer()) {
      v.code = it->dump();
    } else {
      get(*it, v.code.emplace());
    }
  }
  optional(j, "source", v.source);
  required(j, "message", v.message);
  optional(j, "relatedInformation", v.related_information);
  // data is kept as sent, even when it is null, so to_json writes it back as it came.
  if (auto it = j.find("data"); it != j.end()) v.data = *it;
}

void to_json(Json& j, const CodeActionContext& v) {
  j = Json{{"diagnostics", v.diagnostics}};
  put(j, "only", v.only);
}
void from_json(const Json& j, CodeActionContext& v) {
  required(j, "diagnostics", v.diagnostics);
  optional(j, "only", v.only);
}

void to_json(Json& j, const CodeActionParams& v) {
  j = Json{{"textDocument", v.text_document}, {"range", v.range}, {"context", v.context}};
}
void from_json(const Json& j, CodeActionParams& v) {
  required(j, "textDocument", v.text_document);
  required(j, "range", v.range);
  required(j, "context", v.context);
}

void to_json(Json& j, const PublishDiagnosticsParams& v) {
  j = Json{{"uri", v.uri}, {"diagnostics", v.diagnostics}};
  put(j, "version", v.version);
}
void from_json(const Json& j, PublishDiagnosticsParams& v) {
  required(j, "uri", v.uri);
  required(j, "diagnostics", v.diagnostics);
  optional(j, "version", v.version);
}

void to_json(Json& j, const LogMessageParams& v) {
  j = Json{{"type", static_cast<int>(v.type)}, {"message", v.message}};
}
void from_json(const Json& j, LogMessageParams& v) {
  int type = 0;
  // type is read before message, so the object check that required would otherwise make is done
  // here, before indexing.
  expect(j.is_object() && j.contains("type"), "missing member \"type\"");
  get(j["type"], type, 1, 4);
  v.type = static_cast<MessageType>(type);
  required(j, "message", v.message);
}

void to_json(Json& j, const Registration& v) {
  j = Json{{"id", v.id}, {"method", v.method}};
  put(j, "registerOptions", v.register_options);
}
void from_json(const Json& j, Registration& v) {
  required(j, "id", v.id);
  required(j, "method", v.method);
  // The options are kept as raw JSON of any shape.
  if (auto it = j.find("registerOptions"); it != j.end()) v.register_options = *it;
}

void to_json(Json& j, const RegistrationParams& v) { j = Json{{"registrations", v.registrations}}; }
void from_json(const Json& j, RegistrationParams& v) {
  required(j, "registrations", v.registrations);
}

namespace {

// The edits as the items of a JSON array, comma-separated. A rename writes one name many times:
// it is escaped once.
void append_text_edits(std::string& out, const std::vector<TextEdit>& edits) {
  // Caches the escaped form of the last new text. An edit whose text equals the previous edit's
  // reuses it: three edits that all insert "foo" escape "foo" once, while "a", "b", "a" escapes
  // three times. The pointer stays valid because edits is not changed during the loop.
  const std::string* escaped_text = nullptr;
  std::string escaped;
  bool first = true;
  for (const TextEdit& edit : edits) {
    if (!first) out += ',';
    first = false;
    out += "{\"range\":";
    append_serialised(out, edit.range);
    out += ",\"newText\":";
    if (!escaped_text || *escaped_text != edit.new_text) {
      escaped_text = &edit.new_text;
      escaped.clear();
      append_serialised(escaped, edit.new_text);
    }
    out += escaped;
    out += '}';
  }
}

void append_change(std::string& out, const TextDocumentEdit& change) {
  out += "{\"textDocument\":{\"uri\":";
  append_serialised(out, change.text_document.uri);
  out += ",\"version\":";
  // A document without a version is written with a literal null, matching
  // OptionalVersionedTextDocumentIdentifier.
  out += change.text_document.version ? std::to_string(*change.text_document.version) : "null";
  out += "},\"edits\":[";
  append_text_edits(out, change.edits);
  out += "]}";
}

void append_change(std::string& out, const CreateFile& change) {
  out += "{\"kind\":\"create\",\"uri\":";
  append_serialised(out, change.uri);
  out += '}';
}

void append_change(std::string& out, const RenameFile& change) {
  out += "{\"kind\":\"rename\",\"oldUri\":";
  append_serialised(out, change.old_uri);
  out += ",\"newUri\":";
  append_serialised(out, change.new_uri);
  out += '}';
}

}  // namespace

void append_serialised(std::string& out, const WorkspaceEdit& edit) {
  // When document_changes is set, only that shape is written and changes is ignored; an empty list
  // gives {"documentChanges":[]}.
  if (edit.document_changes) {
    out += "{\"documentChanges\":[";
    bool first = true;
    for (const DocumentChange& change : *edit.document_changes) {
      if (!first) out += ',';
      first = false;
      // The visit picks the append_change overload for the kind of change held: a text edit, a
      // file creation or a rename.
      std::visit([&out](const auto& c) { append_change(out, c); }, change);
    }
    out += "]}";
    return;
  }
  out += "{\"changes\":{";
  bool first = true;
  // Entries are written in vector order, each URI becoming an object key, escaped like any other
  // string.
  for (const auto& [uri, edits] : edit.changes) {
    if (!first) out += ',';
    first = false;
    append_serialised(out, uri);
    out += ":[";
    append_text_edits(out, edits);
    out += ']';
  }
  out += "}}";
}

void to_json(Json& j, const MarkupContent& v) { j = Json{{"kind", v.kind}, {"value", v.value}}; }
void from_json(const Json& j, MarkupContent& v) {
  required(j, "kind", v.kind);
  required(j, "value", v.value);
}

void to_json(Json& j, const Hover& v) {
  j = Json{{"contents", v.contents}};
  put(j, "range", v.range);
}
void from_json(const Json& j, Hover& v) {
  required(j, "contents", v.contents);
  optional(j, "range", v.range);
}

}  // namespace quilm::lspfw
