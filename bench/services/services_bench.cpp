// The chunk path of the downloads, measured as ratios within one run: the base64 decoder
// against GLib's g_base64_decode on the same 2.8 MB chunk text, and a whole catalogue chunk
// (decode and append to the download's file) against the decode alone.
//
// The three are timed in turn, round after round, so that a drift of the machine's speed
// touches all of them alike; each figure is the median of its rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <kavsen/kavsen.hpp>
#include <unistd.h>
#include <transfer/base64.hpp>

namespace {

// The catalogue bridge's chunk: 2 MiB of package bytes, about 2.8 MB of base64 text.
constexpr std::size_t CHUNK_BYTES = 2 * 1024 * 1024;
constexpr int ROUNDS = 41;
constexpr int CALLS_PER_ROUND = 8;
// A download is a file growing chunk by chunk; a new one is begun every 64 chunks (128 MiB),
// outside the timing, so that the disk is not filled.
constexpr int CHUNKS_PER_DOWNLOAD = 64;

std::string make_chunk_text()
{
    std::mt19937_64 random(1);
    std::string raw(CHUNK_BYTES, '\0');
    for (char& c : raw)
        c = static_cast<char>(random());
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

// Seconds per call of `body`, over CALLS_PER_ROUND calls.
double time_calls(const std::function<void()>& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLS_PER_ROUND; ++i)
        body();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / CALLS_PER_ROUND;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, double seconds, std::size_t text_bytes)
{
    std::printf("  %-44s %8.3f ms  %8.1f MB/s of base64 text\n", what, seconds * 1e3,
                static_cast<double>(text_bytes) / seconds / 1e6);
}

} // namespace

int main()
{
    const std::string text = make_chunk_text();

    char pattern[] = "/tmp/tq-services-bench-XXXXXX";
    if (!g_mkdtemp(pattern)) {
        std::perror("temporary directory");
        return 1;
    }
    g_setenv("TMPDIR", pattern, TRUE);
    transfer::KavsenSlot slot;

    // Every decoder must agree before anything is timed.
    {
        auto ours = transfer::decode_base64(text);
        gsize length = 0;
        guchar* theirs = g_base64_decode(text.c_str(), &length);
        const bool same = ours && ours->size() == length && std::equal(ours->begin(), ours->end(), theirs);
        g_free(theirs);
        if (!same) {
            std::fprintf(stderr, "the decoders disagree\n");
            return 1;
        }
    }

    // The floor of a chunk's cost beyond the decode: one open, one write of the decoded bytes
    // and one close of a growing file, on the same file system.
    const auto decoded = transfer::decode_base64(text);
    const std::string write_path = std::string(pattern) + "/write-only";
    int written_chunks = 0;

    int appended = 0;
    std::vector<double> ours, glib, chunk, write_only;
    for (int round = 0; round < ROUNDS; ++round) {
        ours.push_back(time_calls([&] {
            auto bytes = transfer::decode_base64(text);
            if (!bytes || bytes->size() != CHUNK_BYTES)
                std::abort();
        }));
        glib.push_back(time_calls([&] {
            gsize length = 0;
            guchar* bytes = g_base64_decode(text.c_str(), &length);
            if (length != CHUNK_BYTES)
                std::abort();
            g_free(bytes);
        }));
        if (appended + CALLS_PER_ROUND > CHUNKS_PER_DOWNLOAD || appended == 0) {
            if (!kavsen::tulve_kavsen_begin(slot, "bench.deb", std::nullopt)) {
                std::fprintf(stderr, "cannot begin a download in %s\n", pattern);
                return 1;
            }
            appended = 0;
        }
        chunk.push_back(time_calls([&] {
            if (!kavsen::tulve_kavsen_chunk(slot, text))
                std::abort();
        }));
        appended += CALLS_PER_ROUND;
        if (written_chunks + CALLS_PER_ROUND > CHUNKS_PER_DOWNLOAD || written_chunks == 0) {
            const int fd = ::open(write_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0)
                ::close(fd);
            written_chunks = 0;
        }
        write_only.push_back(time_calls([&] {
            const int fd = ::open(write_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::write(fd, decoded->data(), decoded->size()) != static_cast<ssize_t>(decoded->size()))
                std::abort();
            ::close(fd);
        }));
        written_chunks += CALLS_PER_ROUND;
    }
    kavsen::tulve_kavsen_cancel(slot);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);

    const double t_ours = median(ours);
    const double t_glib = median(glib);
    const double t_chunk = median(chunk);
    const double t_write = median(write_only);
    std::printf("base64 chunk of %zu bytes of text (%zu bytes decoded), median of %d rounds of %d calls:\n",
                text.size(), CHUNK_BYTES, ROUNDS, CALLS_PER_ROUND);
    report("decode_base64", t_ours, text.size());
    report("g_base64_decode", t_glib, text.size());
    report("tulve_kavsen_chunk (decode and append)", t_chunk, text.size());
    std::printf("  %-44s %8.3f ms  (in %s)\n", "open, write 2 MiB, close (no decode)", t_write * 1e3,
                std::filesystem::path(pattern).parent_path().c_str());
    std::printf("tulve_kavsen_chunk time / (decode_base64 + the write alone): %.2fx\n", t_chunk / (t_ours + t_write));
    const double speedup = t_glib / t_ours;
    const double overhead = t_chunk / t_ours;
    std::printf("decode_base64 throughput / g_base64_decode: %.2fx (target >= 2x) %s\n", speedup,
                speedup >= 2.0 ? "met" : "MISSED");
    std::printf("tulve_kavsen_chunk time / decode_base64 alone: %.2fx (target <= 1.3x) %s\n", overhead,
                overhead <= 1.3 ? "met" : "MISSED");
    std::printf("figure decode_vs_g_base64_decode ratio %.2f target 2\n", speedup);
    std::printf("figure chunk_vs_decode ratio %.2f target 1.3\n", overhead);
    return 0;
}
