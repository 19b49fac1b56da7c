#include "lspfw/jsonrpc.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>
#include <limits>
#include <string>
#include <utility>

namespace quilm::lspfw {

namespace {

// Marks the binary values that carry serialised text.
constexpr std::uint64_t kSerialisedSubtype = 0x716a;

// The text a serialised value carries; none for any other value.
const Json::binary_t* serialised_text(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kSerialisedSubtype ? &bytes : nullptr;
}

}  // namespace

std::string dump_json(const Json& value) {
  if (const Json::binary_t* text = serialised_text(value))
    return std::string(text->begin(), text->end());
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json serialised_json(std::string text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                      kSerialisedSubtype);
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

// Builds the value in one pass, giving up as soon as an array or object opens deeper than
// kMaxJsonDepth: a deeper value is never built, so it is never copied (copies recurse) nor
// destroyed. Members are appended to their object directly. The ordered object type searches its
// members on every insert, which made a message with many members quadratic to read; here a
// duplicate key is looked up by a scan while the object is small and through a hash index once it
// grows, and, as the library's own reader does, the last value of a repeated key wins at the place
// of its first occurrence.
class MessageBuilder {
 public:
  explicit MessageBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool key(std::string& value) {
    key_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }
  // Whether reading stopped at kMaxJsonValues: no other reader is then tried.
  bool too_many_values() const { return values_ > kMaxJsonValues; }

 private:
  // An open array or object; `index` maps keys to member positions once the object is large.
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;
  };
  using Members = Json::object_t::Container;
  static constexpr std::size_t kScanLimit = 16;

  bool put(Json&& value) {
    if (++values_ > kMaxJsonValues) return false;
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.size() >= kMaxJsonDepth || ++values_ > kMaxJsonValues) return false;
    // The new container stays where it is while it is open: its parent grows only after it closes.
    open_.push_back(Open{place(std::move(container)), {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& parent = open_.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    // The member list itself, without the ordered map's searching inserts.
    Members& members = parent.value->get_ref<Json::object_t&>();
    if (std::optional<std::size_t> at = find_member(parent, members)) {
      members[*at].second = std::move(value);
      return &members[*at].second;
    }
    if (!parent.index.empty()) parent.index.emplace(key_, members.size());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  std::optional<std::size_t> find_member(Open& parent, const Members& members) {
    if (members.size() < kScanLimit) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key_) return i;
      return std::nullopt;
    }
    if (parent.index.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) parent.index.emplace(members[i].first, i);
    }
    auto it = parent.index.find(key_);
    return it == parent.index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }

  Json& root_;
  std::vector<Open> open_;
  std::string key_;
  std::size_t values_ = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads what messages are mostly made of (ASCII text, integers) giving the builder the events the
// library's reader would, several times faster: that reader grows every string one character at a
// time, and a document's whole text comes in one string with each edit. It gives up on anything
// else (a number with a fraction or an exponent, a byte outside ASCII, malformed input, nesting
// the builder refuses), and the library's reader then reads the body from the start.
class FastReader {
 public:
  static constexpr std::uint32_t kReplacement = 0xFFFD;

  FastReader(std::string_view text, MessageBuilder& builder) : text_(text), builder_(builder) {}

  bool read() {
    skip_whitespace();
    if (!value()) return false;
    skip_whitespace();
    return at_ == text_.size();
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void skip_whitespace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  // Recursion is bounded: the builder refuses to open more than kMaxJsonDepth containers.
  bool value() {
    switch (peek()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        std::string text;
        return string(text) && builder_.string(text);
      }
      case 't':
        return literal("true") && builder_.boolean(true);
      case 'f':
        return literal("false") && builder_.boolean(false);
      case 'n':
        return literal("null") && builder_.null();
      default:
        return number();
    }
  }

  bool object() {
    ++at_;
    if (!builder_.start_object(std::size_t(-1))) return false;
    skip_whitespace();
    if (peek() == '}') {
      ++at_;
      return builder_.end_object();
    }
    for (;;) {
      std::string key;
      if (peek() != '"' || !string(key) || !builder_.key(key)) return false;
      skip_whitespace();
      if (peek() != ':') return false;
      ++at_;
      skip_whitespace();
      if (!value()) return false;
      skip_whitespace();
      const char next = peek();
      ++at_;
      if (next == '}') return builder_.end_object();
      if (next != ',') return false;
      skip_whitespace();
    }
  }

  bool array() {
    ++at_;
    if (!builder_.start_array(std::size_t(-1))) return false;
    skip_whitespace();
    if (peek() == ']') {
      ++at_;
      return builder_.end_array();
    }
    for (;;) {
      if (!value()) return false;
      skip_whitespace();
      const char next = peek();
      ++at_;
      if (next == ']') return builder_.end_array();
      if (next != ',') return false;
      skip_whitespace();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // An integer of at most 18 digits, which neither integer type can overflow.
  bool number() {
    const bool negative = peek() == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::uint64_t magnitude = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return false;
    if (negative) return builder_.number_integer(-static_cast<std::int64_t>(magnitude));
    return builder_.number_unsigned(magnitude);
  }

  static bool plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  }

  // The four hex digits of a \u escape, after its `u`.
  std::optional<std::uint32_t> code_unit() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_++]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit;
  }

  // A \u escape, after its `u`, with the low half of a surrogate pair. A half without its partner
  // reads as U+FFFD, one UTF-16 unit like the half, so the editor's positions still hold.
  bool unicode_escape(std::string& out) {
    std::optional<std::uint32_t> point = code_unit();
    if (!point) return false;
    if (*point >= 0xDC00 && *point <= 0xDFFF) {
      *point = kReplacement;
    } else if (*point >= 0xD800 && *point <= 0xDBFF) {
      const std::size_t after_high = at_;
      std::optional<std::uint32_t> low;
      if (text_.substr(at_, 2) == "\\u") {
        at_ += 2;
        low = code_unit();
      }
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        *point = 0x10000 + ((*point - 0xD800) << 10) + (*low - 0xDC00);
      } else {
        at_ = after_high;  // whatever follows is read on its own
        *point = kReplacement;
      }
    }
    const std::uint32_t p = *point;
    if (p < 0x80) {
      out += static_cast<char>(p);
    } else if (p < 0x800) {
      out += static_cast<char>(0xC0 | (p >> 6));
      out += static_cast<char>(0x80 | (p & 0x3F));
    } else if (p < 0x10000) {
      out += static_cast<char>(0xE0 | (p >> 12));
      out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (p & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (p >> 18));
      out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (p & 0x3F));
    }
    return true;
  }

  // A string, from its opening quote: runs of plain characters are copied whole.
  bool string(std::string& out) {
    ++at_;
    for (;;) {
      const std::size_t run = at_;
      while (at_ < text_.size() && plain(text_[at_])) ++at_;
      out.append(text_.data() + run, at_ - run);
      if (at_ == text_.size()) return false;
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\' || at_ == text_.size()) return false;  // a control character or beyond ASCII
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  MessageBuilder& builder_;
};

// The code unit of the \u escape at `at` (its backslash), if there is one.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// The text with every \u escape of an unpaired surrogate half written as \ufffd (the same length),
// for the library's reader, which refuses such halves; none when there is no such escape.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') continue;
    const std::optional<std::uint32_t> unit = escaped_unit(text, i);
    if (!unit) {
      ++i;  // an escaped character, perhaps a quote
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (high) {
      const std::optional<std::uint32_t> next = escaped_unit(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        i += 11;  // a pair
        continue;
      }
    }
    if (high || low) {
      if (!out) out.emplace(text);
      out->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return out;
}

// The body as a JSON value, or nothing when it is not JSON or nests too deeply. A raw NUL byte is
// never JSON (strings escape it), but the JSON reader takes it for the end of its input: "42\0x"
// would read as 42.
std::optional<Json> parse_body(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  {
    Json value;
    MessageBuilder builder(value);
    if (FastReader(body, builder).read()) return value;
    if (builder.too_many_values()) return std::nullopt;
  }
  Json value;
  MessageBuilder builder(value);
  if (Json::sax_parse(body, &builder)) return value;
  // Rare: a text with bytes beyond ASCII and a surrogate half, which the fast reader reads alone.
  const std::optional<std::string> mended = with_lone_surrogates_replaced(body);
  if (!mended) return std::nullopt;
  MessageBuilder again(value);
  if (!Json::sax_parse(*mended, &again)) return std::nullopt;
  return value;
}

// Skips one JSON value at `at` without building it: strings whole, containers by counting their
// brackets (no recursion), scalars up to the next delimiter. Tolerant: it only has to find where
// the value ends in a body already known to be unreadable.
void skip_value(std::string_view text, std::size_t& at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
      ++at;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return;
      --depth;
      ++at;
    } else if (c == ',' && depth == 0) {
      return;
    } else {
      ++at;
    }
    if (depth == 0 && (c == '"' || c == '}' || c == ']')) return;
  }
}

