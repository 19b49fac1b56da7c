// The entry point of the one fuzz binary: every fuzz/<name>.cpp is compiled with its
// LLVMFuzzerTestOneInput renamed to quilm_fuzz_<name>, and QUILM_FUZZ_TARGET=<name> in the
// environment picks the one a run exercises. One binary links the instrumented libraries once
// instead of once per target. Reproduce a finding with
//   QUILM_FUZZ_TARGET=<name> build/asan/fuzz/quilm_fuzz <crash file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

#define QUILM_FUZZ_TARGET(name) extern "C" int quilm_fuzz_##name(const std::uint8_t*, std::size_t);
#include "fuzz_targets.inc"
#undef QUILM_FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  FuzzEntry entry;
};

constexpr Target targets[] = {
#define QUILM_FUZZ_TARGET(name) {#name, quilm_fuzz_##name},
#include "fuzz_targets.inc"
#undef QUILM_FUZZ_TARGET
};

// The target QUILM_FUZZ_TARGET names; a missing or unknown name ends the run with the list, so a
// smoke run never passes without fuzzing anything.
FuzzEntry chosen_target() {
  const char* wanted = std::getenv("QUILM_FUZZ_TARGET");
  for (const Target& t : targets) {
    if (wanted != nullptr && t.name == wanted) return t.entry;
  }
  std::fprintf(stderr, "QUILM_FUZZ_TARGET must name one of:");
  for (const Target& t : targets) std::fprintf(stderr, " %.*s", int(t.name.size()), t.name.data());
  std::fprintf(stderr, "\n");
  std::exit(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  chosen_target();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FuzzEntry entry = chosen_target();
  return entry(data, size);
}
