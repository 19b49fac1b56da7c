// Typed protocol structures with their JSON forms: the parameters and results the server reads and
// writes. Decoding reads the members the server uses (and checks the types of optional ones it
// reads); members it does not use are ignored.
#pragma once

#include "lspfw/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::lspfw {

// Parameters of a method that takes none; anything the editor sends is accepted.
struct NoParams {};

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Location {
  std::string uri;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

// Locations in runs that name one file each: a long list of locations holds each URI once.
struct FileRanges {
  std::string uri;
  std::vector<Range> ranges;
};

// The Location array the runs stand for, in order, as text (the bytes dump_json writes for it),
// written without building a JSON value per location.
std::string serialised_locations(const std::vector<FileRanges>& runs);

// Append a value as dump_json writes it, for answers written as text.
void append_serialised(std::string& out, const Range& range);
void append_serialised(std::string& out, const std::string& text);

struct TextDocumentIdentifier {
  std::string uri;
};

// A document's version that is no 32-bit integer (`2.0`, `"2"`, `null`, 2^31) does not cost the
// text it came with: the version reads as 0 and `odd_version` holds it as sent (shortened), for
// the handler to log.
struct VersionedTextDocumentIdentifier {
  std::string uri;
  std::int32_t version = 0;
  std::optional<std::string> odd_version = std::nullopt;
};

struct TextDocumentItem {
  std::string uri;
  std::string language_id;
  std::int32_t version = 0;
  std::string text;
  std::optional<std::string> odd_version = std::nullopt;
};

struct TextDocumentPositionParams {
  TextDocumentIdentifier text_document;
  Position position;
};

struct WorkspaceFolder {
  std::string uri;
  std::string name;
};

// What a client applies of a workspace edit (`workspace.workspaceEdit` of its capabilities): the
// `documentChanges` shape, declared or implied by any resource operation it lists, and the file
// operations it carries out. Nothing declared: text edits in the `changes` shape only.
struct WorkspaceEditSupport {
  bool document_changes = false;
  bool create_files = false;
  bool rename_files = false;
  // A client that applies all of it.
  static constexpr WorkspaceEditSupport full() { return {true, true, true}; }
  friend bool operator==(const WorkspaceEditSupport&, const WorkspaceEditSupport&) = default;
};

struct InitializeParams {
  std::optional<std::vector<WorkspaceFolder>> workspace_folders;  // absent or null: none
};

struct CompletionOptions {
  std::vector<std::string> trigger_characters;
};

struct RenameOptions {
  bool prepare_provider = false;
};

// The capabilities a server announces; absent members are not written. Members are written in
// declaration order.
struct ServerCapabilities {
  std::optional<int> text_document_sync;
  std::optional<bool> hover_provider;
  std::optional<CompletionOptions> completion_provider;
  std::optional<bool> definition_provider;
  std::optional<bool> references_provider;
  std::optional<bool> code_action_provider;
  std::optional<RenameOptions> rename_provider;
};

struct InitializeResult {
  ServerCapabilities capabilities;
};

struct DidOpenTextDocumentParams {
  TextDocumentItem text_document;
};

struct DidCloseTextDocumentParams {
  TextDocumentIdentifier text_document;
};

struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  std::string text;
};

struct DidChangeTextDocumentParams {
  VersionedTextDocumentIdentifier text_document;
  std::vector<TextDocumentContentChangeEvent> content_changes;
};

enum class FileChangeType { Created = 1, Changed = 2, Deleted = 3 };

struct FileEvent {
  std::string uri;
  FileChangeType type = FileChangeType::Changed;
};

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
};

struct ReferenceParams {
  TextDocumentIdentifier text_document;
  Position position;
  bool include_declaration = false;
};

struct RenameParams {
  TextDocumentIdentifier text_document;
  Position position;
  std::string new_name;
};

struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
};

struct Diagnostic {
  Range range;
  std::optional<int> severity;
  std::optional<std::string> code;
  std::optional<std::string> source;
  std::string message;
  std::optional<std::vector<DiagnosticRelatedInformation>> related_information;
  std::optional<Json> data;
};

struct CodeActionContext {
  std::vector<Diagnostic> diagnostics;
  std::optional<std::vector<std::string>> only;
};

struct CodeActionParams {
  TextDocumentIdentifier text_document;
  Range range;
  CodeActionContext context;
};

struct PublishDiagnosticsParams {
  std::string uri;
  std::vector<Diagnostic> diagnostics;
  std::optional<std::int32_t> version;
};