void skip_blank(std::string_view text, std::size_t& at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
    ++at;
}

// A plain string at `at` (no escapes), or none.
std::optional<std::string_view> plain_string(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t end = text.find_first_of("\"\\", at + 1);
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  const std::string_view s = text.substr(at + 1, end - at - 1);
  at = end + 1;
  return s;
}

}  // namespace

std::optional<RequestId> readable_id(std::string_view text) {
  std::optional<RequestId> id;
  std::size_t at = 0;
  skip_blank(text, at);
  if (at >= text.size() || text[at] != '{') return id;
  ++at;
  for (;;) {
    skip_blank(text, at);
    const std::optional<std::string_view> key = plain_string(text, at);
    if (!key) return id;
    skip_blank(text, at);
    if (at >= text.size() || text[at] != ':') return id;
    ++at;
    skip_blank(text, at);
    const std::size_t start = at;
    skip_value(text, at);
    if (*key == "id") {
      std::size_t from = start;
      if (std::optional<std::string_view> s = plain_string(text, from)) {
        id = RequestId{std::string(*s)};
      } else {
        const std::string_view number = text.substr(start, at - start);
        const Json value = Json::parse(number, nullptr, false);
        if (std::optional<RequestId> n = request_id_from_json(value)) id = std::move(n);
      }
    }
    skip_blank(text, at);
    if (at >= text.size() || text[at] != ',') return id;
    ++at;
  }
}

