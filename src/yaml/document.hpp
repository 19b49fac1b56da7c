// Reading one YAML document through libyaml's event API: the document's nodes as cursors
// (`Node`) with their positions and paths, aliases replayed within a budget, a nesting limit,
// and error values whose text names the path and the position of the failing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::yaml {

// A place in the text. All counts start at 0; `index` and `column` count characters.
struct Mark {
  std::uint64_t index = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  bool operator==(const Mark&) const = default;
};

// Why a read failed: the complete text ("path: problem at line L column C") and, when the
// failure has a place, that place.
struct Error {
  std::string message;
  std::optional<Mark> position;

  bool operator==(const Error&) const = default;
};

// The value of a read: the T that was read, or the error that ended the read.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error)
      : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };
enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };

// Limits that keep hostile texts from exhausting the stack, memory or time.
inline constexpr std::size_t kMaxNesting = 128;      // mappings and sequences inside each other
inline constexpr std::uint64_t kReplayFactor = 100;  // alias replays per event of the document
// What replaying may copy at most, whatever the size of the document.
inline constexpr std::uint64_t kMaxReplayedNodes = 1'000'000;
inline constexpr std::uint64_t kMaxReplayedBytes = 64u << 20;

// Thrown by a value reader for a problem that is reported at the enclosing mapping or sequence
// (its path and its position), such as a text that is not one of a field's allowed words.
struct FieldError {
  std::string message;
};

// "one of `a`, `b`, `c`", "`a` or `b`", "`a`": the names a message expects.
std::string expected_names(const std::vector<std::string_view>& names);

namespace detail {

enum class EventKind : std::uint8_t { Scalar, SequenceStart, MappingStart, End, Alias };

struct Event {
  EventKind kind = EventKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  bool flow = false;  // a start event: the collection is written in brackets
  Mark mark;
  // A start event: the index of its End event (the event count when it never ends).
  // An alias: the index of the node its anchor marks.
  std::uint32_t link = 0;
  std::string tag;
  std::string text;
};

// The events of the first document of a text, cut short where libyaml (or a limit) stopped.
struct Stream {
  std::vector<Event> events;
  std::optional<Error> cut;       // reported when a read needs the events that are missing
  std::optional<Error> trailing;  // reported after a read that succeeded (a second document)
  bool empty = false;             // the text holds no document at all
  std::size_t text_size = 0;
};

struct PathLink {
  const PathLink* parent = nullptr;
  std::string_view key;  // a mapping key; empty with is_index for a list item
  std::size_t index = 0;
  bool is_index = false;
  bool is_unknown = false;  // a value under a key that is not a scalar
};

struct Context;

// Thrown inside a read to end it with its error.
struct Failure {
  Error error;
};

}  // namespace detail

// A YAML node of the document being read. Aliases are already replaced by the node their
// anchor marks. A Node is only valid during the read that produced it.
class Node {
 public:
  NodeKind kind() const;
  bool is_scalar() const { return kind() == NodeKind::Scalar; }
  bool is_sequence() const { return kind() == NodeKind::Sequence; }
  bool is_mapping() const { return kind() == NodeKind::Mapping; }

  // Scalar text exactly as libyaml gives it; empty for a collection.
  const std::string& text() const;
  ScalarStyle style() const;
  // The resolved tag ("!name" for a local tag, "tag:yaml.org,2002:int" for `!!int`), or "".
  const std::string& tag() const;
  // A local tag `!name` names a variant of an enumeration; returns the name.
  std::optional<std::string_view> local_tag() const;
  Mark mark() const;

  // A plain scalar with no text: `key:` with nothing after it, or a document that is only `---`.
  bool is_empty_value() const;
  // The reading of an optional value: an empty value or a plain `~`, `null`, `Null`, `NULL`.
  // Throws a FieldError for a scalar tagged `!!null` whose text is not one of those words.
  bool is_null_value() const;

  // What was found, for "invalid type" messages: `map`, `sequence`, `unit value`,
  // boolean `true`, integer `7`, floating point `1.5`, string "abc".
  std::string describe() const;

  // Visits each entry of a mapping (keys in document order) or each item of a sequence.
  // Value nodes get the key (or `[i]`) added to their path; keys keep the mapping's path.
  // A FieldError thrown by the visitor is reported at this collection.
  template <class F>
  void for_each_entry(F&& visit) const;
  template <class F>
  void for_each_item(F&& visit) const;

