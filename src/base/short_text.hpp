// An immutable string in one machine word, for records kept by the million (a generated model's
// columns): up to seven bytes are held in the word itself, longer texts in one heap block of their
// exact size. A std::string costs four words, and a column holds several names.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quilm {

class ShortText {
 public:
  static constexpr std::size_t kInline = sizeof(void*) - 1;

  ShortText() noexcept { set_inline({}); }
  ShortText(std::string_view text) { assign(text); }  // NOLINT: implicit, as std::string is
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const char* text) : ShortText(std::string_view(text)) {}         // NOLINT
  // The parts one after another, built in place: a record packing two texts into one word pays
  // for no joined copy on the way.
  static ShortText concat(std::initializer_list<std::string_view> parts) {
    ShortText joined;
    joined.assign(parts);
    return joined;
  }
  ShortText(const ShortText& other) { assign(other.view()); }
  ShortText(ShortText&& other) noexcept : word_(other.word_) { other.set_inline({}); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) *this = ShortText(other);
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    std::swap(word_, other.word_);
    return *this;
  }
  ~ShortText() { release(); }

  std::size_t size() const {
    return is_inline() ? (first_byte() >> 1) : static_cast<std::size_t>(block()->size);
  }
  bool empty() const { return size() == 0; }
  const char* data() const {
    return is_inline() ? reinterpret_cast<const char*>(&word_) + 1 : block()->chars;
  }
  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit, as std::string's
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](std::size_t i) const { return data()[i]; }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const ShortText& a, std::string_view b) {
    return a.view() <=> b;
  }
  friend std::string operator+(const ShortText& a, std::string_view b) {
    std::string joined(a.view());
    joined += b;
    return joined;
  }
  friend std::string operator+(std::string_view a, const ShortText& b) {
    std::string joined(a);
    joined += b.view();
    return joined;
  }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
    return out << text.view();
  }

 private:
  static_assert(std::endian::native == std::endian::little,
                "the inline form's tag is the word's first byte, a pointer's low bits");
  struct Block {
    std::uint32_t size;
    char chars[1];
  };
  // Inline: the first byte is the size shifted left once with its low bit set (a heap block's
  // address is even), the text follows it.
  bool is_inline() const { return (first_byte() & 1) != 0; }
  unsigned char first_byte() const { return static_cast<unsigned char>(word_ & 0xff); }
  const Block* block() const { return reinterpret_cast<const Block*>(word_); }
  void set_inline(std::string_view text) {
    word_ = 0;
    auto* bytes = reinterpret_cast<char*>(&word_);
    bytes[0] = static_cast<char>((text.size() << 1) | 1);
    if (!text.empty()) std::memcpy(bytes + 1, text.data(), text.size());
  }
  void assign(std::string_view text) { assign({text}); }
  // Only on a fresh or released word.
  void assign(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    char* to = nullptr;
    if (size <= kInline) {
      word_ = 0;
      auto* bytes = reinterpret_cast<char*>(&word_);
      bytes[0] = static_cast<char>((size << 1) | 1);
      to = bytes + 1;
    } else {
      void* raw = ::operator new(offsetof(Block, chars) + size);
      auto* made = static_cast<Block*>(raw);
      made->size = static_cast<std::uint32_t>(size);
      to = made->chars;
      word_ = reinterpret_cast<std::uintptr_t>(made);
    }
    for (std::string_view part : parts) {
      if (part.empty()) continue;
      std::memcpy(to, part.data(), part.size());
      to += part.size();
    }
  }
  void release() {
    if (!is_inline()) ::operator delete(reinterpret_cast<void*>(word_));
  }

  std::uintptr_t word_;
};

static_assert(sizeof(ShortText) == sizeof(void*));

}  // namespace quilm

template <>
struct std::hash<quilm::ShortText> {
  std::size_t operator()(const quilm::ShortText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
