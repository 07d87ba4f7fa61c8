#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using moravel::platform::ProcessRun;
using moravel::platform::run_process;

TEST(ProcessRun, CapturesBothOutputsExitCodeAndEnvironmentWithoutAShell) {
    // The argument with a quote, a semicolon and $HOME reaches the program as it is.
    ProcessRun run;
    run.argv = {"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$MORAVEL_RUN_PROBE\"; echo oops >&2; exit 3", "sh",
                "24\"; $HOME"};
    run.environment = {{"MORAVEL_RUN_PROBE", "set"}};
    auto result = run_process(run);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "24\"; $HOME|set");
    EXPECT_EQ(result.err, "oops\n");
}

TEST(ProcessRun, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    ProcessRun run;
    run.argv = {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2"};
    auto result = run_process(run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 200000u);
}

TEST(ProcessRun, TimeLimitKillsTheProgramAndItsChildrenAndReapsThem) {
    ProcessRun run;
    // The child keeps the output pipe open; the group kill must end it too.
    run.argv = {"/bin/sh", "-c", "sleep 30 & echo started; sleep 30"};
    run.time_limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto result = run_process(run);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.out, "started\n");
    EXPECT_LT(took, 5s);
}

TEST(ProcessRun, MissingProgramIsNotStarted) {
    ProcessRun run;
    run.argv = {"/nonexistent/moravel-no-such-program", "x"};
    auto result = run_process(run);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(run_process(ProcessRun{}).started);
}
