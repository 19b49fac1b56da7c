// The harness itself: a test fails when the server process ends badly, whatever the test checked.
#include "e2e.hpp"

#include <gtest/gtest-spi.h>

namespace quilm::e2e {
namespace {

TEST(Harness, AServerThatEndsBadlyFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        auto server = start_process("/bin/sh", {"-c", "exit 3"});
      },
      "status 3");
  EXPECT_NONFATAL_FAILURE(
      {
        auto server = start_process("/bin/sh", {"-c", "kill -ABRT $$"});
      },
      "signal");
}

}  // namespace
}  // namespace quilm::e2e
