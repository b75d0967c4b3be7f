// Child processes started, waited for, captured and let go, with real programs.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <base/process.hpp>

namespace {

using namespace std::chrono_literals;

base::ChildSpec shell(const std::string& script)
{
    return {.argv = {"sh", "-c", script}};
}

// The session id of a running process, from field 6 of its stat line.
long session_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    return session;
}

TEST(Process, ReportsTheExitCodeOrTheSignal)
{
    auto exited = base::run(shell("exit 3"));
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->code, 3);
    EXPECT_EQ(exited->signal, 0);

    auto killed = base::run(shell("kill -TERM $$"));
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->code);
    EXPECT_EQ(killed->signal, SIGTERM);
}

TEST(Process, AStartFailureIsTheSystemError)
{
    EXPECT_EQ(base::run({.argv = {"tq-no-such-program"}}), base::fail("No such file or directory"));
    // Without the search path a bare name is taken as a path in the working directory.
    EXPECT_EQ(base::run({.argv = {"true"}, .search_path = false}), base::fail("No such file or directory"));
    EXPECT_EQ(base::run({}), base::fail("Invalid argument"));
}

TEST(Process, CaptureReadsStandardOutputWithTheEnvironmentAdded)
{
    ::setenv("TQ_PROCESS_A", "inherited", 1);
    ::setenv("TQ_PROCESS_KEEP", "kept", 1);
    base::ChildSpec spec = shell("echo \"$TQ_PROCESS_A $TQ_PROCESS_B $TQ_PROCESS_KEEP\"; echo noise >&2; cat; exit 7");
    spec.extra_env = {{"TQ_PROCESS_A", "replaced"}, {"TQ_PROCESS_B", "added"}};
    spec.input = base::Stream::Null;
    spec.errors = base::Stream::Null;
    // The exit status does not matter; standard input is empty, so "cat" adds nothing.
    EXPECT_EQ(base::run_capture(spec), std::string("replaced added kept\n"));
    ::unsetenv("TQ_PROCESS_A");
    ::unsetenv("TQ_PROCESS_KEEP");
}

TEST(Process, WaitWithALimitLeavesARunningChildToWaitForAgain)
{
    auto child = base::start({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    const auto begun = std::chrono::steady_clock::now();
    auto early = child->wait_for(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);

    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    auto ended = child->wait_for(10s);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(*ended);
    EXPECT_EQ((*ended)->signal, SIGKILL);
    // Once waited for, the child is gone: a second wait has nothing to wait for.
    EXPECT_EQ(child->wait(), base::fail("No child processes"));
}

TEST(Process, TheChildStartsWithNoBlockedSignals)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
    auto ended = base::run(shell("kill -TERM $$; exit 0"));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGTERM);
}

TEST(Process, ALetGoChildRunsInItsOwnSessionAndIsReapedByTheChildWatch)
{
    auto child = base::start({.argv = {"sleep", "0.3"}, .new_session = true});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_EQ(session_of(pid), pid);
    EXPECT_NE(session_of(pid), session_of(::getpid()));
    {
        base::Child dropped = std::move(*child);
        // Dropped without a wait: it is let go, never left a zombie.
    }
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(std::filesystem::exists(proc)) << proc << " is still there";
}

} // namespace
