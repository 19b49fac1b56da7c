#include "parser/lexer.hpp"

#include "base/text.hpp"
#include "syntax/scratch.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace quilm::parser {

namespace {

using K = SyntaxKind;

constexpr std::size_t kMaxKeywordLen = 11;
constexpr char32_t kByteOrderMark = 0xFEFF;

// A keyword's upper-case text packed into 16 zero-padded bytes, compared as two integers.
struct PackedWord {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const PackedWord&, const PackedWord&) = default;
};

PackedWord pack(const char* text, std::size_t len) {
  char buf[16] = {};
  std::memcpy(buf, text, len);
  PackedWord w;
  std::memcpy(&w.lo, buf, 8);
  std::memcpy(&w.hi, buf + 8, 8);
  return w;
}

// Keywords bucketed by length and first letter, so a lookup compares at most a handful.
struct KeywordTable {
  struct Entry {
    PackedWord word;
    SyntaxKind kind;
  };
  std::array<std::array<std::vector<Entry>, 26>, kMaxKeywordLen + 1> buckets;

  KeywordTable() {
    for (std::uint16_t raw = 0; raw <= to_raw(K::EXTRACT_KW); ++raw) {
      std::string_view name = kind_name(static_cast<SyntaxKind>(raw));
      name.remove_suffix(3);  // "_KW"
      buckets[name.size()][name[0] - 'A'].push_back(
          {pack(name.data(), name.size()), static_cast<SyntaxKind>(raw)});
    }
  }

  SyntaxKind find(const char* upper, std::size_t len) const {
    if (len < 2 || len > kMaxKeywordLen) return K::IDENT;
    return find_packed(pack(upper, len), len);
  }

  // `word`: the upper-case word packed as pack() does, `len` its length (2 to kMaxKeywordLen).
  SyntaxKind find_packed(PackedWord word, std::size_t len) const {
    unsigned char first = static_cast<unsigned char>(word.lo) - 'A';
    if constexpr (std::endian::native != std::endian::little) {
      first = static_cast<unsigned char>(word.lo >> 56) - 'A';
    }
    if (first >= 26) return K::IDENT;
    for (const Entry& entry : buckets[len][first]) {
      if (entry.word == word) return entry.kind;
    }
    return K::IDENT;
  }
};

// The upper-case packing of the ASCII word of letters, digits and underscores at `p` (2 to
// kMaxKeywordLen bytes), read straight from the text when 16 bytes are at hand: copying it byte
// by byte into a buffer first costs a stalled load per word.
PackedWord pack_upper_ascii(const char* p, std::size_t len, std::size_t available) {
  PackedWord w;
  if (std::endian::native == std::endian::little && available >= 16) {
    std::memcpy(&w.lo, p, 8);
    std::memcpy(&w.hi, p + 8, 8);
    if (len < 8) {
      w.lo &= (std::uint64_t{1} << (8 * len)) - 1;
      w.hi = 0;
    } else {
      w.hi &= len == 8 ? 0 : (std::uint64_t{1} << (8 * (len - 8))) - 1;
    }
  } else {
    char buf[16] = {};
    std::memcpy(buf, p, len);
    std::memcpy(&w.lo, buf, 8);
    std::memcpy(&w.hi, buf + 8, 8);
  }
  // Lower-case letters are the only bytes here with both 0x40 and 0x20 set; clearing 0x20 where
  // 0x40 is set upper-cases them and leaves digits, '_', capitals and the zero padding alone.
  constexpr std::uint64_t k40 = 0x4040'4040'4040'4040u;
  w.lo &= ~((w.lo & k40) >> 1);
  w.hi &= ~((w.hi & k40) >> 1);
  return w;
}

const KeywordTable& keywords() {
  static const KeywordTable table;
  return table;
}

// Ordered: the classes from kWordStart on continue a word.
enum CharClass : unsigned char { kOther, kSpace, kWordStart, kDigit };

