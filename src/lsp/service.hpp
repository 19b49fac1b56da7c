// The main task: the protocol service on the process's standard input and output.
#pragma once

namespace quilm::runtime {
class Runtime;
}

namespace quilm::lsp {

// Builds the service around a new ServerState and serves on the given descriptors until the input
// ends (or a message follows `exit`); returns once every handler has finished.
void async_main(runtime::Runtime& runtime, int input_fd = 0, int output_fd = 1);

}  // namespace quilm::lsp
