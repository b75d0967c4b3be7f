// The device lock on real files and between real processes.

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shared_signin/directory.hpp"
#include "shared_signin/lock.hpp"
#include "support.hpp"

using namespace shared_signin;
using namespace std::chrono;
using signin_test::Child;
using signin_test::TempDir;

namespace {

// The build has to define this macro. It comes first in the argument list given to Child, ahead of
// the mode and its arguments.
const std::string HELPER = TQ_LOCK_HELPER;

// The error_code overload reports a failed lookup as false instead of throwing.
bool file_exists(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

TEST(DeviceLock, TakesCreatesAndReleasesTheLockFile)
{
    TempDir tmp;
    // Nothing in this test creates these two levels, so taking the lock has to make them before it
    // can place its file.
    auto dir = tmp.path() / "nested" / "signin";
    auto lock = acquire_device_lock(dir, seconds(3));
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), dir / "device.lock");
    // The file names its holder: the process id and a newline, here our own because the lock is
    // taken in this process.
    EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner alone may enter the
    // directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    lock->release();
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(file_exists(dir / "device.lock"));

    // A second release must not remove a lock that someone else has taken since.
    auto other = acquire_device_lock(dir, milliseconds(0));
    ASSERT_TRUE(other);
    // This holder gave up its lock above, so the call must do nothing. If it removed the file by
    // path again, it would delete the one belonging to the second holder.
    lock->release();
    EXPECT_TRUE(file_exists(dir / "device.lock"));
}

TEST(DeviceLock, DroppingOrMovingTheHolderReleasesExactlyOnce)
{
    TempDir tmp;
    {
        auto lock = acquire_device_lock(tmp.path(), milliseconds(0));
        ASSERT_TRUE(lock);
        // The move empties the DeviceLock but not the result around it, so asking the old holder
        // whether it is held remains valid.
        DeviceLock moved = std::move(*lock);
        EXPECT_FALSE(lock->held());
        lock->release(); // the moved-from holder owns nothing
        EXPECT_TRUE(file_exists(tmp.path() / "device.lock"));
        EXPECT_TRUE(moved.held());
    }
    // Both holders are gone at the end of the block. The moved-to one still owned the lock, so its
    // destructor had to remove the file.
    EXPECT_FALSE(file_exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, FileSystemErrorsAreIo)
{
    TempDir tmp;
    signin_test::write_file(tmp.path() / "file", "x");
    // A directory cannot be made below a regular file. Waiting would not help, so this has to
    // surface as Io and not as a Timeout, even with no time to wait.
    auto below_file = acquire_device_lock(tmp.path() / "file" / "dir", milliseconds(0));
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().kind, LockError::Kind::Io);
    EXPECT_FALSE(below_file.error().text.empty());
}

struct AgeCase {
    const char* name;
    nanoseconds age;
    bool stale;
};

class StaleRule : public testing::TestWithParam<AgeCase> {};

