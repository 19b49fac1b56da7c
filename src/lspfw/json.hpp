// The JSON value type of the protocol: key order is kept as inserted, so objects go out on the wire
// with their members in the order the server builds them.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace quilm::lspfw {

using Json = nlohmann::ordered_json;

// A JSON value that does not have the shape a protocol structure needs.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Serialises for the wire; text that is not valid UTF-8 is replaced instead of failing.
std::string dump_json(const Json& value);

}  // namespace quilm::lspfw
