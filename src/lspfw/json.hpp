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

// Serialises for the wire; text that is not valid UTF-8 is replaced instead of failing. A value
// from serialised_json gives its text unchanged.
std::string dump_json(const Json& value);

// A value already serialised (valid JSON text, written on a worker straight from the typed
// structs): an answer of thousands of locations is then neither built as a tree nor walked again
// on the thread that reads the editor's messages. Only dump_json reads it; it is meant as a whole
// result, not as a member of another value.
Json serialised_json(std::string text);

}  // namespace quilm::lspfw