// Bytes from 0x80 up are kOther here; the scanner decodes them before asking about letters or
// spaces.
constexpr std::array<CharClass, 256> make_ascii_classes() {
  std::array<CharClass, 256> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = kSpace;
  t[' '] = kSpace;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kWordStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWordStart;
  t['_'] = kWordStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  return t;
}
constexpr std::array<CharClass, 256> kAscii = make_ascii_classes();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text), s_(text.data()), n_(text.size()) {}

  // `Out` takes lexemes: reserve(bytes of text), count(), last_is_error(), extend_last(len) and
  // push(len, kind).
  template <class Out>
  void run(Out& out) {
    out.reserve(n_);
    const std::size_t first = out.count();
    while (i_ < n_) {
      std::size_t start = i_;
      SyntaxKind kind = next();
      const auto len = static_cast<std::uint32_t>(i_ - start);
      // A run of characters that start no lexeme is one ERROR lexeme: one token and one parse
      // error however long the run, so a file of garbage costs no more than a file of SQL.
      if (kind == K::ERROR && out.count() > first && out.last_is_error()) {
        out.extend_last(len);
      } else {
        out.push(len, kind);
      }
    }
  }

 private:
  bool has(std::size_t i, char c) const { return i < n_ && s_[i] == c; }

  SyntaxKind next() {
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c >= 0x80) return non_ascii();
    switch (kAscii[c]) {
      case kSpace:
        return white_space();
      case kWordStart:
        return word();
      case kDigit:
        return number();
      case kOther:
        break;
    }
    return punctuation(static_cast<char>(c));
  }

  SyntaxKind non_ascii() {
    DecodedChar d = decode_utf8(text_, i_);
    if (d.valid && is_white_space(d.cp)) return white_space();
    if (d.valid && d.cp == kByteOrderMark && i_ == 0) {
      // An editor may keep a file's byte order mark in the text it sends; it counts the mark in
      // its columns, so it stays in the text as white space.
      i_ += d.len;
      return white_space();
    }
    if (d.valid && is_alphabetic(d.cp)) return word();
    i_ += d.len;
    return K::ERROR;
  }

  // The loops below keep the position in a local: the member would be stored back on every byte.
  SyntaxKind white_space() {
    std::size_t i = i_;
    while (i < n_) {
      auto c = static_cast<unsigned char>(s_[i]);
      if (c < 0x80) {
        if (kAscii[c] != kSpace) break;
        ++i;
      } else {
        DecodedChar d = decode_utf8(text_, i);
        if (!d.valid || !is_white_space(d.cp)) break;
        i += d.len;
      }
    }
    i_ = i;
    return K::WHITESPACE;
  }

  SyntaxKind word() {
    std::size_t start = i_;
    std::size_t i = i_;
    bool ascii = true;
    while (i < n_) {
      auto c = static_cast<unsigned char>(s_[i]);
      if (c < 0x80) {
        if (kAscii[c] < kWordStart) break;  // letters, '_' and digits continue a word
        ++i;
      } else {
        DecodedChar d = decode_utf8(text_, i);
        if (!d.valid || !(is_alphabetic(d.cp) || is_numeric(d.cp))) break;
        ascii = false;
        i += d.len;
      }
    }
    i_ = i;
    std::string_view word = text_.substr(start, i_ - start);
    if (ascii) {
      if (word.size() < 2 || word.size() > kMaxKeywordLen) return K::IDENT;
      return keywords_.find_packed(pack_upper_ascii(s_ + start, word.size(), n_ - start),
                                   word.size());
    }
    // Non-ASCII letters can still spell a keyword once upper-cased ("ſelect", "croß").
    std::string upper = unicode_upper(word);
    return keywords_.find(upper.data(), upper.size());
  }

  SyntaxKind number() {
    while (i_ < n_ && kAscii[static_cast<unsigned char>(s_[i_])] == kDigit) ++i_;
    if (has(i_, '.') && i_ + 1 < n_ && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      ++i_;
      while (i_ < n_ && kAscii[static_cast<unsigned char>(s_[i_])] == kDigit) ++i_;
    }
    return K::NUMBER;
  }

  SyntaxKind one(SyntaxKind kind, std::size_t len = 1) {
    i_ += len;
    return kind;
  }

  SyntaxKind punctuation(char c) {
    switch (c) {
      case '(':
        return one(K::LPAREN);
      case ')':
        return one(K::RPAREN);
      case ',':
        return one(K::COMMA);
      case '.':
        return one(K::DOT);
      case '*':
        return one(K::STAR);
      case '+':
        return one(K::PLUS);
      case '%':
        return one(K::PERCENT);
      case '[':
        return one(K::LBRACKET);
      case ']':
        return one(K::RBRACKET);
      case '{':
        return one(K::LBRACE);
      case '}':
        return one(K::RBRACE);
      case '-':
        if (has(i_ + 1, '-')) return line_comment();
        if (has(i_ + 1, '>'))
          return has(i_ + 2, '>') ? one(K::JSON_ARROW_TEXT, 3) : one(K::JSON_ARROW, 2);
        return one(K::MINUS);
      case '/':
        if (has(i_ + 1, '*')) return block_comment();
        return one(K::DIVIDE);
      case '<':
        if (has(i_ + 1, '@')) return one(K::LT_AT, 2);
        if (has(i_ + 1, '>')) return one(K::NE, 2);
        if (has(i_ + 1, '=')) return one(K::LE, 2);
        return one(K::LT);
      case '>':
        return has(i_ + 1, '=') ? one(K::GE, 2) : one(K::GT);
      case '=':
        return has(i_ + 1, '>') ? one(K::ARROW, 2) : one(K::EQ);
      case '!':
        if (has(i_ + 1, '~'))
          return has(i_ + 2, '*') ? one(K::NOT_TILDE_STAR, 3) : one(K::NOT_TILDE, 2);
        if (has(i_ + 1, '=')) return one(K::NE, 2);
        return one(K::ERROR);
      case '~':
        return has(i_ + 1, '*') ? one(K::TILDE_STAR, 2) : one(K::TILDE);
      case '#':
        if (has(i_ + 1, '>'))
          return has(i_ + 2, '>') ? one(K::HASH_ARROW_TEXT, 3) : one(K::HASH_ARROW, 2);
        return one(K::ERROR);
      case '@':
        return has(i_ + 1, '>') ? one(K::AT_GT, 2) : one(K::ERROR);
      case '|':
        return has(i_ + 1, '|') ? one(K::CONCAT, 2) : one(K::ERROR);
      case ':':
        return has(i_ + 1, ':') ? one(K::DOUBLE_COLON, 2) : one(K::COLON);
      case '\'':
      case '"':
        return string(c);
      default:
        return one(K::ERROR);
    }
  }

  // Ends at any line end the editor shows (a lone carriage return starts a line there too), so
  // the text after it is read as the editor shows it. Line-end and NUL bytes never occur inside
  // a multi-byte character, so scanning bytes is safe.
  SyntaxKind line_comment() {
    i_ += 2;
    while (i_ < n_ && s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '\0') ++i_;
    return K::COMMENT;
  }

  SyntaxKind block_comment() {
    i_ += 2;
    std::size_t depth = 1;
    while (i_ < n_ && s_[i_] != '\0') {
      if (s_[i_] == '/' && has(i_ + 1, '*')) {
        ++depth;
        i_ += 2;
      } else if (s_[i_] == '*' && has(i_ + 1, '/')) {
        i_ += 2;
        if (--depth == 0) break;
      } else {
        ++i_;
      }
    }
    return K::COMMENT;
  }

  SyntaxKind string(char quote) {
    ++i_;
    while (i_ < n_ && s_[i_] != '\0') {
      char c = s_[i_];
      if (c == '\\') {
        ++i_;
        if (i_ < n_ && s_[i_] != '\0') i_ += decode_utf8(text_, i_).len;
      } else if (c == quote) {
        ++i_;
        if (!has(i_, quote)) break;
        ++i_;  // a doubled quote stands for one quote character
      } else {
        ++i_;
      }
    }
    return K::STRING;
  }

  const KeywordTable& keywords_ = keywords();
  std::string_view text_;
  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
};

}  // namespace

