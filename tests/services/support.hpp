#pragma once

// Shared fixtures of the services tests: a private temporary directory and home, environment
// changes undone at the end, and stand-in programs put first on PATH that record how they were
// called.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace services_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, std::string_view content, fs::perms mode = fs::perms(0644))
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, mode);
}

inline unsigned mode_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Sets environment variables for the life of the object and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (const auto& [name, old] : m_saved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        if (m_saved.count(name))
            return;
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// One recorded call of a stand-in.
struct Call {
    long pid = 0;
    long session = 0;
    std::vector<std::string> args;
    std::string appdir;
};

// A fresh TMPDIR and HOME for each test, and a directory of stand-ins first on PATH.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tq-services-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(tmp());
        fs::create_directories(home());
        fs::create_directories(bin());
        fs::create_directories(logs());
        m_env.set("TMPDIR", tmp().string());
        m_env.set("HOME", home().string());
        const char* path = std::getenv("PATH");
        m_env.set("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
        ::umask(022);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path root() const { return m_root; }
    fs::path tmp() const { return m_root / "tmp"; }
    fs::path home() const { return m_root / "home"; }
    fs::path bin() const { return m_root / "bin"; }
    fs::path logs() const { return m_root / "logs"; }
    ScopedEnv& env() { return m_env; }

    // Writes an executable stand-in at `path` that records its pid, session, arguments and
    // APPDIR in the log of `log_name`, then runs `tail` (shell code: "exit 3", "kill -KILL $$").
    void write_standin_at(const fs::path& path, const std::string& log_name, const std::string& tail = "exit 0")
    {
        const fs::path log = logs() / log_name;
        std::string script = "#!/bin/sh\n"
                             "record=\"call $$ $(cut -d' ' -f6 /proc/$$/stat)\n\"\n"
                             "for a in \"$@\"; do record=\"${record}arg $a\n\"; done\n"
                             "record=\"${record}appdir ${APPDIR-}\nend\n\"\n"
                             "printf '%s' \"$record\" >> '" +
                             log.string() + "'\n" + tail + "\n";
        write_file(path, script, fs::perms(0755));
    }

    // A stand-in named `name` in the directory first on PATH.
    void write_standin(const std::string& name, const std::string& tail = "exit 0")
    {
        write_standin_at(bin() / name, name, tail);
    }

    // The calls recorded in the log of `log_name`, complete ones only.
    std::vector<Call> calls(const std::string& log_name) const
    {
        std::vector<Call> result;
        std::istringstream in(read_file(logs() / log_name));
        std::string line;
        Call current;
        while (std::getline(in, line)) {
            if (line.starts_with("call ")) {
                current = Call{};
                std::istringstream fields(line.substr(5));
                fields >> current.pid >> current.session;
            } else if (line.starts_with("arg ")) {
                current.args.push_back(line.substr(4));
            } else if (line.starts_with("appdir ")) {
                current.appdir = line.substr(7);
            } else if (line == "end") {
                result.push_back(current);
            }
        }
        return result;
    }

    // Waits up to five seconds for `count` calls of a detached stand-in.
    std::vector<Call> wait_for_calls(const std::string& log_name, std::size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto result = calls(log_name);
        while (result.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result = calls(log_name);
        }
        return result;
    }

    // Whether the process is gone from the process table (not left as a zombie), waiting up
    // to five seconds for it to be reaped. The program's event loop turns the child watch that
    // reaps detached children; here the test turns it.
    static bool reaped(long pid)
    {
        const fs::path stat_path = "/proc/" + std::to_string(pid) + "/stat";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (!fs::exists(stat_path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    fs::path m_root;
    ScopedEnv m_env;
};

} // namespace services_test
