/*
 * Checks how exit statuses map to process exit codes and how a fatal error is reported: installed
 * hooks run as a chain ending in the default report, which aborts and names the source location.
 * An exception escaping a thread goes through the same report once `install_terminate_handler` has
 * run.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "qv_common/fatal.h"
#include "qv_common/log/log.h"
#include "qv_common/status.h"

using namespace qv_common;

TEST(ExitStatus, Codes) {
  // The first four statuses keep their numbers 0 to 3, and the next five map to 201 to 205.
  const int expected[] = {0, 1, 2, 3, 201, 202, 203, 204, 205};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(exit_code(static_cast<ExitStatus>(i)), expected[i]);
}

TEST(FatalDeathTest, HooksChainAndAbort) {
  EXPECT_DEATH(
      {
        auto previous = fatal::take_hook();
        fatal::set_hook([previous](const fatal::FatalInfo& info) {
          std::fprintf(stderr, "chained: %s\n", info.message.c_str());
          previous(info);
        });
        fatal::fatal("Failed to get current directory");
      },
      "chained: Failed to get current directory(.|\n)*fatal error at .*fatal_test.cpp");
}

// Never by the build machine's folders, absolute or relative to the build folder.
TEST(FatalDeathTest, NamesItsSourceFileByThePathInTheSourceTree) {
  // The file is named from the tree's root, followed by line and column and then the message on
  // its own line.
  EXPECT_DEATH(fatal::fatal("broken"),
               "fatal error at server/libraries/qv-common/tests/fatal_test\\.cpp:[0-9]+:[0-9]+:\nbroken");
}

TEST(FatalDeathTest, EscapedExceptionsTakeTheSameRoad) {
  EXPECT_DEATH(
      {
        fatal::install_terminate_handler();
        // an exception escaping a thread ends in std::terminate
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "uncaught exception: boom");
}