SyntaxKind keyword_kind(std::string_view upper) {
  return keywords().find(upper.data(), upper.size());
}

namespace {

// A text over 2 MB takes the most it may need, a lexeme per byte, behind huge pages: it is not
// grown by copies, and only what it fills is ever touched.
template <class T>
void reserve_for_text(std::vector<T>& v, std::size_t bytes, std::size_t per_lexeme_guess) {
  if (bytes > (std::size_t{2} << 20)) {
    syntax::reserve_advised(v, v.size() + bytes + 1);
  } else {
    v.reserve(v.size() + bytes / per_lexeme_guess + 8);
  }
}

struct LexemeOut {
  std::vector<Lexeme>& out;
  void reserve(std::size_t bytes) { reserve_for_text(out, bytes, 4); }
  std::size_t count() const { return out.size(); }
  bool last_is_error() const { return out.back().kind == K::ERROR; }
  void extend_last(std::uint32_t len) { out.back().len += len; }
  void push(std::uint32_t len, SyntaxKind kind) { out.push_back({len, kind}); }
};

struct SplitOut {
  std::vector<std::uint32_t>& starts;
  std::vector<std::uint8_t>& kinds;
  std::uint32_t offset = 0;
  void reserve(std::size_t bytes) {
    reserve_for_text(starts, bytes, 4);
    reserve_for_text(kinds, bytes, 4);
  }
  std::size_t count() const { return kinds.size(); }
  bool last_is_error() const { return kinds.back() == to_raw(K::ERROR); }
  static_assert(kSyntaxKindCount <= 256, "a lexeme's kind is kept in a byte");
  void extend_last(std::uint32_t len) { offset += len; }
  void push(std::uint32_t len, SyntaxKind kind) {
    starts.push_back(offset);
    kinds.push_back(static_cast<std::uint8_t>(to_raw(kind)));
    offset += len;
  }
};

}  // namespace

std::vector<Lexeme> tokenize(std::string_view text) {
  std::vector<Lexeme> out;
  LexemeOut sink{out};
  Scanner(text).run(sink);
  return out;
}

void tokenize_into(std::string_view text, std::vector<Lexeme>& out) {
  out.clear();
  LexemeOut sink{out};
  Scanner(text).run(sink);
}

void tokenize_into(std::string_view text, std::vector<std::uint32_t>& starts,
                   std::vector<std::uint8_t>& kinds) {
  starts.clear();
  kinds.clear();
  SplitOut sink{starts, kinds};
  Scanner(text).run(sink);
  starts.push_back(sink.offset);
}

}  // namespace quilm::parser
