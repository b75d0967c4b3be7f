#pragma once

#include <optional>
#include <string>

#include <base/result.hpp>

namespace speech {

// The program name of the speech backend, speech-dispatcher's command-line client. It is resolved
// through the search path each time a child is started.
inline constexpr const char* TTS_BACKEND = "spd-say";

// The number of Unicode scalar values to which the text of a speak request is cut.
inline constexpr std::size_t TTS_TEXT_LIMIT = 400;

// Gives the backend's program name when "which" finds it on the search path, or nothing.
std::optional<std::string> find_tts_backend();

// Whether speech is available. The first call decides for the rest of the process. GUI thread only.
bool tts_available();

// Speaks the text (cut to TTS_TEXT_LIMIT scalar values) after cancelling the speech in progress.
// The speaking child is not waited for; it is reaped from the default main context. GUI thread only.
base::Result<void> tts_speak(std::string text, std::optional<std::string> lang, std::optional<float> rate);

// Cancels the speech in progress. Never fails.
void tts_stop();

} // namespace speech
