#include "lsp/service.hpp"

#include "lsp/handlers.hpp"
#include "lspfw/server.hpp"
#include "runtime/runtime.hpp"

namespace quilm::lsp {

void async_main(runtime::Runtime& runtime, int input_fd, int output_fd) {
  lspfw::Server server(runtime.handler_context(), input_fd, output_fd);
  auto state = server_state_new(server.client());
  state->runtime = &runtime;
  register_handlers(server.router(), state);
  server.serve();
}

}  // namespace quilm::lsp
