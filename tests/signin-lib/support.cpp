/*
 * Runs child programs with captured output, sets up and undoes temporary directories and
 * environment variables, and drives the stub server over HTTP. Both ways of starting a child go
 * through spawn, which gives it a changed copy of this process's environment and the descriptors
 * for its three standard streams. One collects both outputs to their end before it reaps the
 * child, the other leaves the child running and hands out its output line by line. The stub calls
 * share one curl helper that finds its base address in TQ_STUB_CONTROL. Problems with system calls
 * are mostly recorded as test failures instead of being thrown, so callers go on with an empty or
 * -1 result.
 */
#include "support.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace signin_test {

namespace {

// Copies the current entries except those named in the changes, then adds the changes that have a
// value, so a changed name is not listed twice. With A=1, B=1 and C=1 and the changes A to "2" and
// B to nothing, the child gets C=1 and A=2.
std::vector<std::string> child_environment(const EnvChanges& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            env.push_back(name + "=" + *value);
    }
    return env;
}

// Builds the null-terminated array that the spawn call expects. The pointers lead into the given
// strings, which must outlive the array and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program and gives its pid, or -1 after recording a test failure. A negative in_fd
// means empty standard input. The caller keeps ownership of the descriptors it passes in.
int spawn(const std::vector<std::string>& argv_in, const EnvChanges& changes, int in_fd, int out_fd, int err_fd)
{
    // Local copies, because the argument and environment arrays need pointers to writable
    // characters.
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = child_environment(changes);
    auto argv_ptrs = pointers(argv);
    auto env_ptrs = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The close-on-exec flag does not carry over to the copies made by dup2, so the child sees
    // this file just as descriptor 0.
    int devnull = in_fd < 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    posix_spawn_file_actions_adddup2(&actions, in_fd < 0 ? devnull : in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (devnull >= 0)
        ::close(devnull);
    // posix_spawnp returns the error number itself, so the message is made from rc and not from
    // errno.
    if (rc != 0)
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return rc == 0 ? pid : -1;
}

int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Write callback for curl. Returning less than the number of bytes given would make curl abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sends one request to the stub and gives the reply body. It returns an empty string, with a test
// failure recorded, when the variable is unset. The body is used for POST alone.
std::string control(const std::string& method, const std::string& path, const std::string& body)
{
    const char* base = std::getenv("TQ_STUB_CONTROL");
    if (!base) {
        ADD_FAILURE() << "TQ_STUB_CONTROL is not set: run under with-signin-host.sh";
        return {};
    }
    std::string url = std::string(base) + path;
    std::string reply;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying the data; body outlives the transfer because it
        // belongs to the caller.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // Covers transfer errors. An HTTP error status still ends as CURLE_OK, and its body is
    // returned like any other.
    if (rc != CURLE_OK)
        ADD_FAILURE() << "stub control " << path << ": " << curl_easy_strerror(rc);
    return reply;
}

// A file holding `text`, open for reading from its start and already unlinked.
int input_file(const std::string& text)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tq-signin-input.XXXXXX";
    // The call replaces the X characters in place, so pattern holds the real name that is unlinked
    // below.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    // The child inherits the file offset, so without the seek back to 0 it would start at the end
    // and read nothing.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::lseek(fd, 0, SEEK_SET) != 0)
        ADD_FAILURE() << "cannot write the child's input";
    return fd;
}

} // namespace

TempDir::TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tq-signin-test.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
{
    // The old value is copied before the variable changes, since the pointer from getenv may not
    // survive setenv or unsetenv.
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& input)
{
    ProcessResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    auto start = std::chrono::steady_clock::now();
    // Input goes through a file rather than a pipe, so the parent never has to feed the child
    // while it drains the outputs.
    int in = input.empty() ? -1 : input_file(input);
    int pid = spawn(argv, env, in, out[1], err[1]);
    if (in >= 0)
        ::close(in);
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together: reading one to its end first could block for good once the
    // child fills the other. The loop ends when both reach end of file, which is why the parent
    // closed its own write ends above.
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exit_code = exit_code_of(status);
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
}

// Standard output goes to a pipe, standard error stays that of the test, and standard input is
// empty.
Child::Child(const std::vector<std::string>& argv, const EnvChanges& env)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    m_pid = spawn(argv, env, -1, out[1], 2);
    ::close(out[1]);
    m_out = out[0];
}

Child::~Child()
{
    // A child that nobody waited for is killed and reaped here, so it neither outlives the object
    // nor stays a zombie.
    if (m_pid > 0 && !m_waited) {
        kill();
        wait();
    }
    if (m_out >= 0)
        ::close(m_out);
}

// Blocks until a full line is there. One read may bring several lines; what follows the first line
// feed stays in m_buffer for the next call.
std::optional<std::string> Child::read_line()
{
    for (;;) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        char buffer[256];
        ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(buffer, static_cast<size_t>(n));
    }
}

// Reaps the child once and remembers the code, so later calls return the same value without
// another waitpid.
int Child::wait()
{
    if (!m_waited && m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = exit_code_of(status);
        m_waited = true;
    }
    return m_status;
}

void Child::kill()
{
    // Once the child is reaped its pid may be given to another process, so no signal is sent after
    // wait.
    if (m_pid > 0 && !m_waited)
        ::kill(m_pid, SIGKILL);
}

void set_mtime_from_now(const std::filesystem::path& file, std::chrono::nanoseconds offset)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + offset;
    // Splits the time into whole seconds and a remainder. Now at 100.2 s with an offset of -0.5 s
    // gives 99.7 s, so 99 seconds and 700000000 nanoseconds; the remainder stays in the valid
    // range as long as the total is not negative.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(total);
    timespec times[2];
    times[0] = {secs.count(), static_cast<long>((total - secs).count())};
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        ADD_FAILURE() << "utimensat: " << std::strerror(errno);
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

bool Stub::available()
{
    return std::getenv("TQ_STUB_CONTROL") != nullptr;
}

void Stub::script(const nlohmann::json& table)
{
    control("POST", "/script", table.dump());
}

void Stub::reset()
{
    control("POST", "/reset", "{}");
}

void Stub::tls_stall(bool on)
{
    control("POST", "/tls-stall", nlohmann::json({{"on", on}}).dump());
}

void Stub::rogue_cert(bool on)
{
    control("POST", "/rogue-cert", nlohmann::json({{"on", on}}).dump());
}

nlohmann::json Stub::requests()
{
    // Parsing without exceptions turns a failed or unreadable reply into a discarded value, which
    // callers get as an empty array.
    auto value = nlohmann::json::parse(control("GET", "/requests", ""), nullptr, false);
    return value.is_discarded() ? nlohmann::json::array() : value;
}

} // namespace signin_test