enum class MessageType { Error = 1, Warning = 2, Info = 3, Log = 4 };

struct LogMessageParams {
  MessageType type = MessageType::Log;
  std::string message;
};
using ShowMessageParams = LogMessageParams;

struct Registration {
  std::string id;
  std::string method;
  std::optional<Json> register_options;
};

struct RegistrationParams {
  std::vector<Registration> registrations;
};

struct TextEdit {
  Range range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// A document named with the version of its text that edits were computed on; none (sent as null)
// for a file the editor does not have open.
struct OptionalVersionedTextDocumentIdentifier {
  std::string uri;
  std::optional<std::int32_t> version;
  friend bool operator==(const OptionalVersionedTextDocumentIdentifier&,
                         const OptionalVersionedTextDocumentIdentifier&) = default;
};

struct TextDocumentEdit {
  OptionalVersionedTextDocumentIdentifier text_document;
  std::vector<TextEdit> edits;
  friend bool operator==(const TextDocumentEdit&, const TextDocumentEdit&) = default;
};

struct CreateFile {
  std::string uri;
  friend bool operator==(const CreateFile&, const CreateFile&) = default;
};

struct RenameFile {
  std::string old_uri;
  std::string new_uri;
  friend bool operator==(const RenameFile&, const RenameFile&) = default;
};

using DocumentChange = std::variant<TextDocumentEdit, CreateFile, RenameFile>;

// A workspace edit in one of its two shapes: `documentChanges` (applied in order) when
// `document_changes` is set, else `changes` (text edits by document URI, written in the order the
// documents come first).
struct WorkspaceEdit {
  std::vector<std::pair<std::string, std::vector<TextEdit>>> changes;
  std::optional<std::vector<DocumentChange>> document_changes;
  friend bool operator==(const WorkspaceEdit&, const WorkspaceEdit&) = default;
};

// Appends the edit as dump_json would write it, without a JSON value per edit: a rename gives
// tens of thousands of them.
void append_serialised(std::string& out, const WorkspaceEdit& edit);

struct MarkupContent {
  std::string kind = "markdown";
  std::string value;
};

struct Hover {
  MarkupContent contents;
  std::optional<Range> range;
};

#define QUILM_LSPFW_JSON(T)                 \
  void to_json(Json& json, const T& value); \
  void from_json(const Json& json, T& value);

QUILM_LSPFW_JSON(NoParams)
QUILM_LSPFW_JSON(Position)
QUILM_LSPFW_JSON(Range)
QUILM_LSPFW_JSON(Location)
QUILM_LSPFW_JSON(TextDocumentIdentifier)
QUILM_LSPFW_JSON(VersionedTextDocumentIdentifier)
QUILM_LSPFW_JSON(TextDocumentItem)
QUILM_LSPFW_JSON(TextDocumentPositionParams)
QUILM_LSPFW_JSON(WorkspaceFolder)
QUILM_LSPFW_JSON(InitializeParams)
QUILM_LSPFW_JSON(CompletionOptions)
QUILM_LSPFW_JSON(RenameOptions)
QUILM_LSPFW_JSON(ServerCapabilities)
QUILM_LSPFW_JSON(InitializeResult)
QUILM_LSPFW_JSON(DidOpenTextDocumentParams)
QUILM_LSPFW_JSON(DidCloseTextDocumentParams)
QUILM_LSPFW_JSON(TextDocumentContentChangeEvent)
QUILM_LSPFW_JSON(DidChangeTextDocumentParams)
QUILM_LSPFW_JSON(FileEvent)
QUILM_LSPFW_JSON(DidChangeWatchedFilesParams)
QUILM_LSPFW_JSON(ReferenceParams)
QUILM_LSPFW_JSON(RenameParams)
QUILM_LSPFW_JSON(DiagnosticRelatedInformation)
QUILM_LSPFW_JSON(Diagnostic)
QUILM_LSPFW_JSON(CodeActionContext)
QUILM_LSPFW_JSON(CodeActionParams)
QUILM_LSPFW_JSON(PublishDiagnosticsParams)
QUILM_LSPFW_JSON(LogMessageParams)
QUILM_LSPFW_JSON(Registration)
QUILM_LSPFW_JSON(RegistrationParams)
QUILM_LSPFW_JSON(MarkupContent)
QUILM_LSPFW_JSON(Hover)

#undef QUILM_LSPFW_JSON

}  // namespace quilm::lspfw
