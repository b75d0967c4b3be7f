// The chunk path of the downloads: the base64 decoder against GLib's on the same 2.8 MB chunk
// text, and a whole catalogue chunk (decode and append to a file) against the decode alone.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <kavsen/kavsen.hpp>
#include <transfer/base64.hpp>

namespace {

// The catalogue bridge's chunk: 2 MiB of package bytes, about 2.8 MB of base64 text.
constexpr std::size_t CHUNK_BYTES = 2 * 1024 * 1024;

const std::string& chunk_text()
{
    static const std::string text = [] {
        std::mt19937_64 random(1);
        std::string raw(CHUNK_BYTES, '\0');
        for (char& c : raw)
            c = static_cast<char>(random());
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
        std::string out(encoded);
        g_free(encoded);
        return out;
    }();
    return text;
}

void BM_DecodeBase64(benchmark::State& state)
{
    const std::string& text = chunk_text();
    for (auto _ : state) {
        auto bytes = transfer::decode_base64(text);
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);

void BM_GLibBase64Decode(benchmark::State& state)
{
    const std::string& text = chunk_text();
    for (auto _ : state) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(text.c_str(), &length);
        benchmark::DoNotOptimize(bytes);
        g_free(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GLibBase64Decode)->Unit(benchmark::kMillisecond);

void BM_KavsenChunk(benchmark::State& state)
{
    const std::string& text = chunk_text();
    char pattern[] = "/tmp/tq-services-bench-XXXXXX";
    if (!g_mkdtemp(pattern)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    g_setenv("TMPDIR", pattern, TRUE);
    transfer::KavsenSlot slot;
    std::size_t appended = 0;
    for (auto _ : state) {
        // A download is a file growing chunk by chunk; start a new one every 128 MiB so the
        // disk is not filled, outside the timing.
        if (appended % 64 == 0) {
            state.PauseTiming();
            (void)kavsen::tulve_kavsen_begin(slot, "bench.deb", std::nullopt);
            state.ResumeTiming();
        }
        auto received = kavsen::tulve_kavsen_chunk(slot, text);
        benchmark::DoNotOptimize(received);
        ++appended;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    (void)kavsen::tulve_kavsen_cancel(slot);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}
BENCHMARK(BM_KavsenChunk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
