#include "lsp/service.hpp"

#include "analysis/analysis_host.hpp"
#include "lsp/handlers.hpp"
#include "lsp/publish.hpp"
#include "lsp/server_state.hpp"
#include "lspfw/server.hpp"
#include "runtime/runtime.hpp"

#include <variant>

namespace quilm::lsp {

void async_main(runtime::Runtime& runtime, int input_fd, int output_fd) {
  analysis::AnalysisHost::adopt_python_leftovers();
  lspfw::Server server(runtime.handler_context(), input_fd, output_fd);
  auto state = server_state_new(server.client());
  state->runtime = &runtime;
  state->publication_lanes = std::make_shared<runtime::Lanes>(runtime, kPublicationLanes);
  register_handlers(server.router(), state);
  // An edit's evaluation goes to a worker woken as the edit is read, rather than once the handler
  // thread, woken too, has stored its text (the hand-over then costs no wake-up of its own, and the
  // handler thread makes no system call for it). Only for an edit that comes alone: behind other
  // messages (documents opened by the thousand) the handler thread reaches it too late for any
  // spinner, and one woken per message only burns a core each.
  server.on_arrival([&runtime](const lspfw::IncomingMessage& message, bool behind_others) {
    const auto* note = std::get_if<lspfw::NotificationMessage>(&message);
    if (note != nullptr && !behind_others &&
        (note->method == "textDocument/didChange" || note->method == "textDocument/didOpen"))
      runtime.expect_evaluation();
  });
  // An edit's publication cancelled while more messages wait is held until none waits.
  state->messages_waiting = [&server] { return server.messages_waiting(); };
  server.on_idle([state] { return publish_held(state); });
  // After `exit` no answer is wanted: evaluations under way on the workers unwind at their next
  // query instead of finishing work nobody reads.
  std::function<void()> stop_evaluations = evaluation_stopper(*state);
  server.on_exit(stop_evaluations);
  server.serve();
  state->served = true;
  state->messages_waiting = nullptr;
  // Served: every handler has ended, so what still evaluates on the workers (warm-ups, checks of
  // other documents) is for nobody, whether `exit` came or the input just ended.
  stop_evaluations();
  analysis::AnalysisHost::end_python_processes();
  // The process ends next: its memory goes back whole rather than object by object, which takes
  // seconds for a large workspace (a million-statement document: tens of seconds under a
  // sanitizer on a busy machine). Kept reachable from static storage, so leak checkers count
  // nothing; the store is volatile, since nothing reads it and a compiler would drop it.
  [[maybe_unused]] static std::shared_ptr<ServerState>* volatile kept = nullptr;
  kept = new std::shared_ptr<ServerState>(state);
}

}  // namespace quilm::lsp
