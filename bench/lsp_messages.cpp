// Reading protocol messages: a body whose params object has many members must read in time
// linear in its size (a hostile or generated message would otherwise hold up every other request),
// a body of many small values must not cost many times its size (`peak_per_byte`: the
// process's peak resident memory over the body's size, the largest size run last), and a
// document's text is read in a few tens of milliseconds per 50 MB whatever its escapes (every
// message behind it waits for that).
#include "lspfw/jsonrpc.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// A didChange-like request whose params hold one long array of digits.
void DecodeLongArray(benchmark::State& state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":[)";
  body.reserve(megabytes << 20);
  while (body.size() + 4 < (megabytes << 20)) body += "1,";
  body += "1]}}";
  for (auto _ : state) benchmark::DoNotOptimize(quilm::lspfw::decode_message(body));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_per_byte"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecodeLongArray)->Arg(10)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond);

// A didChange of a 50 MB text as the reader takes it (a body it owns): one literal, comment lines,
// short lines (the most escapes an ordinary file has), lines with a character beyond ASCII, and a
// text of escapes alone (NUL characters, each sent as \\u0000).
void DecodeDocumentText(benchmark::State& state) {
  static const char* const kLines[] = {"x", "-- a comment line of a generated file\\n",
                                       "SELECT 1;\\n", "-- caf\xc3\xa9 au lait\\n", "\\u0000"};
  const std::string line = kLines[state.range(0)];
  std::string body =
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":)"
      R"({"uri":"file:///big.sql","version":2},"contentChanges":[{"text":")";
  while (body.size() < 50'000'000) body += line;
  body += "\"}]}}";
  for (auto _ : state) {
    state.PauseTiming();
    std::string owned = body;
    state.ResumeTiming();
    benchmark::DoNotOptimize(quilm::lspfw::decode_message(std::move(owned)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecodeDocumentText)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
