// Fuzzes the incoming side of the protocol. On the input as a byte stream: every frame body is
// classified as JSON-RPC prescribes (not JSON, or nested deeper than the limit: a parse error
// with a null id), every error is answered with a valid message, and handled methods' params
// decode or fail cleanly. With the input as the content of a message: a framed request decodes
// to the request that was encoded. With the input as garbage before a frame: the decoder
// resynchronises and delivers that frame.
#include "invariant.hpp"
#include "lspfw/framing.hpp"
#include "lspfw/jsonrpc.hpp"
#include "lspfw/protocol.hpp"
#include "lspfw/uri.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace quilm::lspfw;

namespace {

using quilm::fuzz::check;

template <class T>
void try_decode(const Json& params) {
  try {
    T value = params.get<T>();
    Json back = value;
    (void)dump_json(back);
  } catch (const DecodeError&) {
  } catch (const nlohmann::json::exception&) {
  }
}

void decode_params(const std::string& method, const Json& params) {
  if (method == "initialize") return try_decode<InitializeParams>(params);
  if (method == "textDocument/didOpen") return try_decode<DidOpenTextDocumentParams>(params);
  if (method == "textDocument/didChange") return try_decode<DidChangeTextDocumentParams>(params);
  if (method == "workspace/didChangeWatchedFiles")
    return try_decode<DidChangeWatchedFilesParams>(params);
  if (method == "textDocument/references") return try_decode<ReferenceParams>(params);
  if (method == "textDocument/rename") return try_decode<RenameParams>(params);
  if (method == "textDocument/codeAction") return try_decode<CodeActionParams>(params);
  try_decode<TextDocumentPositionParams>(params);
}

// Deepest nesting of arrays and objects in a text that is valid JSON.
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::vector<FrameEvent> decode_stream(std::string_view stream, std::size_t chunk) {
  FrameDecoder decoder;
  for (std::size_t i = 0; i < stream.size(); i += chunk) decoder.feed(stream.substr(i, chunk));
  auto events = decoder.take_events();
  return {std::make_move_iterator(events.begin()), std::make_move_iterator(events.end())};
}

// A parse error is answered under the request's id when the id can be read, else under null.
bool is_parse_error(const IncomingMessage& message) {
  const auto* invalid = std::get_if<InvalidMessage>(&message);
  return invalid != nullptr && invalid->error.code == error_code::kParseError;
}

// Whether the text escapes a UTF-16 surrogate half (\uD800 to \uDFFF): the JSON reader refuses an
// unpaired one, which the decoder reads as U+FFFD.
bool escapes_a_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] != '\\' || text[i + 1] != 'u' || (text[i + 2] | 0x20) != 'd') continue;
    const char c = static_cast<char>(text[i + 3] | 0x20);
    if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f')) return true;
  }
  return false;
}

void check_body(const std::string& body) {
  IncomingMessage message = decode_message(body);
  // Json::accept reads without building a value, so it stays shallow on any input.
  // A NUL byte ends the JSON reader's input early; the decoder refuses it.
  const bool accepted = Json::accept(body);
  bool refused = body.find('\0') != std::string::npos || !accepted ||
                 json_depth(body) > kMaxJsonDepth;
  // What the JSON reader refuses for an unpaired surrogate half alone the decoder reads.
  if (!accepted && !is_parse_error(message) && escapes_a_surrogate(body)) refused = false;
  check(is_parse_error(message) == refused,
        "exactly bodies that are not JSON or nest too deeply are parse errors");
  if (auto* invalid = std::get_if<InvalidMessage>(&message)) {
    check(Json::accept(encode_error(invalid->id, invalid->error)), "an error answer is JSON");
  } else if (auto* request = std::get_if<RequestMessage>(&message)) {
    decode_params(request->method, request->params);
    (void)encode_result(to_json_id(request->id), nullptr);
  } else if (auto* note = std::get_if<NotificationMessage>(&message)) {
    decode_params(note->method, note->params);
    if (note->params.is_object() && note->params.contains("textDocument")) {
      const Json& doc = note->params["textDocument"];
      if (doc.is_object() && doc.contains("uri") && doc["uri"].is_string()) {
        if (auto path = file_uri_to_path(doc["uri"].get<std::string>()))
          (void)path_to_file_uri(*path);
      }
    }
  }
}

// A request built from the input: its first bytes name the method, the rest is the text of a
// parameter, and params are the input itself where it is JSON the decoder accepts.
void check_round_trip(std::string_view input, std::size_t chunk) {
  std::size_t split = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 32;
  split = std::min(split, input.size());
  Json params = {{"text", std::string(input.substr(split))}};
  if (Json::accept(input) && json_depth(input) < kMaxJsonDepth) {
    Json parsed = Json::parse(input);
    if (parsed.is_object() || parsed.is_array()) params = std::move(parsed);
  }
  RequestId id = split % 2 ? RequestId{std::string(input.substr(0, split))}
                           : RequestId{static_cast<std::int64_t>(input.size()) - 7};
  std::string body = encode_request(id, std::string(input.substr(0, split)), params);
  // Text that is not UTF-8 is sent with replacement characters: that is what must come back.
  Json sent = Json::parse(body);

  std::string frame = frame_message(body);
  auto events = decode_stream(frame + frame, chunk);
  check(events.size() == 2, "two frames give two events");
  for (const auto& event : events) {
    const auto* got = std::get_if<FrameBody>(&event);
    check(got != nullptr && got->body == body, "a frame gives back its body");
    IncomingMessage message = decode_message(got->body);
    const auto* request = std::get_if<RequestMessage>(&message);
    check(request != nullptr, "an encoded request decodes as a request");
    check(to_json_id(request->id) == sent["id"], "the request keeps its id");
    check(request->method == sent["method"], "the request keeps its method");
    check(request->params == sent["params"], "the request keeps its params");
  }
}

// The input as garbage before a frame. Garbage that never names Content-Length cannot frame a
// body of its own, so the frame after it must come through, after at most some header errors.
void check_resynchronisation(std::string_view input, std::size_t chunk) {
  constexpr std::string_view kName = "content-length";
  std::string garbage(input);
  for (std::size_t i = 0; i + kName.size() <= garbage.size(); ++i) {
    bool named = std::equal(kName.begin(), kName.end(), garbage.begin() + i, [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (named) garbage[i + kName.size() - 1] = '_';
  }
  const std::string body = R"({"jsonrpc":"2.0","method":"ping"})";
  auto events = decode_stream(garbage + frame_message(body), chunk);
  check(!events.empty(), "a frame after garbage gives an event");
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    check(std::holds_alternative<FrameHeaderError>(events[i]), "garbage gives only header errors");
  }
  const auto* last = std::get_if<FrameBody>(&events.back());
  check(last != nullptr && last->body == body, "the frame after garbage comes through");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Uneven chunks, so that frames straddle reads.
  std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 17;
  for (const auto& event : decode_stream(input, chunk)) {
    if (const auto* frame = std::get_if<FrameBody>(&event)) check_body(frame->body);
  }
  check_body(std::string(input));
  check_round_trip(input, chunk);
  check_resynchronisation(input, chunk);
  return 0;
}
