#include "lspfw/jsonrpc.hpp"

#include <limits>

namespace quilm::lspfw {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json to_json_id(const RequestId& id) {
  return std::visit([](const auto& v) { return Json(v); }, id);
}

std::optional<RequestId> request_id_from_json(const Json& value) {
  if (value.is_string()) return RequestId{value.get<std::string>()};
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return RequestId{value.get<std::int64_t>()};
  }
  return std::nullopt;
}

namespace {

InvalidMessage invalid(Json id, std::string message) {
  return InvalidMessage{
      std::move(id), ResponseError{error_code::kInvalidRequest, std::move(message), std::nullopt}};
}

IncomingMessage decode_response(const Json& msg) {
  auto id = request_id_from_json(msg["id"]);
  if (!id) return IgnoredMessage{"response without a usable id"};
  bool has_result = msg.contains("result"), has_error = msg.contains("error");
  if (has_result == has_error)
    return IgnoredMessage{"response needs exactly one of result and error"};
  if (has_result) return ResponseMessage{*id, msg["result"]};
  const Json& err = msg["error"];
  ResponseError error;
  if (err.is_object()) {
    if (auto it = err.find("code"); it != err.end() && it->is_number_integer())
      error.code = it->get<int>();
    if (auto it = err.find("message"); it != err.end() && it->is_string())
      error.message = it->get<std::string>();
    if (auto it = err.find("data"); it != err.end()) error.data = *it;
  }
  return ResponseMessage{*id, std::move(error)};
}

}  // namespace

IncomingMessage decode_message(std::string_view body) {
  Json msg = Json::parse(body, nullptr, false);
  if (msg.is_discarded()) {
    return InvalidMessage{nullptr,
                          ResponseError{error_code::kParseError, "Parse error", std::nullopt}};
  }
  if (!msg.is_object()) return invalid(nullptr, "Invalid request");

  auto jsonrpc = msg.find("jsonrpc");
  bool has_id = msg.contains("id");
  auto id = has_id ? request_id_from_json(msg["id"]) : std::nullopt;
  Json id_for_error = id ? to_json_id(*id) : Json(nullptr);
  auto method = msg.find("method");

  if (method == msg.end()) {
    if (has_id && (msg.contains("result") || msg.contains("error"))) return decode_response(msg);
    return invalid(id_for_error, "Invalid request");
  }
  if (jsonrpc == msg.end() || *jsonrpc != "2.0" || !method->is_string()) {
    if (!has_id) return IgnoredMessage{"malformed notification"};
    return invalid(id_for_error, "Invalid request");
  }
  Json params = nullptr;
  if (auto p = msg.find("params"); p != msg.end()) {
    if (!p->is_object() && !p->is_array()) {
      if (!has_id) return IgnoredMessage{"notification params must be structured"};
      return invalid(id_for_error, "Invalid request");
    }
    params = *p;
  }
  if (!has_id) return NotificationMessage{method->get<std::string>(), std::move(params)};
  if (!id) return invalid(nullptr, "Invalid request");
  return RequestMessage{*id, method->get<std::string>(), std::move(params)};
}

std::string encode_request(const RequestId& id, std::string_view method, const Json& params) {
  Json msg = {{"jsonrpc", "2.0"}, {"id", to_json_id(id)}, {"method", method}};
  if (!params.is_null()) msg["params"] = params;
  return dump_json(msg);
}

std::string encode_notification(std::string_view method, const Json& params) {
  Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = params;
  return dump_json(msg);
}

std::string encode_result(const Json& id, const Json& result) {
  return dump_json(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string encode_error(const Json& id, const ResponseError& error) {
  Json err = {{"code", error.code}, {"message", error.message}};
  if (error.data) err["data"] = *error.data;
  return dump_json(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}});
}

}  // namespace quilm::lspfw
