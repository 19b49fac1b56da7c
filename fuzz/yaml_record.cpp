// Fuzz target: every YAML reader of the project configuration over arbitrary text must end
// with a value or an error, within the nesting and replay limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.hpp"
#include "core/metadata.hpp"
#include "core/seeds.hpp"
#include "core/sources.hpp"
#include "yaml/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quilm;
  (void)yaml::read_text<yaml::Value>(text);
  (void)yaml::read_text<yaml::Value>(text, yaml::ReadOptions{true});
  (void)core::parse_project_config(text);
  (void)core::active_backends_from_config(text);
  (void)core::unstable_schema_from_config(text);
  (void)core::parse_data_latency(text);
  (void)core::read_model_metadata(text);
  (void)core::parse_model_metadata(text);
  (void)core::parse_seed_sidecar(text, "fuzz.yml");
  (void)yaml::read_text<core::RawSourceYaml>(text);
  return 0;
}
