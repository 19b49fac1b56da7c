// Evaluations of the analysis: on a worker, over one revision, run again when a write
// cancels them, absent when a query chain is too deep.
#include "lsp/evaluation.hpp"

#include "analysis/analysis_host.hpp"

#include "runtime/runtime.hpp"
#include "runtime/storage_access.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quilm::lsp {
namespace {

using namespace std::chrono_literals;

struct TextOf : db::DatabaseQuery<db::SourceFile, std::string> {
  static Value compute(const db::Database& db, db::SourceFile file) { return *db.text(file); }
};
// Reads the text through TextOf: a chain of two calls.
struct Quoted : db::DatabaseQuery<db::SourceFile, std::string> {
  static Value compute(const db::Database& db, db::SourceFile file) {
    return "'" + *inc::fetch<TextOf>(db, file) + "'";
  }
};

asio::awaitable<void> pause(asio::io_context& io) {
  asio::steady_timer timer(io, 1ms);
  co_await timer.async_wait(asio::use_awaitable);
}

// The first attempt spins on a worker until an edit is waiting, then meets the edit's cancellation
// at its next framework call. The request runs again and answers from the edited revision, unless
// the edit was one of the request's own document, counted after the request came: its position
// belongs to the old text, and the request fails with ContentModified. The versions of the open
// documents read beside the snapshot are those of its texts (an edit computed on the new text
// names the new version). The handler thread stays free throughout: it lets the spinning attempt
// go.
TEST(EvaluateRequest, RunsOnAWorkerAndAgainWhenAWriteCancelsIt) {
  const struct {
    const char* name;
    std::optional<std::filesystem::path> counted;  // the document whose edit is counted
    std::optional<std::string> answer;             // none: ContentModified
    int attempts;
  } cases[] = {
      {"a write counted for no document", std::nullopt, "two@2", 2},
      {"an edit of another document", "/p/b.sql", "two@2", 2},
      {"an edit of the request's document", "/p/a.sql", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime runtime(2, 1);
    asio::io_context& io = runtime.handler_context();
    auto state = server_state_new(lspfw::Client{});
    state->runtime = &runtime;
    db::Database db;
    const db::SourceFile file = db.upsert_source_file("/p/a.sql", "one", "/p");
    *state->host->lock_blocking() = analysis::AnalysisHost(db, {});
    set_document_version(*state, "/p/a.sql", 1);

    std::atomic<int> attempts{0};
    std::atomic<bool> spinning{false};
    std::atomic<bool> let_go{false};
    std::atomic<bool> on_handler_thread{false};
    const std::thread::id handler_thread = std::this_thread::get_id();
    std::optional<std::optional<std::string>> answer;
    std::optional<int> failure;
    auto work = [&, file](const analysis::Analysis& snapshot) {
      if (std::this_thread::get_id() == handler_thread) on_handler_thread = true;
      if (++attempts == 1) {
        spinning = true;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!let_go && std::chrono::steady_clock::now() < deadline) {
        }
      }
      return *inc::fetch<TextOf>(snapshot.database(), file) + "@" +
             std::to_string(state->version_board->read()->at("/p/a.sql"));
    };
    auto request = [&]() -> asio::awaitable<void> {
      try {
        answer = co_await evaluate_request(*state, "/p/a.sql", work);
      } catch (const lspfw::RequestFailure& e) {
        failure = e.error().code;
      }
    };
    bool write_waiting = false;
    auto watcher = [&]() -> asio::awaitable<void> {
      while (!write_waiting) co_await pause(io);
      let_go = true;
    };
    auto edit = [&]() -> asio::awaitable<void> {
      while (!spinning) co_await pause(io);
      asio::co_spawn(io, watcher(), asio::detached);
      auto host = co_await state->host->lock();
      if (c.counted) {
        auto generations = co_await state->edit_generations->lock();
        ++(*generations)[*c.counted];
      }
      write_waiting = true;
      inc::WriteAccess access = co_await runtime::write_access(host->storage());
      set_document_version(*state, "/p/a.sql", 2);
      db.upsert_source_file("/p/a.sql", "two", "/p");
    };
    asio::co_spawn(io, request(), asio::detached);
    asio::co_spawn(io, edit(), asio::detached);
    io.run();

    if (c.answer) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, *c.answer);
    } else {
      EXPECT_EQ(failure, lspfw::error_code::kContentModified);
    }
    EXPECT_EQ(attempts.load(), c.attempts);
    EXPECT_FALSE(on_handler_thread.load());
  }
}

TEST(EvaluateRequest, AChainTooDeepGivesNoAnswer) {
  runtime::Runtime runtime(1, 1);
  auto state = server_state_new(lspfw::Client{});
  state->runtime = &runtime;
  db::Database db;
  const db::SourceFile file = db.upsert_source_file("/p/a.sql", "one", "/p");
  db.set_depth_limit(1);
  *state->host->lock_blocking() = analysis::AnalysisHost(db, {});
  std::optional<std::optional<std::string>> deep;
  std::optional<std::optional<std::string>> shallow;
  // Named first: g++ 12 mishandles capturing lambdas built inside a co_await expression.
  auto quoted = [file](const analysis::Analysis& snapshot) {
    return *inc::fetch<Quoted>(snapshot.database(), file);
  };
  auto text = [file](const analysis::Analysis& snapshot) {
    return *inc::fetch<TextOf>(snapshot.database(), file);
  };
  auto requests = [&]() -> asio::awaitable<void> {
    deep = co_await evaluate_request(*state, "/p/a.sql", quoted);
    shallow = co_await evaluate_request(*state, "/p/a.sql", text);
  };
  asio::co_spawn(runtime.handler_context(), requests(), asio::detached);
  runtime.handler_context().run();
  ASSERT_TRUE(deep && shallow);
  EXPECT_EQ(*deep, std::nullopt);
  EXPECT_EQ(*shallow, "one");
}

// A failure that is neither a write's cancellation nor a chain too deep reaches the request's
// caller once: it is not taken for an absent answer, nor run again.
TEST(EvaluateRequest, AnotherFailureReachesTheCaller) {
  runtime::Runtime runtime(1, 1);
  auto state = server_state_new(lspfw::Client{});
  state->runtime = &runtime;
  *state->host->lock_blocking() = analysis::AnalysisHost(db::Database(), {});
  std::atomic<int> attempts{0};
  auto failing = [&](const analysis::Analysis&) -> std::string {
    ++attempts;
    throw std::runtime_error("broken");
  };
  std::optional<std::string> caught;
  auto request = [&]() -> asio::awaitable<void> {
    try {
      co_await evaluate_request(*state, "/p/a.sql", failing);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  };
  asio::co_spawn(runtime.handler_context(), request(), asio::detached);
  runtime.handler_context().run();
  EXPECT_EQ(caught, "broken");
  EXPECT_EQ(attempts.load(), 1);
}

}  // namespace
}  // namespace quilm::lsp
