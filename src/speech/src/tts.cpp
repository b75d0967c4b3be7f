#include "speech/tts.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include <base/process.hpp>
#include <base/text.hpp>

namespace speech {

namespace {

// Whether speech was found available; decided by the first tts_available call and kept for the
// life of the process. Only the GUI thread touches it, so plain values suffice.
struct TtsAvailableCache {
    bool computed = false;
    bool available = false;
};
TtsAvailableCache TTS_AVAILABLE_CACHE;

constexpr const char* NO_TTS_BACKEND = "no tts backend";

// The first `limit` Unicode scalar values of UTF-8 text. A scalar value starts at every byte that
// is not a continuation byte (10xxxxxx), so the cut never splits a character.
std::string_view first_scalars(std::string_view text, std::size_t limit)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (count == limit)
            return text.substr(0, i);
        ++count;
    }
    return text;
}

// The value of spd-say's rate option: the rate limited to 0.1 to 2.0, as a percentage away from
// the normal rate, rounded half away from zero. All of it is computed in 32-bit floating point.
int rate_value(std::optional<float> rate)
{
    float r = rate.value_or(1.0F);
    if (!(r >= 0.1F))
        r = 0.1F;
    if (r > 2.0F)
        r = 2.0F;
    return static_cast<int>(std::round((r - 1.0F) * 100.0F));
}

// The language part of a locale tag: everything before its first "-" or "_".
std::string language_part(std::string_view lang)
{
    return std::string(lang.substr(0, lang.find_first_of("-_")));
}

// Asks speech-dispatcher to drop the speech in progress. How the cancel ends does not matter:
// the next speech goes ahead regardless.
void cancel_speech(const std::string& backend)
{
    (void)base::run({.argv = {backend, "-C"}});
}

} // namespace

std::optional<std::string> find_tts_backend()
{
    auto ended = base::run({.argv = {"which", TTS_BACKEND}, .output = base::Stream::Null, .errors = base::Stream::Null});
    if (ended && ended->code == 0)
        return std::string(TTS_BACKEND);
    return std::nullopt;
}

bool tts_available()
{
    if (!TTS_AVAILABLE_CACHE.computed) {
        TTS_AVAILABLE_CACHE.available = find_tts_backend().has_value();
        TTS_AVAILABLE_CACHE.computed = true;
    }
    return TTS_AVAILABLE_CACHE.available;
}

void tts_stop()
{
    if (auto backend = find_tts_backend())
        cancel_speech(*backend);
}

base::Result<void> tts_speak(std::string text, std::optional<std::string> lang, std::optional<float> rate)
{
    auto backend = find_tts_backend();
    if (!backend)
        return base::fail(NO_TTS_BACKEND);

    const std::string_view cut = first_scalars(text, TTS_TEXT_LIMIT);
    // Blank text says nothing, so it does not interrupt what is being said either.
    if (base::trim_unicode_space(cut).empty())
        return {};

    cancel_speech(*backend);

    std::vector<std::string> argv {*backend, "-r", std::to_string(rate_value(rate))};
    if (lang) {
        argv.emplace_back("-l");
        argv.push_back(language_part(*lang));
    }
    // The marker keeps a text that begins with "-" from being read as an option.
    argv.emplace_back("--");
    argv.emplace_back(cut);

    // The GUI thread must not wait for the speech; the main loop reaps the child instead.
    return base::start_detached({.argv = std::move(argv), .output = base::Stream::Null, .errors = base::Stream::Null});
}

} // namespace speech
