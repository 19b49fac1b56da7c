// JSON-RPC 2.0 messages: classifying a decoded body as request, notification or response, and the
// error answers the protocol prescribes for bodies that are none of these.
#pragma once

#include "lspfw/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quilm::lspfw {

namespace error_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;
inline constexpr int kRequestCancelled = -32800;
inline constexpr int kContentModified = -32801;
}  // namespace error_code

// How deeply arrays and objects may nest in one message. Protocol messages stay within a dozen
// levels and settings objects a few more; the limit leaves room for those while keeping every
// recursive walk of a value (copy, comparison, serialisation) shallow on any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// How many values (scalars, arrays and objects) one message may hold. Each costs some 16 to 64
// bytes once read, so a body of small values (a long array of digits) would cost many times its
// size; protocol messages carry their bulk in strings (a document's text) and stay far below this
// (the changes of 100,000 watched files are 300,000 values). A message beyond it is refused while
// it is read, before it costs more than a few dozen MB.
inline constexpr std::size_t kMaxJsonValues = 2'000'000;

using RequestId = std::variant<std::int64_t, std::string>;

Json to_json_id(const RequestId& id);
std::optional<RequestId> request_id_from_json(const Json& value);

struct ResponseError {
  int code = 0;
  std::string message;
  std::optional<Json> data;
};

struct RequestMessage {
  RequestId id;
  std::string method;
  Json params;  // null when absent
};

struct NotificationMessage {
  std::string method;
  Json params;  // null when absent
};

struct ResponseMessage {
  RequestId id;
  std::variant<Json, ResponseError> outcome;
};

// A body that must be answered with an error: id is null when it could not be read.
struct InvalidMessage {
  Json id;
  ResponseError error;
};

// A body that must be dropped without an answer (a malformed notification, a response without a
// usable id).
struct IgnoredMessage {
  std::string reason;
};

using IncomingMessage = std::variant<RequestMessage, NotificationMessage, ResponseMessage,
                                     InvalidMessage, IgnoredMessage>;

// A body that is not JSON, nests deeper than kMaxJsonDepth or holds more than kMaxJsonValues
// values is a parse error, answered under
// the request's id when readable_id finds it.
IncomingMessage decode_message(std::string_view body);
// The same for a body the caller gives up: its storage becomes the message's first long string (a
// document's text), which is then never copied.
IncomingMessage decode_message(std::string&& body);

// The `id` member of the object a text starts with, read member by member without building the
// values, as far as the text makes sense (it may be cut short or unreadable further on): for
// answering a message that cannot be read whole. Only a plain string or an integer that fits.
std::optional<RequestId> readable_id(std::string_view text);

// The document a message is about (`params.textDocument.uri`), read from its text member by member
// without building the values: for a message too big to decode at once. None when the text does
// not tell it plainly (no such member, or member names with escapes on the way).
std::optional<std::string> skimmed_document(std::string_view body);
// The same of a message's decoded `params`.
std::optional<std::string> message_document(const Json& params);

std::string encode_request(const RequestId& id, std::string_view method, const Json& params);
std::string encode_notification(std::string_view method, const Json& params);
std::string encode_result(const Json& id, const Json& result);
std::string encode_error(const Json& id, const ResponseError& error);

}  // namespace quilm::lspfw
