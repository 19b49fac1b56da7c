/*
 * Checks that a snapshot taken from a new server state starts with no workspace, then sees a
 * workspace written afterwards through the server's own database on the same thread.
 */
#include "lsp/server_state.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <optional>

namespace quilm::lsp {
namespace {

// Runs the coroutine to its end on a private io_context, so no server loop is needed; the optional
// stays empty if the coroutine never assigns it.
std::optional<db::Database> take_snapshot(ServerState& state) {
  asio::io_context io;
  std::optional<db::Database> snapshot;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { snapshot = co_await db_snapshot(state); },
      asio::detached);
  io.run();
  return snapshot;
}

TEST(DbSnapshot, SharesTheServersDatabaseAndStaysUsableAcrossItsWrites) {
  auto state = server_state_new(lspfw::Client{});
  std::optional<db::Database> fresh = take_snapshot(*state);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->workspace());

  // The snapshot stays alive while the server's database is written on the same thread.
  {
    auto database = state->db->lock_blocking();
    database->set_workspace({database->upsert_source_file("/p/a.sql", "SELECT 1", "/p")}, {});
  }
  // The snapshot taken before the write sees its result.
  ASSERT_TRUE(fresh->workspace());
  EXPECT_EQ(fresh->files(*fresh->workspace())->size(), 1u);
  EXPECT_TRUE(fresh->find_source_file("/p/a.sql"));
}

}  // namespace
}  // namespace quilm::lsp