  // End the read with an error at this node: "path: message at line L column C".
  [[noreturn]] void fail(std::string_view message) const;
  // "invalid type: {found}, expected {expected}".
  [[noreturn]] void fail_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}".
  [[noreturn]] void fail_value(std::string_view expected) const;

 private:
  friend struct detail::Context;
  Node(detail::Context* context, std::uint32_t index, const detail::PathLink* path,
       std::uint32_t level, bool replayed)
      : context_(context), index_(index), path_(path), level_(level), replayed_(replayed) {}

  const detail::Event& event() const;
  // First child event of this collection; checks the kind and the nesting limit.
  std::uint32_t enter(NodeKind expected) const;
  // True at the End of the collection; throws the cut when the events stop before it.
  bool at_end(std::uint32_t index) const;
  std::uint32_t next(std::uint32_t index) const;
  Node child(std::uint32_t index, const detail::PathLink* path) const;
  detail::PathLink key_link(std::uint32_t key_index) const;

  detail::Context* context_;
  std::uint32_t index_;
  const detail::PathLink* path_;
  std::uint32_t level_;  // mappings and sequences around this node
  bool replayed_;        // reached through an alias
};

struct ReadOptions {
  // A text without any document reads as one empty value instead of failing with
  // "EOF while parsing a value".
  bool empty_text_is_empty_value = false;
};

namespace detail {

Stream parse_stream(std::string_view text, const ReadOptions& options);

// Walks over the events of a stream as the nodes they make, for readers that need the places of
// keys and brackets (which the records read do not keep). Aliases are not followed.
// The event after the node at `at`, a collection's end passed.
std::uint32_t after_node(const std::vector<Event>& events, std::uint32_t at);
// Each (key, value) pair of events of the mapping at `at`, in document order; none when `at` is no
// mapping or the mapping is cut short.
std::vector<std::pair<std::uint32_t, std::uint32_t>> mapping_entries(
    const std::vector<Event>& events, std::uint32_t at);
// The value of the last scalar key `key` of the mapping at `at`: the one a reading keeps.
std::optional<std::uint32_t> last_value(const std::vector<Event>& events,
                                        std::optional<std::uint32_t> at, std::string_view key);

struct Context {
  explicit Context(const Stream& s);
  Node root();
  // The node at `index`; an alias is replaced by its anchor's node, within the replay budget.
  Node make(std::uint32_t index, const PathLink* path, std::uint32_t level, bool replayed);
  [[noreturn]] void throw_cut() const;

  const Stream& stream;
  std::uint64_t replays = 0;          // aliases followed
  std::uint64_t replayed_events = 0;  // nodes visited through aliases
  std::uint64_t replayed_bytes = 0;   // scalar text visited through aliases
  std::uint64_t replay_limit;
  std::uint64_t node_limit;
  std::uint64_t byte_limit;
};

// An error positioned at a node, with the node's path.
Error error_at(const PathLink* path, const Mark& mark, std::string_view message);

}  // namespace detail

template <class F>
void Node::for_each_entry(F&& visit) const {
  std::uint32_t i = enter(NodeKind::Mapping);
  try {
    while (!at_end(i)) {
      std::uint32_t value_index = next(i);
      if (at_end(value_index)) break;  // libyaml always pairs keys with values
      detail::PathLink link = key_link(i);
      Node key = child(i, path_);
      Node value = child(value_index, &link);
      visit(key, value);
      i = next(value_index);
    }
  } catch (const FieldError& e) {
    fail(e.message);
  }
}

template <class F>
void Node::for_each_item(F&& visit) const {
  std::uint32_t i = enter(NodeKind::Sequence);
  try {
    for (std::size_t n = 0; !at_end(i); ++n) {
      detail::PathLink link{path_, {}, n, true, false};
      visit(child(i, &link));
      i = next(i);
    }
  } catch (const FieldError& e) {
    fail(e.message);
  }
}

// Reads the first document of `text` with `read_root(const Node&)`. Exactly one document is
// allowed; a second one fails with "deserializing from YAML containing more than one document
// is not supported" once the first has been read.
template <class T, class F>
Result<T> read_document(std::string_view text, F&& read_root, const ReadOptions& options = {}) {
  detail::Stream stream = detail::parse_stream(text, options);
  detail::Context context(stream);
  try {
    Node root = context.root();
    try {
      T value = read_root(root);
      if (stream.trailing) return *stream.trailing;
      return value;
    } catch (const FieldError& e) {
      root.fail(e.message);
    }
  } catch (const detail::Failure& f) {
    return f.error;
  }
}

}  // namespace quilm::yaml
