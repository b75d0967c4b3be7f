#include "shared_signin/directory.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/text.hpp"
#include <base/fd.hpp>

namespace shared_signin {

namespace {

// The low 32 bits of the 64-bit FNV-1a offset basis and prime. The ecosystem's other programs use
// these, not the 32-bit FNV parameters, so the directory name must be computed the same way.
constexpr std::uint32_t FNV_BASIS = 0x84222325u;
constexpr std::uint32_t FNV_PRIME = 0x1b3u;

const char* env_nonempty(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string read_small_file(const std::filesystem::path& path, bool& ok)
{
    ok = false;
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return text;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ok = true;
    return text;
}

} // namespace

std::uint32_t signin_dir_hash(std::string_view bytes)
{
    std::uint32_t h = FNV_BASIS;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= FNV_PRIME;
    }
    return h;
}

std::filesystem::path shared_signin_dir()
{
    // The override is taken byte for byte: it need not be UTF-8 and is not made absolute.
    if (const char* dir = env_nonempty("TULVE_SIGNIN_DIR"))
        return std::filesystem::path(dir);

    std::filesystem::path base;
    if (const char* runtime = env_nonempty("XDG_RUNTIME_DIR"))
        base = runtime;
    else if (const char* tmp = std::getenv("TMPDIR"))
        base = tmp;
    else
        base = "/tmp";

    std::string home = base::env_utf8("HOME").value_or(std::string());
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(signin_dir_hash(home)));
    std::string name = std::string(SIGNIN_DIR_PREFIX) + digits;
    return base.empty() ? std::filesystem::path(name) : base / name;
}

std::int64_t parse_signed_out_stamp(std::string_view raw)
{
    if (!base::is_utf8(raw))
        return 0;
    std::string_view text = base::trim_unicode_space(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take a second sign; only digits may follow the one sign.
    if (text.empty())
        return 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    // Parse the magnitude as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative)
        return magnitude <= max ? static_cast<std::int64_t>(magnitude) : 0;
    if (magnitude > max + 1)
        return 0;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir)
{
    bool ok = false;
    std::string text = read_small_file(dir / SIGNED_OUT_FILE, ok);
    return ok ? parse_signed_out_stamp(text) : 0;
}

std::int64_t next_signed_out_stamp(std::int64_t previous, std::int64_t now)
{
    // Saturate rather than overflow at the very top of the range.
    if (previous == std::numeric_limits<std::int64_t>::max())
        return previous;
    return previous + 1 > now ? previous + 1 : now;
}

void write_signed_out_at(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    std::int64_t now = now_millis();
    std::int64_t previous = read_signed_out_at(dir);
    std::string text = std::to_string(next_signed_out_stamp(previous, now)) + "\n";

    base::UniqueFd fd(::open((dir / SIGNED_OUT_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.valid())
        (void)base::write_all(fd.get(), text);
}

std::int64_t now_millis()
{
    timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
        return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace shared_signin
