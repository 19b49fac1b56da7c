// Fuzzes the incoming side of the protocol: framing with resynchronisation, JSON-RPC decoding, the
// decoding of every handled method's params, and the encoding of the error answers.
#include "lspfw/framing.hpp"
#include "lspfw/jsonrpc.hpp"
#include "lspfw/protocol.hpp"
#include "lspfw/uri.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace quilm::lspfw;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FrameDecoder decoder;
  // Feed in uneven chunks so that frames straddle reads.
  std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 17;
  for (std::size_t i = 0; i < input.size(); i += chunk) decoder.feed(input.substr(i, chunk));
  for (auto& event : decoder.take_events()) {
    auto* frame = std::get_if<FrameBody>(&event);
    if (frame == nullptr) continue;
    IncomingMessage message = decode_message(frame->body);
    if (auto* invalid = std::get_if<InvalidMessage>(&message)) {
      (void)encode_error(invalid->id, invalid->error);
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
  return 0;
}
