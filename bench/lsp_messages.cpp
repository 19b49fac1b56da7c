// Reading protocol messages: a body whose params object has many members must read in time
// linear in its size (a hostile or generated message would otherwise hold up every other request).
#include "lspfw/jsonrpc.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string wide_message(std::size_t members) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{)";
  for (std::size_t i = 0; i < members; ++i) {
    if (i) body += ',';
    body += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return body + "}}";
}

void DecodeWideObject(benchmark::State& state) {
  const std::string body = wide_message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quilm::lspfw::decode_message(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecodeWideObject)->Arg(1000)->Arg(10000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
