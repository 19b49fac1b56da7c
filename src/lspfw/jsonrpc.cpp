#include "lspfw/jsonrpc.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // Stands for a string the reader keeps where it lies (see FastReader), put in its place later.
  bool placeholder() { return put(Json::binary({}, kPlaceholderSubtype)); }
  static bool is_placeholder(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPlaceholderSubtype;
  }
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
  static constexpr std::uint64_t kPlaceholderSubtype = 0x716b;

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

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence that starts at `at` with a byte beyond ASCII, or 0:
// the sequences the library's reader takes (no overlong forms, no surrogates, nothing past
// U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const auto continuation = [](unsigned b, unsigned low = 0x80, unsigned high = 0xBF) {
    return b >= low && b <= high;
  };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(byte(1), low, high) && continuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    const bool whole = continuation(byte(1), low, high) && continuation(byte(2));
    return whole && continuation(byte(3)) ? 4 : 0;
  }
  return 0;
}

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

// The bytes of `word` below `n` (n <= 0x80), each marked by its high bit: exactly up to the first
// one (a borrow may mark some after it), which is all that is read of the marks.
constexpr std::uint64_t below(std::uint64_t word, std::uint64_t n) {
  return (word - kOnes * n) & ~word & kHighs;
}

std::uint64_t word_at(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// The first byte of a word that `marks` marks, where words are read with their first byte lowest.
constexpr bool kFirstByteLowest = std::endian::native == std::endian::little;
std::size_t first_marked(std::uint64_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// The first position from `at` that is not plain ASCII text of a string (a quote, a backslash, a
// control character or a byte beyond ASCII), eight bytes at a time.
std::size_t skip_plain_ascii(std::string_view text, std::size_t at) {
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = word_at(text.data() + at);
    const std::uint64_t special = below(word ^ (kOnes * '"'), 1) |
                                  below(word ^ (kOnes * '\\'), 1) | below(word, 0x20) |
                                  (word & kHighs);
    if (special == 0) continue;
    if constexpr (kFirstByteLowest) return at + first_marked(special);
    break;
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return at;
}

// Each byte's value as a hex digit, -1 for any other byte: a text of escapes alone (a document of
// NUL characters) reads four digits per character.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) digits[static_cast<std::size_t>(c)] =
      static_cast<std::int8_t>(hex_value(static_cast<char>(c)));
  return digits;
}();

// The four hex digits at `at` as one code unit.
std::optional<std::uint32_t> hex_unit(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  const auto digit = [&](std::size_t i) {
    return static_cast<int>(kHexDigits[static_cast<unsigned char>(text[at + i])]);
  };
  const int a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  if ((a | b | c | d) < 0) return std::nullopt;
  return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
}

std::size_t put_utf8(std::uint32_t point, char* out) {
  if (point < 0x80) {
    out[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (point >> 6));
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (point >> 12));
    out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (point >> 18));
  out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// The character of the \u00XX escape of an ASCII character at `at` (its backslash); none for any
// other escape or text.
std::optional<char> ascii_escape(const char* raw, std::size_t size, std::size_t at) {
  if (size - at < 6 || raw[at] != '\\' || raw[at + 1] != 'u' || raw[at + 2] != '0' ||
      raw[at + 3] != '0')
    return std::nullopt;
  const int high = kHexDigits[static_cast<unsigned char>(raw[at + 4])];
  const int low = kHexDigits[static_cast<unsigned char>(raw[at + 5])];
  if (high < 0 || high > 7 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

// Writes the characters of a string's content `raw` (checked by FastReader: its escapes are
// whole) from `out` on and gives how many bytes it wrote. Never more than `raw` holds, and a byte
// is written only once those it replaces were read, so `out` may be where `raw` starts or before
// it in the same buffer. An unpaired surrogate half reads as U+FFFD, one UTF-16 unit like the half,
// so the editor's positions after it still hold.
std::size_t unescape(const char* raw, std::size_t size, char* out) {
  const std::string_view text(raw, size);
  std::size_t at = 0, written = 0;
  for (;;) {
    // The run up to the next backslash, eight bytes at a time: a word is written only where it
    // was read or before, over bytes already read.
    for (; at + 8 <= size; at += 8, written += 8) {
      const std::uint64_t word = word_at(raw + at);
      const std::uint64_t marks = below(word ^ (kOnes * '\\'), 1);
      if (marks == 0) {
        std::memcpy(out + written, &word, 8);
        continue;
      }
      if constexpr (kFirstByteLowest) {
        const std::size_t run = first_marked(marks);
        std::memmove(out + written, raw + at, run);
        at += run;
        written += run;
      }
      break;
    }
    for (; at < size && raw[at] != '\\'; ++at) out[written++] = raw[at];
    if (at == size) return written;
    // A run of escapes of ASCII characters (a text of control characters), one byte each without
    // the steps of the general case.
    while (const std::optional<char> plain = ascii_escape(raw, size, at)) {
      out[written++] = *plain;
      at += 6;
    }
    if (at == size) return written;
    if (raw[at] != '\\') continue;
    const std::size_t escape = at;
    const char kind = text[escape + 1];
    at = escape + 2;
    char plain = kind;
    switch (kind) {
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t point = *hex_unit(text, at);
        at += 4;
        if (point >= 0xDC00 && point <= 0xDFFF) {
          point = kReplacement;
        } else if (point >= 0xD800 && point <= 0xDBFF) {
          const std::optional<std::uint32_t> low =
              text.substr(at, 2) == "\\u" ? hex_unit(text, at + 2) : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
            at += 6;
          } else {
            point = kReplacement;  // whatever follows is read on its own
          }
        }
        written += put_utf8(point, out + written);
        continue;
      }
      default: break;  // '"', '\\', '/'
    }
    out[written++] = plain;
  }
}

// Reads what messages are made of (text, integers) giving the builder the events the library's
// reader would, several times faster: that reader grows every string one character at a time,
// and a document's whole text comes in one string with each edit. Strings are found first and
// their characters written in one go. It gives up on anything else (a number with a fraction or an
// exponent, malformed input, nesting the builder refuses), and the library's reader then reads the
// body from the start.
//
// With `keep_in_place`, the first string of at least kInPlaceStringBytes (a document's text) is
// not copied: the builder gets a placeholder, and `kept()` tells where the string lies in the text,
// whose owner then makes it the string's own storage (see parse_body).
class FastReader {
 public:
  // A string this long is worth keeping in the body's storage rather than copying it out.
  static constexpr std::size_t kInPlaceStringBytes = 64 * 1024;

  struct Span {
    std::size_t start = 0;
    std::size_t size = 0;
  };

  FastReader(std::string_view text, MessageBuilder& builder, bool keep_in_place = false)
      : text_(text), builder_(builder), keep_in_place_(keep_in_place) {}

  bool read() {
    skip_whitespace();
    if (!value()) return false;
    skip_whitespace();
    return at_ == text_.size();
  }

  const std::optional<Span>& kept() const { return kept_; }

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
        const std::optional<Span> raw = string_content();
        if (!raw) return false;
        if (keep_in_place_ && !kept_ && raw->size >= kInPlaceStringBytes) {
          kept_ = raw;
          return builder_.placeholder();
        }
        std::string text = copied(*raw);
        return builder_.string(text);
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
      if (peek() != '"') return false;
      const std::optional<Span> raw = string_content();
      if (!raw) return false;
      std::string key = copied(*raw);
      if (!builder_.key(key)) return false;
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

  // The content of the string at its opening quote, between its quotes, once it is known to be
  // well formed (escapes whole, well-formed UTF-8, no control character); past its closing quote.
  std::optional<Span> string_content() {
    const std::size_t start = ++at_;
    for (;;) {
      at_ = skip_plain_ascii(text_, at_);
      if (at_ == text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return Span{start, at_++ - start};
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence(text_, at_);
        if (length == 0) return std::nullopt;
        at_ += length;
      } else if (c == '\\' && at_ + 1 < text_.size()) {
        switch (text_[at_ + 1]) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            at_ += 2;
            break;
          case 'u':
            // A run of them at once: a text of control characters is written as nothing else.
            do {
              if (!hex_unit(text_, at_ + 2)) return std::nullopt;
              at_ += 6;
            } while (at_ + 1 < text_.size() && text_[at_] == '\\' && text_[at_ + 1] == 'u');
            break;
          default:
            return std::nullopt;
        }
      } else {
        return std::nullopt;  // a control character, or a backslash at the end
      }
    }
  }

  std::string copied(Span raw) const {
    std::string out(raw.size, '\0');
    out.resize(unescape(text_.data() + raw.start, raw.size, out.data()));
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  MessageBuilder& builder_;
  bool keep_in_place_;
  std::optional<Span> kept_;
};

// The code unit of the \u escape at `at` (its backslash), if there is one.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return hex_unit(text, at + 2);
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

// Turns the placeholder of the string kept in `owner` (at `kept`, still escaped) into that string,
// made of `owner`'s own storage: its characters are written from the start of the buffer on, over
// bytes already read, so the text is never copied into memory of its own. The placeholder is gone
// when a later member of the same name replaced it.
void take_kept_string(Json& root, std::string& owner, FastReader::Span kept) {
  Json* placeholder = nullptr;
  std::vector<Json*> pending{&root};
  while (!pending.empty() && placeholder == nullptr) {
    Json* value = pending.back();
    pending.pop_back();
    if (MessageBuilder::is_placeholder(*value)) {
      placeholder = value;
    } else if (value->is_structured()) {
      for (Json& child : *value) pending.push_back(&child);
    }
  }
  if (placeholder == nullptr) return;
  std::string text = std::move(owner);
  text.resize(unescape(text.data() + kept.start, kept.size, text.data()));
  // A text mostly made of escapes would keep several times its size.
  if (text.capacity() / 2 > text.size()) text.shrink_to_fit();
  *placeholder = std::move(text);
}

// The body as a JSON value, or nothing when it is not JSON or nests too deeply. With `owner` (the
// string `body` views, which the caller gives up), the first long string of a message (a
// document's text) takes over the body's storage instead of being copied out of it.
std::optional<Json> parse_body(std::string_view body, std::string* owner = nullptr) {
  {
    Json value;
    MessageBuilder builder(value);
    FastReader reader(body, builder, owner != nullptr);
    if (reader.read()) {
      if (reader.kept()) take_kept_string(value, *owner, *reader.kept());
      return value;
    }
    if (builder.too_many_values()) return std::nullopt;
  }
  // A raw NUL byte is never JSON (strings escape it), but the library's reader takes it for the
  // end of its input: "42\0x" would read as 42.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  Json value;
  MessageBuilder builder(value);
  if (Json::sax_parse(body, &builder)) return value;
  // Rare: a message the fast reader gives up on (a number with a fraction) with a surrogate half.
  const std::optional<std::string> mended = with_lone_surrogates_replaced(body);
  if (!mended) return std::nullopt;
  MessageBuilder again(value);
  if (!Json::sax_parse(*mended, &again)) return std::nullopt;
  return value;
}

// Skips one JSON value at `at` without building it: strings whole, containers by counting their
// brackets (no recursion), scalars up to the next delimiter. Tolerant: it finds where the value
// ends in a body that may be unreadable further on.
void skip_value(std::string_view text, std::size_t& at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      // To the next quote after an even run of backslashes (a document's text is mostly string:
      // found by memchr, not byte by byte).
      const std::size_t open = at;
      for (;;) {
        const std::size_t quote = text.find('"', at + 1);
        if (quote == std::string_view::npos) {
          at = text.size();
          break;
        }
        std::size_t backslashes = 0;
        while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\')
          ++backslashes;
        at = quote;
        if (backslashes % 2 == 0) break;
      }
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

// The span of the last member named `name` of the object at `at` (whose members are read one by
// one without building their values). None when the text is no object, a member is unreadable, or
// a member's name holds an escape (it could spell `name` and hide the member found).
std::optional<std::string_view> last_member(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  skip_blank(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  skip_blank(text, at);
  if (at < text.size() && text[at] == '}') return found;
  for (;;) {
    skip_blank(text, at);
    const std::optional<std::string_view> key = plain_string(text, at);
    if (!key) return std::nullopt;
    skip_blank(text, at);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    ++at;
    skip_blank(text, at);
    const std::size_t start = at;
    skip_value(text, at);
    if (*key == name) found = text.substr(start, at - start);
    skip_blank(text, at);
    if (at < text.size() && text[at] == '}') return found;
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

std::optional<std::string> skimmed_document(std::string_view body) {
  const std::optional<std::string_view> params = last_member(body, "params");
  if (!params) return std::nullopt;
  const std::optional<std::string_view> document = last_member(*params, "textDocument");
  if (!document) return std::nullopt;
  const std::optional<std::string_view> uri = last_member(*document, "uri");
  if (!uri) return std::nullopt;
  // A short string: read by the library, escapes and all.
  const Json value = Json::parse(*uri, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> message_document(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto document = params.find("textDocument");
  if (document == params.end() || !document->is_object()) return std::nullopt;
  const auto uri = document->find("uri");
  if (uri == document->end() || !uri->is_string()) return std::nullopt;
  return uri->get<std::string>();
}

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

namespace {

IncomingMessage decode(std::string_view body, std::string* owner) {
  std::optional<Json> parsed = parse_body(body, owner);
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

}  // namespace

IncomingMessage decode_message(std::string_view body) { return decode(body, nullptr); }

IncomingMessage decode_message(std::string&& body) { return decode(body, &body); }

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
