// quilm-lsp: the language server an editor starts; it speaks LSP on standard input and output.
#include "lsp/service.hpp"
#include "runtime/huge_pages.hpp"
#include "runtime/runtime.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <memory>

int main(int /*argc*/, char** argv) {
  quilm::runtime::start_with_huge_pages(argv);
  // A closed output must end in a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A workspace check builds many scopes in a row: heaps grown 64 MB at a time spare it a system
  // call on every few pages it adds (untouched pages stay out of the resident set).
  mallopt(M_TOP_PAD, 64 << 20);
  // Four malloc arenas, not glibc's eight per core: with one per worker, a request's large buffers
  // (a big model's text and line index) land in an arena that trims them after every request and
  // faults them in again (code actions on a 1.9 MB model: 20 ms against 8 ms with four), and each
  // arena keeps its own free memory. Two arenas were slower still for the load and the first check.
  mallopt(M_ARENA_MAX, 4);
  std::unique_ptr<quilm::runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<quilm::runtime::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  try {
    quilm::lsp::async_main(*runtime);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quilm-lsp: %s\n", e.what());
    runtime->shutdown();
    return 1;
  }
  runtime->shutdown();
  return 0;
}