TEST_P(StaleRule, IsStrictlyMoreThanTwentySeconds)
{
    // A fixed instant instead of the real clock makes the boundary exact to the nanosecond. At an
    // age of 20 s the file time is 1,766,999,980 s and the lock is still good; one nanosecond
    // earlier it is stale.
    nanoseconds now = seconds(1'767'000'000);
    EXPECT_EQ(is_stale_lock(now, now - GetParam().age), GetParam().stale);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleRule,
                         testing::Values(AgeCase {"fresh", seconds(0), false},
                                         AgeCase {"just_under", seconds(20) - nanoseconds(1), false},
                                         AgeCase {"exactly_twenty", seconds(20), false},
                                         AgeCase {"just_over", seconds(20) + nanoseconds(1), true},
                                         AgeCase {"twenty_and_a_millisecond", milliseconds(20'001), true},
                                         AgeCase {"in_the_future", -seconds(60), false}),
                         [](const auto& row) { return std::string(row.param.name); });

// The age is measured on the lock file's modification time, so the tests set that.
void make_lock_file(const std::filesystem::path& dir, nanoseconds age)
{
    // The content is a marker: reading it back later shows whether the file was left alone or
    // replaced.
    signin_test::write_file(dir / "device.lock", "999999\n");
    // This has to follow the write, which would set the time to now. The sign is flipped because a
    // positive age lies in the past; an age of -60 s puts the time a minute ahead.
    signin_test::set_mtime_from_now(dir / "device.lock", -age);
}

TEST(DeviceLock, StaleFileIsTakenAtOnce)
{
    TempDir tmp;
    // One millisecond over the limit is enough, since the file can only grow older before it is
    // judged.
    make_lock_file(tmp.path(), milliseconds(20'001));
    // A zero timeout allows no retry: only the first pass can take the lock.
    auto lock = acquire_device_lock(tmp.path(), nanoseconds(0));
    ASSERT_TRUE(lock);
    EXPECT_EQ(signin_test::read_file(tmp.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, YoungOrFutureFileIsWaitedOn)
{
    TempDir tmp;
    // The file is 500 ms short of stale, which is the margin the attempt below has to run in.
    make_lock_file(tmp.path(), milliseconds(19'500));
    auto young = acquire_device_lock(tmp.path(), nanoseconds(0));
    ASSERT_FALSE(young);
    EXPECT_EQ(young.error().kind, LockError::Kind::Timeout);
    EXPECT_EQ(signin_test::read_file(tmp.path() / "device.lock"), "999999\n");

    // A time in the future gives a negative age, which cannot pass 20 s during the 200 ms wait.
    // Unlike the zero timeout above, this one leaves room for retries.
    make_lock_file(tmp.path(), -seconds(60));
    auto future = acquire_device_lock(tmp.path(), milliseconds(200));
    ASSERT_FALSE(future);
    EXPECT_EQ(future.error().kind, LockError::Kind::Timeout);
    EXPECT_TRUE(file_exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, FileTurningStaleWhileWaitedOnIsTaken)
{
    TempDir tmp;
    // The file needs 300 ms more to pass 20 s, well inside the 2 s timeout.
    make_lock_file(tmp.path(), milliseconds(19'700));
    auto start = steady_clock::now();
    auto lock = acquire_device_lock(tmp.path(), seconds(2));
    auto waited = steady_clock::now() - start;
    ASSERT_TRUE(lock);
    // The lower bound is 50 ms below the expected 300, because the file has already aged a little
    // when the clock starts. The upper bound shows that the waiter notices the change soon, not at
    // the end of its timeout.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(1000));
}

TEST(DeviceLock, LockHeldByAnotherProcessTimesOutAfterTheTimeout)
{
    TempDir tmp;
    // Holding for 6 s outlasts the 3 s timeout below yet stays far from the 20 s at which the lock
    // would count as stale.
    Child holder({HELPER, "hold", tmp.path().string(), "6"});
    // The helper prints this after it has the lock. Without waiting for the line, this process
    // could get there first.
    ASSERT_EQ(holder.read_line(), "held");

    auto start = steady_clock::now();
    auto lock = acquire_device_lock(tmp.path(), seconds(3));
    auto waited = steady_clock::now() - start;
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
    EXPECT_GE(waited, seconds(3));
    EXPECT_LT(waited, milliseconds(3300));
    EXPECT_EQ(signin_test::read_file(tmp.path() / "device.lock"), std::to_string(holder.pid()) + "\n");
}

TEST(DeviceLock, ProcessesHammeringTheLockNeverHoldItTogether)
{
    TempDir tmp;
    std::vector<std::unique_ptr<Child>> children;
    // Six processes with 60 passes each make 360 takes. Each pass sleeps at least 500 microseconds
    // inside the lock, giving an overlap time to show.
    for (int i = 0; i < 6; ++i)
        children.push_back(std::make_unique<Child>(std::vector<std::string> {HELPER, "hammer", tmp.path().string(), "60"}));
    for (auto& child : children)
        EXPECT_EQ(child->wait(), 0) << "0 done, 3 two holders at once, 4 lock error";
    EXPECT_FALSE(file_exists(tmp.path() / "device.lock"));
}

// Several waiters judging the same stale file at the same moment: exactly one may take the lock.
// Without a guarded removal, a late waiter removes the fresh lock file of the winner and believes
// it holds the lock as well.
TEST(DeviceLock, WaitersRacingForOneStaleFileGetOneWinner)
{
    constexpr int ROUNDS = 25;
    constexpr int WAITERS = 6;
    int double_holders = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        TempDir tmp;
        // At 60 s the file is stale for every waiter from its first look, so they all contend for
        // its removal.
        make_lock_file(tmp.path(), seconds(60));
        // The 150 ms give the children time to start, so that they try at the same instant and not
        // in the order they were launched.
        std::string start = std::to_string(now_millis() + 150);
        std::vector<std::unique_ptr<Child>> children;
        // The hold of 300 ms is longer than the timeout of 100 ms, so the losers give up while the
        // winner still has the lock. With a shorter hold, a second waiter could win quite properly
        // after the release.
        for (int i = 0; i < WAITERS; ++i)
            children.push_back(std::make_unique<Child>(
                std::vector<std::string> {HELPER, "race", tmp.path().string(), start, "100", "300"}));
        int winners = 0;
        for (auto& child : children) {
            int code = child->wait();
            // A lock error or a crash ends the test here, as it says nothing about who won.
            ASSERT_TRUE(code == 0 || code == 1 || code == 3) << "exit " << code;
            winners += code == 0 ? 1 : 0;
            double_holders += code == 3 ? 1 : 0;
        }
        EXPECT_EQ(winners, 1) << "round " << round;
    }
    EXPECT_EQ(double_holders, 0);
}

} // namespace
