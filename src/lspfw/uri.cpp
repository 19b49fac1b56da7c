/*
 * Converts between "file" URIs and absolute paths. file_uri_to_path parses with uriparser through
 * the ParsedUri holder and checks the scheme, authority, query and fragment. It then
 * percent-decodes each path segment, joins the segments with "/", and has normalized_path resolve
 * dot segments lexically. path_to_file_uri works the other way, byte by byte: it keeps unreserved
 * bytes and "/" and percent-encodes every other byte with upper-case hex.
 */
#include "lspfw/uri.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "lspfw/ascii.hpp"

namespace quilm::lspfw {
namespace {

std::string_view range_text(const UriTextRangeA& range) {
  // An absent component has null pointers and gives an empty view, so this cannot tell absent from
  // empty; callers that need the difference test .first themselves.
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// Owns one parse result. Members are freed only when parsing succeeded, and copying is deleted so
// the free happens exactly once.
struct ParsedUri {
  UriUriA uri{};
  bool ok = false;
  // The ranges in uri point into the buffer of text, so text must outlive this object and stay
  // unchanged.
  explicit ParsedUri(const std::string& text) {
    const char* error = nullptr;
    ok = uriParseSingleUriA(&uri, text.c_str(), &error) == URI_SUCCESS;
  }
  ~ParsedUri() {
    if (ok) uriFreeUriMembersA(&uri);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Resolves "." and ".." lexically on the decoded text (so "%2e%2e" and "%2F" count too) and never
// climbs above the root: a document's path is the file it names, never a way out of the workspace.
std::filesystem::path normalized_path(std::string_view decoded) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs while start <= size, so the last part, with no slash after it, is still read,
  // and a trailing slash gives a final empty part that is dropped. For example, "/a/../b/" yields
  // the parts "", "a", "..", "b", "" and keeps only "b", giving "/b".
  while (start <= decoded.size()) {
    std::size_t slash = decoded.find('/', start);
    if (slash == std::string_view::npos) slash = decoded.size();
    std::string_view part = decoded.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  // When every part was cancelled or empty, the path is the root.
  if (parts.empty()) return std::filesystem::path("/");
  std::string path;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  std::string text(uri);
  // An embedded NUL would end the string handed over by c_str(), so the parser would see a shorter
  // URI than the one given.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  ParsedUri parsed(text);
  if (!parsed.ok) return std::nullopt;
  const UriUriA& u = parsed.uri;
  if (!ascii_iequals(range_text(u.scheme), "file")) return std::nullopt;
  std::string_view host = range_text(u.hostText);
  if (!host.empty() && !ascii_iequals(host, "localhost")) return std::nullopt;
  // Presence is tested by the start pointer rather than by text length.
  if (u.query.first != nullptr || u.fragment.first != nullptr) return std::nullopt;
  // "file:relative" has neither an authority nor an absolute path.
  if (u.hostText.first == nullptr && !u.absolutePath) return std::nullopt;
  // No path segments at all maps to the root.
  if (u.pathHead == nullptr) return std::filesystem::path("/");

  std::string decoded;
  for (const UriPathSegmentA* seg = u.pathHead; seg != nullptr; seg = seg->next) {
    std::string segment(range_text(seg->text));
    // Decoding in place only shortens the text; the returned end marks the decoded length.
    const char* end = uriUnescapeInPlaceExA(segment.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    segment.resize(static_cast<std::size_t>(end - segment.data()));
    // Checked after decoding, since an escape such as "%00" only becomes a NUL byte here.
    if (segment.find('\0') != std::string::npos) return std::nullopt;
    // Each segment gets its own leading slash, so empty segments from "//" reach normalized_path
    // as empty parts and are dropped there.
    decoded += '/';
    decoded += segment;
  }
  return normalized_path(decoded);
}

std::optional<std::string> path_to_file_uri(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // Only paths with a leading '/' are accepted. The native string is taken as raw bytes, so each
  // byte of a multi-byte character is encoded separately.
  if (native.empty() || native.front() != '/') return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + native.size());
  for (unsigned char c : native) {
    if (is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: a space (0x20) becomes "%20", and "%" itself becomes "%25".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace quilm::lspfw