namespace {

InvalidMessage invalid(Json id, std::string message) {
  return InvalidMessage{
      std::move(id), ResponseError{error_code::kInvalidRequest, std::move(message), std::nullopt}};
}

IncomingMessage decode_response(Json& msg) {
  auto id = request_id_from_json(msg["id"]);
  if (!id) return IgnoredMessage{"response without a usable id"};
  bool has_result = msg.contains("result"), has_error = msg.contains("error");
  if (has_result == has_error)
    return IgnoredMessage{"response needs exactly one of result and error"};
  if (has_result) return ResponseMessage{*id, std::move(msg["result"])};
  Json& err = msg["error"];
  ResponseError error;
  if (err.is_object()) {
    if (auto it = err.find("code"); it != err.end() && it->is_number_integer())
      error.code = it->get<int>();
    if (auto it = err.find("message"); it != err.end() && it->is_string())
      error.message = it->get<std::string>();
    if (auto it = err.find("data"); it != err.end()) error.data = std::move(*it);
  }
  return ResponseMessage{*id, std::move(error)};
}

}  // namespace

IncomingMessage decode_message(std::string_view body) {
  std::optional<Json> parsed = parse_body(body);
  if (!parsed) {
    const std::optional<RequestId> id = readable_id(body);
    return InvalidMessage{id ? to_json_id(*id) : Json(nullptr),
                          ResponseError{error_code::kParseError, "Parse error", std::nullopt}};
  }
  Json& msg = *parsed;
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
  // A null params member is read as none: clients send it for methods without parameters.
  if (auto p = msg.find("params"); p != msg.end() && !p->is_null()) {
    if (!p->is_object() && !p->is_array()) {
      if (!has_id) return IgnoredMessage{"notification params must be structured"};
      return invalid(id_for_error, "Invalid request");
    }
    params = std::move(*p);
  }
  if (!has_id) return NotificationMessage{method->get<std::string>(), std::move(params)};
  if (!id) return invalid(nullptr, "Invalid request");
  return RequestMessage{*id, method->get<std::string>(), std::move(params)};
}

namespace {

// Writes {"jsonrpc":"2.0",...} around members that are already built, serialising each in place
// instead of copying it into a new value first (a result may hold thousands of diagnostics). Null
// pointers are left out. The bytes are those of the equivalent value's dump_json.
std::string encode_envelope(std::initializer_list<std::pair<const char*, const Json*>> members) {
  std::string out = R"({"jsonrpc":"2.0")";
  for (const auto& [key, value] : members) {
    if (value == nullptr) continue;
    out += ",\"";
    out += key;
    out += "\":";
    // Serialised text (a large answer) is copied once, not first into a string of its own.
    if (const Json::binary_t* text = serialised_text(*value)) {
      out.reserve(out.size() + text->size() + 2);
      out.append(text->begin(), text->end());
    } else {
      out += dump_json(*value);
    }
  }
  out += '}';
  return out;
}

}  // namespace

std::string encode_request(const RequestId& id, std::string_view method, const Json& params) {
  const Json id_value = to_json_id(id), method_value = method;
  return encode_envelope({{"id", &id_value},
                          {"method", &method_value},
                          {"params", params.is_null() ? nullptr : &params}});
}

std::string encode_notification(std::string_view method, const Json& params) {
  const Json method_value = method;
  return encode_envelope(
      {{"method", &method_value}, {"params", params.is_null() ? nullptr : &params}});
}

std::string encode_result(const Json& id, const Json& result) {
  return encode_envelope({{"id", &id}, {"result", &result}});
}

std::string encode_error(const Json& id, const ResponseError& error) {
  Json err = {{"code", error.code}, {"message", error.message}};
  if (error.data) err["data"] = *error.data;
  return encode_envelope({{"id", &id}, {"error", &err}});
}

}  // namespace quilm::lspfw
