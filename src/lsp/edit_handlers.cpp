#include "lsp/edit_handlers.hpp"

#include "base/line_index.hpp"
#include "features/code_actions.hpp"
#include "lsp/documents.hpp"
#include "lsp/edit_convert.hpp"
#include "lsp/evaluation.hpp"

#include <filesystem>
#include <optional>
#include <utility>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;
using lspfw::Json;

LineColRange from_protocol(const lspfw::Range& range) {
  return {{range.start.line, range.start.character}, {range.end.line, range.end.character}};
}

// The registered path a request at `line` of the document works on, and the document line its
// text starts on.
struct Target {
  fs::path path;
  std::uint32_t first_line = 0;
};

asio::awaitable<Target> target_at(ServerState& state, const fs::path& document,
                                  std::uint32_t line) {
  auto section = co_await segment_at_position(state, document, line);
  if (!section) co_return Target{document, 0};
  co_return Target{section->first, line - section->second};
}

// The text the database holds for a registered path; empty when none.
std::shared_ptr<const std::string> registered_text(const db::Database& snapshot,
                                                   const fs::path& path) {
  if (auto file = snapshot.find_source_file(path)) return snapshot.text(*file);
  return std::make_shared<const std::string>();
}

}  // namespace

asio::awaitable<Json> code_action(ServerState& state, lspfw::CodeActionParams params) {
  const std::optional<fs::path> path = co_await uri_to_path(state, params.text_document.uri);
  if (!path) co_return Json(nullptr);
  const Target target = co_await target_at(state, *path, params.range.start.line);
  const PositionEncoding encoding = state.position_encoding.load();
  auto work = [document = *path, target, range = from_protocol(params.range),
               encoding](const db::Database& snapshot) {
    const features::CodeActionTarget where{document, target.path, target.first_line};
    const LineColRange scalar = recount(range, *registered_text(snapshot, target.path),
                                        target.first_line, encoding, PositionEncoding::ScalarValue);
    return code_actions_json(features::code_actions(snapshot, where, scalar), encoding);
  };
  std::optional<Json> answer = co_await evaluate_request(state, std::move(work));
  co_return answer ? std::move(*answer) : Json(nullptr);
}

}  // namespace quilm::lsp
