/*
 * Writes the message and a newline to standard error, then aborts without unwinding.
 */
#include "types/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace quilm::types {

void invariant_failed(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace quilm::types
