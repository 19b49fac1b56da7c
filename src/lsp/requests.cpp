#include "lsp/requests.hpp"

#include "analysis/analysis.hpp"
#include "lsp/documents.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/evaluation.hpp"
#include "lsp/plain_text.hpp"
#include "lspfw/uri.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

// Runs `feature(snapshot, path, position)` for the request's document on a worker, the position
// as the editor counts it; none for a document that is no file, or a query chain too deep to
// answer.
template <class Feature>
asio::awaitable<std::optional<
    std::invoke_result_t<Feature&, const analysis::Analysis&, const fs::path&, EditorPosition>>>
evaluate_at(ServerState& state, const std::string& uri, lspfw::Position position, Feature feature) {
  const std::optional<fs::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return std::nullopt;
  auto work = [path = *path, at = editor_position(position),
               feature](const analysis::Analysis& snapshot) { return feature(snapshot, path, at); };
  co_return co_await evaluate_request(state, *path, std::move(work));
}

// Locations found at a position, in the editor's form, and how many there are; built on the
// worker, so the handler thread only sends the text.
template <class Feature>
asio::awaitable<std::optional<std::pair<std::vector<lspfw::FileRanges>, std::size_t>>> locations_at(
    ServerState& state, const std::string& uri, lspfw::Position position, Feature feature) {
  auto converted = [feature](const analysis::Analysis& snapshot, const fs::path& path,
                             EditorPosition at) {
    std::vector<lspfw::FileRanges> runs = editor_locations(feature(snapshot, path, at));
    std::size_t count = 0;
    for (const lspfw::FileRanges& run : runs) count += run.ranges.size();
    return std::pair(std::move(runs), count);
  };
  co_return co_await evaluate_at(state, uri, position, std::move(converted));
}

// With `replaced`, the insert text goes as a text edit over it as well (and filters by it), for the
// editors that place an item by its edit; those that take the insert text put it over the same
// word.
lspfw::Json completion_item_json(const analysis::EditorCompletionItem& item,
                                 const std::optional<EditorRange>& replaced) {
  lspfw::Json json = {{"label", item.label}, {"kind", static_cast<int>(item.kind)}};
  if (item.detail) json["detail"] = *item.detail;
  if (item.documentation) json["documentation"] = *item.documentation;
  if (item.insert_text) {
    json["insertText"] = *item.insert_text;
    if (replaced) {
      json["filterText"] = *item.insert_text;
      json["textEdit"] = {{"range", lspfw::Json(to_protocol_range(*replaced))},
                          {"newText", *item.insert_text}};
    }
  }
  return json;
}

}  // namespace

std::vector<lspfw::FileRanges> editor_locations(
    const std::vector<analysis::EditorLocation>& locations) {
  std::vector<lspfw::FileRanges> runs;
  const fs::path* run_path = nullptr;  // the path of the last run, or of the last dropped one
  bool dropped = false;
  for (const analysis::EditorLocation& location : locations) {
    if (!run_path || location.path.native() != run_path->native()) {
      run_path = &location.path;
      std::optional<std::string> uri = lspfw::path_to_file_uri(location.path);
      dropped = !uri;
      if (uri) runs.push_back({std::move(*uri), {}});
    }
    if (dropped) continue;
    runs.back().ranges.push_back(to_protocol_range(location.range));
  }
  return runs;
}

asio::awaitable<lspfw::Json> hover(ServerState& state, lspfw::TextDocumentPositionParams params) {
  const bool markdown = state.hover_markdown;
  auto feature = [markdown](const analysis::Analysis& snapshot, const fs::path& path,
                            EditorPosition at) {
    std::optional<std::string> text = snapshot.hover(path, at);
    if (text && !markdown) text = plain_text_of_markdown(*text);
    return text;
  };
  const auto text = co_await evaluate_at(state, params.text_document.uri, params.position, feature);
  if (!text || !*text) co_return nullptr;
  lspfw::MarkupContent contents{markdown ? "markdown" : "plaintext", std::move(**text)};
  lspfw::Hover answer{std::move(contents), std::nullopt};
  co_return lspfw::Json(answer);
}

asio::awaitable<lspfw::Json> completion(ServerState& state,
                                        lspfw::TextDocumentPositionParams params) {
  auto feature = [](const analysis::Analysis& snapshot, const fs::path& path, EditorPosition at) {
    return snapshot.completion(path, at);
  };
  const auto list =
      co_await evaluate_at(state, params.text_document.uri, params.position, feature);
  if (!list || list->items.empty()) co_return nullptr;
  lspfw::Json items = lspfw::Json::array();
  for (const analysis::EditorCompletionItem& item : list->items)
    items.push_back(completion_item_json(item, list->replaced));
  // A list that was cut short says so; a whole one is sent as the plain array it always was.
  if (!list->incomplete) co_return items;
  co_return lspfw::Json{{"isIncomplete", true}, {"items", std::move(items)}};
}

asio::awaitable<lspfw::Json> definition(ServerState& state,
                                        lspfw::TextDocumentPositionParams params) {
  auto feature = [](const analysis::Analysis& snapshot, const fs::path& path, EditorPosition at) {
    return snapshot.definition(path, at);
  };
  auto found = co_await locations_at(state, params.text_document.uri, params.position, feature);
  if (!found || found->second == 0) co_return nullptr;
  const std::vector<lspfw::FileRanges>& runs = found->first;
  if (found->second == 1) co_return lspfw::Json(lspfw::Location{runs[0].uri, runs[0].ranges[0]});
  co_return lspfw::serialised_json(lspfw::serialised_locations(runs));
}

asio::awaitable<lspfw::Json> references(ServerState& state, lspfw::ReferenceParams params) {
  auto feature = [](const analysis::Analysis& snapshot, const fs::path& path, EditorPosition at) {
    return snapshot.references(path, at);
  };
  auto serialised = [feature](const analysis::Analysis& snapshot, const fs::path& path,
                              EditorPosition at) -> std::optional<std::string> {
    const std::vector<lspfw::FileRanges> runs = editor_locations(feature(snapshot, path, at));
    if (runs.empty()) return std::nullopt;
    return lspfw::serialised_locations(runs);
  };
  auto found = co_await evaluate_at(state, params.text_document.uri, params.position, serialised);
  if (!found || !*found) co_return nullptr;
  co_return lspfw::serialised_json(std::move(**found));
}

}  // namespace quilm::lsp
