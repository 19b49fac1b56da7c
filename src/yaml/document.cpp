/*
 * Turns a YAML text into a flat vector of events for its first document, then lets Node cursors
 * read that vector. parse_stream drives Parser, which owns the libyaml parser and one event at a
 * time, and passes each node event to Collector. Collector links each collection start to its End
 * and each alias to its anchor's node, and stops at an error or a limit, keeping the reason in
 * Stream::cut. Context then hands out Nodes over those events, following aliases within budgets
 * scaled to the event count and text size, and throws the cut when a read needs events past the
 * collected ones. error_at builds each message as the dotted path, the problem, then the line and
 * column.
 */
#include "yaml/document.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "base/text.hpp"
#include "yaml/scalar.hpp"

namespace quilm::yaml {
namespace {

constexpr std::string_view kMultipleDocuments =
    "deserializing from YAML containing more than one document is not supported";
constexpr std::string_view kEndOfStream = "EOF while parsing a value";
constexpr std::string_view kRepetitionLimit = "repetition limit exceeded";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
// Indexes are 32-bit; a text with more events than this is refused.
constexpr std::size_t kMaxEvents = std::numeric_limits<std::uint32_t>::max() - 2;

// Copies libyaml's zero-based counts unchanged; line_column adds 1 only for display.
Mark to_mark(const yaml_mark_t& m) { return Mark{m.index, m.line, m.column}; }

std::string line_column(const Mark& m) {
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// A mark at the very start is treated as having no useful place: error_at then leaves the position
// out, and libyaml_error uses the byte offset instead when it has one.
bool at_text_start(const Mark& m) { return m.line == 0 && m.column == 0; }

// An out-of-memory error has no place. Every other error carries libyaml's problem text, its
// position, and the context libyaml names, if any.
Error libyaml_error(const yaml_parser_t& parser) {
  if (parser.error == YAML_MEMORY_ERROR) return Error{"out of memory", std::nullopt};
  Mark problem = to_mark(parser.problem_mark);
  std::string message = parser.problem ? parser.problem : "unknown YAML error";
  // When the mark still points at the text's start but libyaml gave a nonzero offset, the offset
  // locates the problem better, e.g. "... at position 12".
  if (at_text_start(problem) && parser.problem_offset != 0)
    message += " at position " + std::to_string(parser.problem_offset);
  else
    message += " at " + line_column(problem);
  if (parser.context) {
    Mark context = to_mark(parser.context_mark);
    message += ", ";
    message += parser.context;
    // The context's place is added only when it differs from the problem's, so the same line and
    // column are not printed twice.
    if (!(context == problem)) message += " at " + line_column(context);
  }
  return Error{std::move(message), problem};
}

// Takes the explicit length because scalar text may hold NUL bytes. A null pointer, such as an
// absent anchor or tag, gives an empty string.
std::string text_of(const yaml_char_t* s, std::size_t length) {
  return s ? std::string(reinterpret_cast<const char*>(s), length) : std::string();
}
// Only for NUL-terminated anchor and tag names.
std::string text_of(const yaml_char_t* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Any style not listed maps to Plain.
ScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// Owns the libyaml parser and the current event.
class Parser {
 public:
  // libyaml reads the buffer in place, so `text` must outlive this Parser. When initialization
  // fails, no input is set and callers must check initialized() first.
  explicit Parser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_)
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
  }
  // Frees a held event before the parser itself. The parser is deleted only if it was initialized.
  ~Parser() {
    release();
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool initialized() const { return ok_; }
  // The next event, or the parser's error.
  bool next(Error& error) {
    // The previous event is freed before yaml_parser_parse overwrites event_. After a failed parse
    // has_event_ stays false, so nothing is freed twice.
    release();
    if (!yaml_parser_parse(&parser_, &event_)) {
      error = libyaml_error(parser_);
      return false;
    }
    has_event_ = true;
    return true;
  }
  const yaml_event_t& event() const { return event_; }

 private:
  void release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
};

// Collects the node events of one document, resolving aliases to the index of their anchor's
// node, and stops (with the reason in `stream.cut`) at a syntax error, an unknown anchor or a
// nesting deeper than the limit, so memory stays proportional to the text read so far.
class Collector {
 public:
  explicit Collector(detail::Stream& stream) : stream_(stream) {}

  // False when the events were cut.
  bool add(const yaml_event_t& e) {
    // Checked before each push, so every stored index, and the event count that finish may store
    // as a link, stays within 32 bits.
    if (stream_.events.size() >= kMaxEvents)
      return cut(Error{"document too large", to_mark(e.start_mark)});
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        detail::Event& ev =
            push(detail::EventKind::Scalar, e, e.data.scalar.anchor, e.data.scalar.tag);
        ev.text = text_of(e.data.scalar.value, e.data.scalar.length);
        ev.style = to_style(e.data.scalar.style);
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // open_ holds the starts not yet ended, so a start is refused once kMaxNesting collections
        // are already open.
        if (open_.size() + 1 > kMaxNesting)
          return cut(detail::error_at(nullptr, to_mark(e.start_mark), kRecursionLimit));
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        detail::Event& ev =
            push(seq ? detail::EventKind::SequenceStart : detail::EventKind::MappingStart, e,
                 seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor,
                 seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
        ev.flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                      : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        // Remembers this start so that its End can set its link.
        open_.push_back(static_cast<std::uint32_t>(stream_.events.size() - 1));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // An End carries no anchor or tag. It closes the innermost open start; the empty check
        // keeps an unmatched End from touching open_.
        push(detail::EventKind::End, e, nullptr, nullptr);
        if (!open_.empty()) {
          stream_.events[open_.back()].link = static_cast<std::uint32_t>(stream_.events.size() - 1);
          open_.pop_back();
        }
        return true;
      case YAML_ALIAS_EVENT: {
        // Anchors are recorded as their nodes are pushed, so an alias sees only anchors written
        // before it. A redefined anchor maps to its latest node.
        auto it = anchors_.find(text_of(e.data.alias.anchor));
        if (it == anchors_.end())
          return cut(detail::error_at(nullptr, to_mark(e.start_mark), "unknown anchor"));
        detail::Event& ev = push(detail::EventKind::Alias, e, nullptr, nullptr);
        // The link is the anchored node's own event. That event is never an alias, because alias
        // events register no anchor, so Context::make needs only one hop.
        ev.link = it->second;
        return true;
      }
      // Stream and document events are not stored; parse_stream handles the document end itself.
      default:
        return true;
    }
  }

  // Returns false so that the loop in parse_stream stops at the first cut.
  bool cut(Error error) {
    stream_.cut = std::move(error);
    return false;
  }

  // Collections left open by a cut end beyond the last event.
  void finish() {
    // A start without an End links to the event count, one past the last event. Node::at_end and
    // Context::make then throw the cut there instead of reading past the vector.
    for (std::uint32_t i : open_)
      stream_.events[i].link = static_cast<std::uint32_t>(stream_.events.size());
  }

 private:
  detail::Event& push(detail::EventKind kind, const yaml_event_t& e, const yaml_char_t* anchor,
                      const yaml_char_t* tag) {
    detail::Event& ev = stream_.events.emplace_back();
    ev.kind = kind;
    ev.mark = to_mark(e.start_mark);
    ev.tag = text_of(tag);
    // The anchor maps to the node's first event, its start event for a collection, before any
    // children are pushed.
    if (anchor) anchors_[text_of(anchor)] = static_cast<std::uint32_t>(stream_.events.size() - 1);
    return ev;
  }

  detail::Stream& stream_;
  std::vector<std::uint32_t> open_;
  std::unordered_map<std::string, std::uint32_t> anchors_;
};

}  // namespace

std::string expected_names(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return std::string("`").append(n).append("`"); };
  // An empty list gives "nothing".
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

namespace detail {

// The first next() call consumes the stream start. The second consumes either the first document's
// start or, for a text without documents, the stream end.
Stream parse_stream(std::string_view text, const ReadOptions& options) {
  Stream stream;
  stream.text_size = text.size();
  Parser parser(text);
  if (!parser.initialized()) {
    stream.cut = Error{"out of memory", std::nullopt};
    return stream;
  }
  Error error;
  if (!parser.next(error) || !parser.next(error)) {  // stream start, then the first document
    stream.cut = std::move(error);
    return stream;
  }
  // With the option set, one default Event is pushed: a plain scalar with empty text, which
  // Node::is_empty_value accepts. Otherwise events stay empty and Context::root throws the
  // end-of-stream error.
  if (parser.event().type == YAML_STREAM_END_EVENT) {
    stream.empty = true;
    if (options.empty_text_is_empty_value) stream.events.emplace_back();
    return stream;
  }
  Collector collector(stream);
  for (;;) {
    // A syntax error keeps the events read so far. A read that reaches past them throws this
    // error.
    if (!parser.next(error)) {
      collector.cut(std::move(error));
      break;
    }
    // After the first document, one more event is read. Anything but the stream end, or an error
    // reading it, goes to `trailing`, which read_document reports only after a read that
    // succeeded.
    if (parser.event().type == YAML_DOCUMENT_END_EVENT) {
      if (!parser.next(error))
        stream.trailing = std::move(error);
      else if (parser.event().type != YAML_STREAM_END_EVENT)
        stream.trailing = Error{std::string(kMultipleDocuments), std::nullopt};
      break;
    }
    if (!collector.add(parser.event())) break;
  }
  // Runs on every exit from the loop, so unclosed starts get their links even after a cut.
  collector.finish();
  return stream;
}

// For example, a mapping start at 3 whose End is at 7 gives 8; a scalar or alias at 3 gives 4.
std::uint32_t after_node(const std::vector<Event>& events, std::uint32_t at) {
  const Event& event = events[at];
  const bool collection =
      event.kind == EventKind::MappingStart || event.kind == EventKind::SequenceStart;
  return collection ? event.link + 1 : at + 1;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> mapping_entries(
    const std::vector<Event>& events, std::uint32_t at) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  if (at >= events.size() || events[at].kind != EventKind::MappingStart) return entries;
  const std::uint32_t end = events[at].link;
  // A mapping cut short links to the event count, so it yields no entries at all rather than a
  // partial list.
  if (end >= events.size()) return {};
  for (std::uint32_t key = at + 1; key < end;) {
    const std::uint32_t value = after_node(events, key);
    // A key with no value before the End means broken pairing; the whole result is dropped.
    if (value >= end) return {};
    entries.emplace_back(key, value);
    key = after_node(events, value);
  }
  return entries;
}

// Later duplicates of a key override earlier ones as the loop walks in order. Keys that are not
// scalars, aliases among them, never match.
std::optional<std::uint32_t> last_value(const std::vector<Event>& events,
                                        std::optional<std::uint32_t> at, std::string_view key) {
  if (!at) return std::nullopt;
  std::optional<std::uint32_t> found;
  for (const auto& [name, value] : mapping_entries(events, *at)) {
    if (events[name].kind == EventKind::Scalar && events[name].text == key) found = value;
  }
  return found;
}

Error error_at(const PathLink* path, const Mark& mark, std::string_view message) {
  std::vector<const PathLink*> links;
  for (const PathLink* p = path; p; p = p->parent) links.push_back(p);
  std::string text;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const PathLink& link = **it;
    if (link.is_index) {
      text += '[';
      text += std::to_string(link.index);
      text += ']';
      continue;
    }
    if (!text.empty()) text += '.';
    text += link.is_unknown ? std::string_view("?") : link.key;
  }
  if (!text.empty()) text += ": ";
  text += message;
  if (!at_text_start(mark)) text += " at " + line_column(mark);
  return Error{std::move(text), mark};
}

// Budgets scale with the document, with floors of 1. For 50 events and 2000 bytes: replay_limit
// 5000, node_limit 5000, and byte_limit 200,000, each below its fixed cap.
Context::Context(const Stream& s) : stream(s) {
  std::uint64_t events = std::max<std::uint64_t>(1, s.events.size());
  replay_limit = kReplayFactor * events;
  node_limit = std::min(replay_limit, kMaxReplayedNodes);
  byte_limit = std::min(kReplayFactor * std::max<std::uint64_t>(1, s.text_size), kMaxReplayedBytes);
}

// With no events, the parser's error, if any, is thrown; otherwise end-of-stream is thrown. The
// empty-text option avoids this by storing one event.
Node Context::root() {
  if (stream.events.empty()) {
    if (stream.cut) throw Failure{*stream.cut};
    throw Failure{Error{std::string(kEndOfStream), std::nullopt}};
  }
  return make(0, nullptr, 0, false);
}

Node Context::make(std::uint32_t index, const PathLink* path, std::uint32_t level, bool replayed) {
  // An index past the collected events means the text was cut or ended early.
  if (index >= stream.events.size()) throw_cut();
  const Event* e = &stream.events[index];
  // Every alias followed counts against replay_limit, even when it is reached inside another
  // replay.
  if (e->kind == EventKind::Alias) {
    if (++replays > replay_limit) throw Failure{Error{std::string(kRepetitionLimit), std::nullopt}};
    index = e->link;
    e = &stream.events[index];
    replayed = true;
  }
  // `replayed` passes down through child(), so every node under an alias counts against the node
  // and byte budgets, not just the alias itself.
  if (replayed) {
    // Replays that copy far more than the document holds are refused too: aliases of one big
    // node, repeated, would otherwise take time and memory quadratic in the text.
    replayed_events += 1;
    replayed_bytes += e->text.size() + e->tag.size();  // a tagged value copies its tag too
    if (replayed_events > node_limit || replayed_bytes > byte_limit)
      throw Failure{Error{std::string(kRepetitionLimit), std::nullopt}};
  }
  return Node(this, index, path, level, replayed);
}

// Prefers the parser's error over the generic end-of-stream message.
void Context::throw_cut() const {
  if (stream.cut) throw Failure{*stream.cut};
  throw Failure{Error{std::string(kEndOfStream), std::nullopt}};
}

}  // namespace detail

const detail::Event& Node::event() const { return context_->stream.events[index_]; }

NodeKind Node::kind() const {
  switch (event().kind) {
    case detail::EventKind::SequenceStart:
      return NodeKind::Sequence;
    case detail::EventKind::MappingStart:
      return NodeKind::Mapping;
    default:
      return NodeKind::Scalar;
  }
}

const std::string& Node::text() const { return event().text; }
ScalarStyle Node::style() const { return event().style; }
const std::string& Node::tag() const { return event().tag; }
Mark Node::mark() const { return event().mark; }

// "!color" gives "color". "!", a "!!" tag, and resolved tags such as "tag:yaml.org,2002:int" give
// none.
std::optional<std::string_view> Node::local_tag() const {
  const std::string& t = tag();
  if (t.size() < 2 || t[0] != '!' || t[1] == '!') return std::nullopt;
  return std::string_view(t).substr(1);
}

bool Node::is_empty_value() const {
  return is_scalar() && style() == ScalarStyle::Plain && text().empty();
}

// An explicit `!!null` tag with any other text throws a FieldError, which the enclosing collection
// reports. Untagged text counts only when it is plain.
bool Node::is_null_value() const {
  if (!is_scalar()) return false;
  if (tag() == kTagNull) {
    if (text() == "~" || text() == "null" || text() == "Null" || text() == "NULL") return true;
    throw FieldError{"invalid value: string " + quilm::quoted(text()) + ", expected null"};
  }
  return tag().empty() && style() == ScalarStyle::Plain && is_null_word(text());
}

// Collections are named by kind. Scalars are resolved by resolve_scalar first, so a plain `7`
// reads as "integer `7`" and a quoted one as a string.
std::string Node::describe() const {
  switch (kind()) {
    case NodeKind::Mapping:
      return "map";
    case NodeKind::Sequence:
      return "sequence";
    case NodeKind::Scalar:
      break;
  }
  ScalarValue value = resolve_scalar(*this);
  if (std::holds_alternative<Null>(value)) return "unit value";
  if (auto* b = std::get_if<bool>(&value)) return *b ? "boolean `true`" : "boolean `false`";
  if (auto* n = std::get_if<Number>(&value)) {
    bool is_float = std::holds_alternative<double>(n->value);
    return (is_float ? "floating point `" : "integer `") + n->text() + "`";
  }
  return "string " + quilm::quoted(std::get<std::string>(value));
}

void Node::fail(std::string_view message) const {
  throw detail::Failure{detail::error_at(path_, mark(), message)};
}

void Node::fail_type(std::string_view expected) const {
  fail("invalid type: " + describe() + ", expected " + std::string(expected));
}

void Node::fail_value(std::string_view expected) const {
  fail("invalid value: " + describe() + ", expected " + std::string(expected));
}

// Children start right after the start event. The nesting check repeats the Collector's because
// replayed aliases can nest deeper than the text does.
std::uint32_t Node::enter(NodeKind expected) const {
  if (kind() != expected) fail_type(expected == NodeKind::Mapping ? "a map" : "a sequence");
  if (level_ + 1 > kMaxNesting)
    throw detail::Failure{detail::error_at(nullptr, mark(), kRecursionLimit)};
  return index_ + 1;
}

// A collection whose End was never collected links to the event count, and reaching it throws the
// cut.
bool Node::at_end(std::uint32_t index) const {
  if (index >= context_->stream.events.size()) context_->throw_cut();
  return context_->stream.events[index].kind == detail::EventKind::End;
}

// Skips a whole collection through its link, in the same way as after_node.
std::uint32_t Node::next(std::uint32_t index) const {
  const detail::Event& e = context_->stream.events[index];
  bool start =
      e.kind == detail::EventKind::SequenceStart || e.kind == detail::EventKind::MappingStart;
  return start ? e.link + 1 : index + 1;
}

// Each child is one level deeper and inherits the replayed flag from this node.
Node Node::child(std::uint32_t index, const detail::PathLink* path) const {
  return context_->make(index, path, level_ + 1, replayed_);
}

// An alias key is followed one hop to its node. A key that is not a scalar marks the link unknown.
// The key is a view into the stream's event text, so the link must not outlive the stream.
detail::PathLink Node::key_link(std::uint32_t key_index) const {
  const auto& events = context_->stream.events;
  const detail::Event* key = &events[key_index];
  if (key->kind == detail::EventKind::Alias) key = &events[key->link];
  detail::PathLink link{path_, {}, 0, false, false};
  if (key->kind == detail::EventKind::Scalar)
    link.key = key->text;
  else
    link.is_unknown = true;
  return link;
}

}  // namespace quilm::yaml
