#pragma once

// Small helpers shared by the sign-in library's tests: temporary directories, environment
// overrides, child processes with captured output, and the stand-in server's control channel.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace signin_test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it at the end of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nothing, unsets) an environment variable for the rest of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

struct ProcessResult {
    int exit_code = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed {0};
};

// Environment changes for a child: a value sets the variable, nothing unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs a program (found on PATH when the name has no "/") with an argument vector, waits for it
// and gives its exit code and both outputs. Its standard input is `input`, or empty.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                          const std::string& input = {});

// A child left running, its standard output readable line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The next line of output, without its line feed; nothing at end of output.
    std::optional<std::string> read_line();
    // Waits for the child to end and gives its exit code (-1 when killed by a signal).
    int wait();
    void kill();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_waited = false;
    int m_status = -1;
};

// Sets the modification time of a file to the wall clock plus `offset` (negative: in the past).
void set_mtime_from_now(const std::filesystem::path& file, std::chrono::nanoseconds offset);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

// The stand-in sign-in service's control channel (TQ_STUB_CONTROL, set by with-signin-host.sh).
class Stub {
public:
    static bool available();
    // Replaces the script: path -> {"status", "body", "delay_headers", "delay_body"}.
    static void script(const nlohmann::json& table);
    static void reset();
    static void tls_stall(bool on);
    static void rogue_cert(bool on);
    static nlohmann::json requests();
};

} // namespace signin_test
