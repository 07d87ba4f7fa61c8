#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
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

TEST(ProcessRun, OutputBeyondThePipesIsReadAsAStream) {
    // Several megabytes: more than the pipes hold, so the writer depends on being read.
    ProcessRun run;
    run.argv = {"/bin/sh", "-c", "head -c 6000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2"};
    const auto start = std::chrono::steady_clock::now();
    auto result = run_process(run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(result.out.size(), 6000000u);
    ASSERT_EQ(result.err.size(), 3000000u);
    EXPECT_EQ(result.out.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(result.err.find_first_not_of('b'), std::string::npos);
}

TEST(ProcessRun, AProgramWritingInManyPiecesDoesNotWakeTheWaiterForEach) {
    // Forty lines over about half a second, each written on its own.
    ProcessRun run;
    run.argv = {"/bin/sh", "-c", "i=0; while [ $i -lt 40 ]; do echo line $i; echo note $i >&2; sleep 0.012; i=$((i+1)); done"};
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    auto result = run_process(run);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("line 39\n"), result.out.size() - 8);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 40);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 40);
    // The start, the program's end and a look or two: not one wake per piece.
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 10);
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
