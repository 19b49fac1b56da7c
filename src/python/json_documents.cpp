#include "python/json_documents.hpp"

#include "base/text.hpp"
#include "core/dir_walk.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

namespace quilm::python {
namespace {

// Deep enough for every document here (the cache nests five levels); it bounds the reader's stack
// and the recursion of freeing what it read.
constexpr std::size_t kMaxDepth = 512;

// The most values a runner's output may hold: each costs a `Value` of about a hundred bytes, so an
// output of millions of small numbers would take gigabytes; models take a few values each.
constexpr std::size_t kMaxValues = 200'000;

// ---- A strictly read document ------------------------------------------------------------

struct Member;

struct Value {
  enum class Kind { Null, Boolean, Unsigned, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  std::uint64_t number = 0;  // Unsigned only
  std::string text;          // String only
  std::vector<Value> items;
  std::vector<Member> members;
  std::size_t offset = 0;  // bytes read when the value (or its opening bracket) was complete

  const Value* member(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

Value of_kind(Value::Kind kind) {
  Value value;
  value.kind = kind;
  return value;
}

const Value* Value::member(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Counts the bytes the parser has taken, so that a problem found by the reader (a duplicate
// member, a value of the wrong shape) can name where it stands.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* begin, const char* at, std::size_t* taken)
      : begin_(begin), at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* begin_;
  const char* at_;
  std::size_t* taken_;
};

std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = std::max<std::size_t>(offset - line_start, 1);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Builds the document from the parser's events, refusing a member given twice in one object and
// nesting beyond kMaxDepth.
class DocumentBuilder {
 public:
  using Json = nlohmann::json;

  DocumentBuilder(std::string_view text, const std::size_t* taken) : text_(text), taken_(taken) {}

  bool null() { return add(Value{}); }
  bool boolean(bool) { return add(of_kind(Value::Kind::Boolean)); }
  bool number_integer(Json::number_integer_t) { return add(of_kind(Value::Kind::Integer)); }
  bool number_unsigned(Json::number_unsigned_t number) {
    Value value = of_kind(Value::Kind::Unsigned);
    value.number = number;
    return add(std::move(value));
  }
  bool number_float(Json::number_float_t, const Json::string_t&) {
    return add(of_kind(Value::Kind::Float));
  }
  bool string(Json::string_t& text) {
    Value value = of_kind(Value::Kind::String);
    value.text = std::move(text);
    return add(std::move(value));
  }
  bool binary(Json::binary_t&) { return add(Value{}); }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool key(Json::string_t& key) {
    if (!keys_.back().insert(key).second) {
      return fail("duplicate member \"" + key + "\" at " + position_text(text_, *taken_));
    }
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string message = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..." without its tag.
    if (message.starts_with('[')) {
      if (const std::size_t end = message.find("] "); end != std::string::npos)
        message.erase(0, end + 2);
    }
    return fail(std::move(message));
  }

  std::optional<Value> take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Value* place(Value value) {
    value.offset = *taken_;
    if (open_.empty()) {
      root_ = std::move(value);
      return &*root_;
    }
    Value& parent = *open_.back();
    if (parent.kind == Value::Kind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.push_back(Member{std::move(pending_key_), std::move(value)});
    return &parent.members.back().value;
  }

  bool add(Value value) {
    if (!counted()) return false;
    place(std::move(value));
    return true;
  }

  // Counts one more value; false (and the error) past kMaxValues.
  bool counted() {
    if (++values_ <= kMaxValues) return true;
    return fail("more than " + std::to_string(kMaxValues) + " values at " +
                position_text(text_, *taken_));
  }

  bool open(Value::Kind kind) {
    if (!counted()) return false;
    if (open_.size() >= kMaxDepth) {
      return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels at " +
                  position_text(text_, *taken_));
    }
    open_.push_back(place(of_kind(kind)));
    keys_.emplace_back();
    return true;
  }

  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::size_t* taken_;
  std::optional<Value> root_;
  std::vector<Value*> open_;  // each a container still open; a parent never moves while open
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
  std::size_t values_ = 0;
};

// The one document of the text, with nothing but white space after it.
Result<Value, std::string> read_document(std::string_view text) {
  std::size_t taken = 0;
  DocumentBuilder builder(text, &taken);
  const char* begin = text.data();
  CountingIterator first(begin, begin, &taken);
  CountingIterator last(begin, begin + text.size(), &taken);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (!ok) return builder.error().empty() ? std::string("invalid JSON") : builder.error();
  std::optional<Value> root = builder.take();
  if (!root) return std::string("invalid JSON");
  return std::move(*root);
}

std::string at(std::string_view text, const Value& value) {
  return " at " + position_text(text, value.offset);
}

// ---- Runner output ------------------------------------------------------------------------

Result<PythonModelOutput, std::string> read_output_element(std::string_view text,
                                                           const Value& element,
                                                           std::size_t index) {
  const std::string which = "model " + std::to_string(index) + ": ";
  if (element.kind == Value::Kind::Object) {
    PythonModelOutput output;
    for (auto [key, slot] : {std::pair{"name", &output.name}, std::pair{"sql", &output.sql}}) {
      const Value* member = element.member(key);
      if (member == nullptr) return which + "missing member \"" + key + "\"" + at(text, element);
      if (member->kind != Value::Kind::String)
        return which + "member \"" + key + "\" is not a string" + at(text, *member);
      *slot = member->text;
    }
    return output;
  }
  if (element.kind == Value::Kind::Array && element.items.size() == 2 &&
      element.items[0].kind == Value::Kind::String &&
      element.items[1].kind == Value::Kind::String) {
    return PythonModelOutput{element.items[0].text, element.items[1].text};
  }
  return which + "expected an object with \"name\" and \"sql\" or an array [name, sql]" +
         at(text, element);
}

// ---- Cache --------------------------------------------------------------------------------

// Reads the cache document straight into the cache as the parser's events come, so that memory
// follows what is kept (a model's name and SQL) rather than the document's values: a file of the
// cache's size holding millions of small values would otherwise cost hundreds of bytes for each.
// Members it does not know are passed over (their member names still checked for duplicates); a
// known member of the wrong type, a missing one, a member given twice or nesting beyond kMaxDepth
// refuses the whole document.
class CacheReader {
 public:
  using Json = nlohmann::json;

  bool null() { return scalar(Kind::Other); }
  bool boolean(bool) { return scalar(Kind::Other); }
  bool number_integer(Json::number_integer_t) { return scalar(Kind::Other); }
  bool number_unsigned(Json::number_unsigned_t number) {
    number_ = number;
    return scalar(Kind::Unsigned);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Kind::Other); }
  bool string(Json::string_t& text) {
    text_ = std::move(text);
    return scalar(Kind::String);
  }
  bool binary(Json::binary_t&) { return scalar(Kind::Other); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(Json::string_t& key) {
    if (!frames_.back().keys.insert(key).second) return false;
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::optional<PythonModelCache> take() {
    if (!done_) return std::nullopt;
    return std::move(cache_);
  }

 private:
  enum class Kind { Object, Array, String, Unsigned, Other };
  // Where a value stands in the cache's shape.
  enum class Role { Root, Entries, Entry, Models, Model, Skipped };

  struct Frame {
    Role role;
    std::unordered_set<std::string> keys;  // objects only
    std::size_t seen = 0;                  // the known members read so far
  };

  // The role a value of this kind takes at the current place; none when the shape refuses it.
  // A known scalar member is stored here as it is read.
  std::optional<Role> place(Kind kind) {
    if (frames_.empty()) return kind == Kind::Object ? std::optional(Role::Root) : std::nullopt;
    Frame& parent = frames_.back();
    auto known = [&](Kind expected, Role role) -> std::optional<Role> {
      if (kind != expected) return std::nullopt;
      ++parent.seen;
      return role;
    };
    switch (parent.role) {
      case Role::Root:
        if (key_ == "entries") return known(Kind::Object, Role::Entries);
        return Role::Skipped;
      case Role::Entries:
        if (kind != Kind::Object) return std::nullopt;
        entry_path_ = std::filesystem::path(key_);
        entry_ = CacheEntry{};
        return Role::Entry;
      case Role::Entry:
        if (key_ == "content_hash" || key_ == "context_hash") {
          if (kind != Kind::String) return std::nullopt;
          (key_ == "content_hash" ? entry_.content_hash : entry_.context_hash) = text_;
          return known(kind, Role::Skipped);
        }
        if (key_ == "timestamp") {
          entry_.timestamp = number_;
          return known(Kind::Unsigned, Role::Skipped);
        }
        if (key_ == "models") return known(Kind::Array, Role::Models);
        return Role::Skipped;
      case Role::Models:
        if (kind != Kind::Object) return std::nullopt;
        model_ = CachedModel{};
        return Role::Model;
      case Role::Model:
        if (key_ == "name" || key_ == "sql") {
          if (kind != Kind::String) return std::nullopt;
          (key_ == "name" ? model_.name : model_.sql) = text_;
          return known(kind, Role::Skipped);
        }
        if (key_ == "decorator_line") {
          if (number_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
          model_.decorator_line = static_cast<std::uint32_t>(number_);
          return known(Kind::Unsigned, Role::Skipped);
        }
        return Role::Skipped;
      case Role::Skipped:
        return Role::Skipped;
    }
    return std::nullopt;
  }

  bool scalar(Kind kind) {
    if (frames_.empty()) return false;
    return place(kind).has_value();
  }

  bool open(Kind kind) {
    if (frames_.size() >= kMaxDepth) return false;
    const std::optional<Role> role = place(kind);
    if (!role) return false;
    frames_.push_back(Frame{*role, {}, 0});
    return true;
  }

  // Ends the innermost container; an entry or a model is kept once it has every member.
  bool close() {
    const Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.role) {
      case Role::Root:
        if (frame.seen != 1) return false;
        done_ = true;
        return true;
      case Role::Entry:
        if (frame.seen != 4) return false;
        cache_.entries[entry_path_] = std::move(entry_);
        return true;
      case Role::Model:
        if (frame.seen != 3) return false;
        entry_.models.push_back(std::move(model_));
        return true;
      default:
        return true;
    }
  }

  PythonModelCache cache_;
  std::vector<Frame> frames_;
  std::filesystem::path entry_path_;
  CacheEntry entry_;
  CachedModel model_;
  std::string key_;
  std::string text_;
  std::uint64_t number_ = 0;
  bool done_ = false;
};

}  // namespace

namespace {

// The text with each ill-formed part of `bytes` as U+FFFD, and where in the text each one stands.
std::string lossy_text(std::string_view bytes, std::vector<std::size_t>& replaced) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedChar c = decode_utf8(bytes, pos);
    if (c.valid) {
      out.append(bytes.substr(pos, c.len));
    } else {
      replaced.push_back(out.size());
      out += "\xEF\xBF\xBD";
    }
    pos += c.len;
  }
  return out;
}

}  // namespace

Result<std::vector<PythonModelOutput>, std::string> read_runner_output(std::string_view bytes) {
  std::vector<std::size_t> replaced;
  const std::string text = lossy_text(bytes, replaced);
  Result<Value, std::string> document = read_document(text);
  if (!document) return std::move(document).error();
  const Value& root = document.value();
  if (root.kind != Value::Kind::Array) return "expected an array of models" + at(text, root);
  std::vector<PythonModelOutput> outputs;
  for (std::size_t i = 0; i < root.items.size(); ++i) {
    Result<PythonModelOutput, std::string> output = read_output_element(text, root.items[i], i);
    if (!output) return std::move(output).error();
    // An element runs from its opening bracket to the next one's; outside the elements' strings an
    // ill-formed byte is no JSON, and the document would not have read.
    const std::size_t start = root.items[i].offset - 1;
    const std::size_t end =
        i + 1 < root.items.size() ? root.items[i + 1].offset - 1 : text.size();
    const auto first = std::lower_bound(replaced.begin(), replaced.end(), start);
    output.value().utf8 = first == replaced.end() || *first >= end;
    outputs.push_back(std::move(output).value());
  }
  return outputs;
}

std::string write_project_context(const std::vector<ContextModel>& models) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ContextModel& model : models) {
    nlohmann::ordered_json entry;
    entry["name"] = model.name;
    entry["tags"] = model.tags;
    if (model.directory) entry["directory"] = *model.directory;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json document;
  document["models"] = std::move(list);
  return document.dump();
}

std::optional<PythonModelCache> read_cache_document(std::string_view text) {
  CacheReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return reader.take();
}

std::optional<std::string> write_cache_document(const PythonModelCache& cache) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : cache.entries) {
    if (!core::is_utf8(path.native())) return std::nullopt;
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (const CachedModel& model : entry.models) {
      nlohmann::ordered_json item;
      item["name"] = model.name;
      item["sql"] = model.sql;
      item["decorator_line"] = model.decorator_line;
      models.push_back(std::move(item));
    }
    nlohmann::ordered_json object;
    object["content_hash"] = entry.content_hash;
    object["context_hash"] = entry.context_hash;
    object["models"] = std::move(models);
    object["timestamp"] = entry.timestamp;
    // Appended, not inserted: the object's own insert searches its members first, which made
    // saving a cache of many thousand entries quadratic. The map's keys are distinct already.
    std::vector<std::pair<const std::string, nlohmann::ordered_json>>& members =
        entries.get_ref<nlohmann::ordered_json::object_t&>();
    members.emplace_back(path.native(), std::move(object));
  }
  nlohmann::ordered_json document;
  document["entries"] = std::move(entries);
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

}  // namespace quilm::python
