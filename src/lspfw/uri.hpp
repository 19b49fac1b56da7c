// Conversion between file URIs and absolute file paths, with percent-encoding.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quilm::lspfw {

// The path of a "file" URI (scheme compared case-insensitively, empty or "localhost" authority,
// absolute path, percent-escapes decoded). None for any other scheme, a relative or unparsable URI,
// a query or fragment, or an escape that decodes to a NUL byte. The path is normalised lexically:
// "." and ".." segments resolved after decoding (never above "/"), empty segments dropped.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

// The "file" URI of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded. None for a relative path.
std::optional<std::string> path_to_file_uri(const std::filesystem::path& path);

}  // namespace quilm::lspfw
