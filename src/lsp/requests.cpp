#include "lsp/requests.hpp"

#include "base/line_index.hpp"
#include "db/file_lines.hpp"
#include "features/completion.hpp"
#include "features/definition.hpp"
#include "features/hover.hpp"
#include "features/references.hpp"
#include "lsp/documents.hpp"
#include "lsp/evaluation.hpp"
#include "lspfw/uri.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

// The registered path a request works on and the cursor there, still in the agreed unit.
struct Target {
  fs::path path;
  LineCol position;
};

asio::awaitable<std::optional<Target>> request_target(ServerState& state, const std::string& uri,
                                                      lspfw::Position position) {
  const std::optional<fs::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return std::nullopt;
  Target target{*path, {position.line, position.character}};
  if (auto section = co_await segment_at_position(state, *path, position.line)) {
    target.path = std::move(section->first);
    target.position.line = section->second;
  }
  co_return target;
}

// The cursor in the server's positions, over the text registered at the target's path.
LineCol scalar_position(const db::Database& snapshot, const Target& target,
                        PositionEncoding encoding) {
  const std::optional<db::SourceFile> file = snapshot.find_source_file(target.path);
  if (!file) return target.position;
  return db::line_index(snapshot, *file)->from_protocol(target.position, encoding);
}

// Each location's range recounted into the editor's lines and `encoding` over the line index of
// the path it names.
std::vector<features::Location> recounted(const db::Database& snapshot,
                                          std::vector<features::Location> locations,
                                          PositionEncoding encoding) {
  db::PathLineIndexes indexes(snapshot);
  for (features::Location& location : locations) {
    if (const LineIndex* lines = indexes.of(location.path))
      location.range = lines->to_protocol(location.range, encoding);
  }
  return locations;
}

// Runs `feature(snapshot, path, position)` for the request's target on a worker; none for a
// document that is no file, or a query chain too deep to answer.
template <class Feature>
asio::awaitable<
    std::optional<std::invoke_result_t<Feature&, const db::Database&, const fs::path&, LineCol>>>
evaluate_at(ServerState& state, const std::string& uri, lspfw::Position position, Feature feature) {
  const std::optional<Target> target = co_await request_target(state, uri, position);
  if (!target) co_return std::nullopt;
  const PositionEncoding encoding = state.position_encoding.load();
  auto work = [target = *target, encoding, feature](const db::Database& snapshot) {
    return feature(snapshot, target.path, scalar_position(snapshot, target, encoding));
  };
  co_return co_await evaluate_request(state, std::move(work));
}

// Locations found at a target, recounted in the agreed unit on the worker.
template <class Feature>
asio::awaitable<std::vector<lspfw::Location>> locations_at(ServerState& state,
                                                           const std::string& uri,
                                                           lspfw::Position position,
                                                           Feature feature) {
  const PositionEncoding encoding = state.position_encoding.load();
  // Named, not a temporary inside co_await (g++ 12).
  auto recounting = [feature, encoding](const db::Database& snapshot, const fs::path& path,
                                        LineCol at) {
    return recounted(snapshot, feature(snapshot, path, at), encoding);
  };
  auto found = co_await evaluate_at(state, uri, position, std::move(recounting));
  if (!found) co_return std::vector<lspfw::Location>{};
  co_return co_await editor_locations(state, std::move(*found));
}

lspfw::Json completion_item_json(const features::CompletionItem& item) {
  lspfw::Json json = {{"label", item.label}, {"kind", static_cast<int>(item.kind)}};
  if (item.detail) json["detail"] = *item.detail;
  if (item.documentation) json["documentation"] = *item.documentation;
  if (item.insert_text) json["insertText"] = *item.insert_text;
  return json;
}

}  // namespace

asio::awaitable<std::vector<lspfw::Location>> editor_locations(
    ServerState& state, std::vector<features::Location> locations) {
  if (locations.empty()) co_return std::vector<lspfw::Location>{};
  {
    auto segments = co_await state.file_segments->lock();
    for (features::Location& location : locations)
      location = features::placed_in_host(std::move(location), *segments);
  }
  {
    auto origins = co_await state.python_origins->lock();
    for (features::Location& location : locations)
      location = features::placed_in_python_file(std::move(location), *origins);
  }
  std::vector<lspfw::Location> out;
  for (const features::Location& location : locations) {
    std::optional<std::string> uri = lspfw::path_to_file_uri(location.path);
    if (!uri) continue;
    const LineColRange& r = location.range;
    lspfw::Location converted{std::move(*uri),
                              {{r.start.line, r.start.character}, {r.end.line, r.end.character}}};
    out.push_back(std::move(converted));
  }
  co_return out;
}

asio::awaitable<lspfw::Json> hover(ServerState& state, lspfw::TextDocumentPositionParams params) {
  auto feature = [](const db::Database& snapshot, const fs::path& path, LineCol at) {
    return features::hover(snapshot, path, at);
  };
  const auto text = co_await evaluate_at(state, params.text_document.uri, params.position, feature);
  if (!text || !*text) co_return nullptr;
  lspfw::Hover answer{lspfw::MarkupContent{"markdown", std::move(**text)}, std::nullopt};
  co_return lspfw::Json(answer);
}

asio::awaitable<lspfw::Json> completion(ServerState& state,
                                        lspfw::TextDocumentPositionParams params) {
  auto feature = [](const db::Database& snapshot, const fs::path& path, LineCol at) {
    return features::completion(snapshot, path, at);
  };
  const auto list =
      co_await evaluate_at(state, params.text_document.uri, params.position, feature);
  if (!list || list->items.empty()) co_return nullptr;
  lspfw::Json items = lspfw::Json::array();
  for (const features::CompletionItem& item : list->items)
    items.push_back(completion_item_json(item));
  // A list that was cut short says so; a whole one is sent as the plain array it always was.
  if (!list->incomplete) co_return items;
  co_return lspfw::Json{{"isIncomplete", true}, {"items", std::move(items)}};
}

asio::awaitable<lspfw::Json> definition(ServerState& state,
                                        lspfw::TextDocumentPositionParams params) {
  auto feature = [](const db::Database& snapshot, const fs::path& path, LineCol at) {
    return features::definition(snapshot, path, at);
  };
  std::vector<lspfw::Location> found =
      co_await locations_at(state, params.text_document.uri, params.position, feature);
  if (found.empty()) co_return nullptr;
  if (found.size() == 1) co_return lspfw::Json(found.front());
  co_return lspfw::Json(found);
}

asio::awaitable<lspfw::Json> references(ServerState& state, lspfw::ReferenceParams params) {
  auto feature = [](const db::Database& snapshot, const fs::path& path, LineCol at) {
    return features::references(snapshot, path, at);
  };
  std::vector<lspfw::Location> found =
      co_await locations_at(state, params.text_document.uri, params.position, feature);
  if (found.empty()) co_return nullptr;
  co_return lspfw::Json(found);
}

}  // namespace quilm::lsp
