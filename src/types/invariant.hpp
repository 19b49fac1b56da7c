// Stops the process when an internal invariant of this library is broken; never used for bad
// user input, which always becomes a value.
#pragma once

#include <string_view>

namespace quilm::types {

[[noreturn]] void invariant_failed(std::string_view message);

}  // namespace quilm::types
