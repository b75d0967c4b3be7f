// A second process for the device lock tests: it takes the lock through the library exactly as
// another program of the ecosystem would.
//
//   lock_helper hold <dir> <seconds>       take the lock, print "held", keep it, release it
//   lock_helper hammer <dir> <iterations>  take and release the lock in a loop
//   lock_helper race <dir> <start-ms> <timeout-ms> <hold-ms>
//                                          at wall-clock time start-ms, try once for the lock
//
// While it holds the lock, a process creates <dir>/inside exclusively and removes it before the
// release: finding the file already there means two processes held the lock at once.
// Exit codes: 0 done (race: won the lock), 1 race: lock not taken, 3 two holders at once,
// 4 lock error, 64 usage.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "shared_signin/directory.hpp"
#include "shared_signin/lock.hpp"

using namespace std::chrono;
using shared_signin::acquire_device_lock;

namespace {

bool enter(const std::string& dir)
{
    int fd = ::open((dir + "/inside").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void leave(const std::string& dir)
{
    ::unlink((dir + "/inside").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 64;
    std::string mode = argv[1];
    std::string dir = argv[2];

    if (mode == "hold") {
        auto lock = acquire_device_lock(dir, seconds(10));
        if (!lock)
            return 4;
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(milliseconds(static_cast<long>(std::atof(argv[3]) * 1000)));
        lock->release();
        return 0;
    }
    if (mode == "hammer") {
        int iterations = std::atoi(argv[3]);
        for (int i = 0; i < iterations; ++i) {
            auto lock = acquire_device_lock(dir, seconds(30));
            if (!lock)
                return 4;
            if (!enter(dir))
                return 3;
            std::this_thread::sleep_for(microseconds(500));
            leave(dir);
        }
        return 0;
    }
    if (mode == "race" && argc == 6) {
        std::int64_t start = std::atoll(argv[3]);
        auto timeout = milliseconds(std::atol(argv[4]));
        auto hold = milliseconds(std::atol(argv[5]));
        while (shared_signin::now_millis() < start)
            std::this_thread::sleep_for(microseconds(200));
        auto lock = acquire_device_lock(dir, timeout);
        if (!lock)
            return lock.error().kind == shared_signin::LockError::Kind::Timeout ? 1 : 4;
        if (!enter(dir))
            return 3;
        std::this_thread::sleep_for(hold);
        leave(dir);
        return 0;
    }
    return 64;
}
