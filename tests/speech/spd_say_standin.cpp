// Stand-in for "spd-say". Appends one JSON line {"pid": ..., "argv": [...]} to the file named by
// TQ_SPD_SAY_LOG, written with a single append so that records of concurrent children never mix.
// A cancel ("-C" alone) exits with TQ_SPD_SAY_CANCEL_EXIT (0 when unset); any other call sleeps
// TQ_SPD_SAY_SLEEP_MS milliseconds first, as a real speech would take its time.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

int env_number(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    nlohmann::json record;
    record["pid"] = static_cast<long>(getpid());
    record["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i)
        record["argv"].push_back(argv[i]);
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    if (const char* log = std::getenv("TQ_SPD_SAY_LOG")) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 99;
        close(fd);
    }

    if (argc == 2 && std::strcmp(argv[1], "-C") == 0)
        return env_number("TQ_SPD_SAY_CANCEL_EXIT");
    std::this_thread::sleep_for(std::chrono::milliseconds(env_number("TQ_SPD_SAY_SLEEP_MS")));
    return 0;
}
