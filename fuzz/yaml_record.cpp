// Fuzzes every YAML reader of the project configuration over arbitrary text. Each must end with a
// value or an error (in bounded time: the smoke run's per-input timeout), give the same answer
// when read again, and a value read must stay within the limits: nesting, and what alias replays
// may copy beyond the document itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "invariant.hpp"
#include "core/config.hpp"
#include "core/metadata.hpp"
#include "core/seeds.hpp"
#include "core/sources.hpp"
#include "yaml/record.hpp"

using namespace quilm;

namespace {

using quilm::fuzz::check;

template <class T, class Same>
bool same_result(const yaml::Result<T>& a, const yaml::Result<T>& b, Same same) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? same(a.value(), b.value()) : a.error() == b.error();
}

template <class T>
bool same_result(const yaml::Result<T>& a, const yaml::Result<T>& b) {
  return same_result(a, b, std::equal_to<>{});
}

struct Extent {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;  // texts and tags
  std::size_t depth = 0;    // sequences and mappings inside each other
};

Extent extent_of(const yaml::Value& root) {
  Extent extent;
  std::vector<std::pair<const yaml::Value*, std::size_t>> todo = {{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (const auto* tagged = value->as_tagged()) {
      extent.bytes += tagged->tag.size();
      todo.emplace_back(tagged->value.get(), depth);
      continue;
    }
    extent.nodes += 1;
    extent.depth = std::max(extent.depth, depth);
    if (const auto* text = value->as_string()) extent.bytes += text->size();
    if (const auto* items = value->as_sequence()) {
      for (const auto& item : *items) todo.emplace_back(&item, depth + 1);
    } else if (const auto* map = value->as_mapping()) {
      for (std::size_t i = 0; i < map->size(); ++i) {
        todo.emplace_back(&map->keys[i], depth + 1);
        todo.emplace_back(&map->values[i], depth + 1);
      }
    }
  }
  return extent;
}

// A value holds each event of the document at most once, plus what replays may copy.
void check_value_within_limits(std::string_view text, const yaml::ReadOptions& options) {
  auto first = yaml::read_text<yaml::Value>(text, options);
  check(same_result(first, yaml::read_text<yaml::Value>(text, options)),
        "the value reader is deterministic");
  if (!first) return;
  yaml::detail::Stream stream = yaml::detail::parse_stream(text, options);
  std::uint64_t events = std::max<std::size_t>(1, stream.events.size());
  std::uint64_t event_bytes = 0;
  for (const auto& event : stream.events) event_bytes += event.text.size() + event.tag.size();
  Extent extent = extent_of(first.value());
  check(extent.depth <= yaml::kMaxNesting, "nesting stays within the limit");
  check(extent.nodes <= events + std::min(yaml::kReplayFactor * events, yaml::kMaxReplayedNodes),
        "replays copy at most the node budget");
  check(extent.bytes <= event_bytes + yaml::kMaxReplayedBytes,
        "replays copy at most the byte budget");
}

bool same_source(const core::RawSourceYaml& a, const core::RawSourceYaml& b) {
  return a.description == b.description && a.columns == b.columns && a.name == b.name &&
         a.materialization == b.materialization;
}

bool same_config(const core::ConfigWithWarnings& a, const core::ConfigWithWarnings& b) {
  return a.config == b.config && a.warnings == b.warnings;
}

// The input with every ".nan" made a plain word: NaN is unequal to itself, so values holding it
// could not be compared.
std::string without_nan(std::string_view input) {
  std::string text(input);
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == '.' && (text[i + 1] | 0x20) == 'n' && (text[i + 2] | 0x20) == 'a' &&
        (text[i + 3] | 0x20) == 'n')
      text[i + 3] = 'x';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = without_nan(std::string_view(reinterpret_cast<const char*>(data), size));
  check_value_within_limits(text, yaml::ReadOptions{});
  check_value_within_limits(text, yaml::ReadOptions{true});
  check(
      same_result(core::parse_project_config(text), core::parse_project_config(text), same_config),
      "the configuration reader is deterministic");
  check(core::active_backends_from_config(text) == core::active_backends_from_config(text),
        "the backends are read deterministically");
  check(core::unstable_schema_from_config(text) == core::unstable_schema_from_config(text),
        "the unstable-schema opt-in is read deterministically");
  check(core::parse_data_latency(text) == core::parse_data_latency(text),
        "the data latency is read deterministically");
  check(same_result(core::read_model_metadata(text), core::read_model_metadata(text)),
        "the model metadata reader is deterministic");
  check(core::parse_model_metadata(text) == core::parse_model_metadata(text),
        "metadata blocks are found deterministically");
  check(core::parse_seed_sidecar(text, "fuzz.yml") == core::parse_seed_sidecar(text, "fuzz.yml"),
        "the seed sidecar reader is deterministic");
  check(same_result(yaml::read_text<core::RawSourceYaml>(text),
                    yaml::read_text<core::RawSourceYaml>(text), same_source),
        "the source file reader is deterministic");
  return 0;
}
