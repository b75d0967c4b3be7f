#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/result.hpp>
#include <nlohmann/json.hpp>
#include <settings.hpp>

// Control of the ecosystem's remote-desktop engine, a separate program run as a systemd user
// unit. The commands act only in an edition whose built-in panel address is the remote-desktop
// app's; in every other edition each answers "not the remote-desktop app" and starts nothing.
namespace remote {

inline constexpr std::string_view REMOTE_DESKTOP_APP_PATH = "/app/remote-desktop";
inline constexpr std::size_t RD_PASSWORD_MIN_CHARS = 8;
inline constexpr std::size_t RD_PASSWORD_MAX_BYTES = 128;

inline constexpr std::string_view RD_ENGINE_NAME = "tulveremotedesktop";
inline constexpr std::string_view RD_UNIT = "tulve-remote-desktop.service";

inline constexpr std::string_view NOT_REMOTE_DESKTOP_APP = "not the remote-desktop app";
inline constexpr std::string_view BAD_PASSWORD = "bad password";
inline constexpr std::string_view ENGINE_NOT_INSTALLED = "engine not installed";

// Whether the panel address holds the remote-desktop app's path anywhere in its text.
bool is_remote_desktop_panel(std::string_view panel_url);

// The places where the engine may be installed, in the order they are tried: beside the
// running executable (in `engine/`), under /opt, under /usr/bin.
std::vector<std::filesystem::path> rd_engine_candidates();

// The first candidate that is a regular file (symbolic links followed), or nothing.
std::optional<std::filesystem::path> locate_rd_engine(const std::vector<std::filesystem::path>& candidates);

// Runs the engine with one option and APPDIR set to the engine's directory; answers its
// standard output as UTF-8, trimmed, whatever its exit status.
base::Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view option);

// The password rules: at least 8 characters, at most 128 UTF-8 bytes, no quote of either kind.
bool is_acceptable_password(std::string_view password);

// The RdInfo object made from the engine's --tulve-info output.
nlohmann::json rd_info_from_output(std::string_view output);

// The commands; the info command gives the RdInfo object. `panel_url` is the built-in panel address and `candidates` the engine's places
// (this build's when not given: they are worked out only once the guard has passed); tests
// give others.
using Candidates = std::optional<std::vector<std::filesystem::path>>;
base::Result<void> tulve_rd_start(std::string_view panel_url = settings::PANEL_URL);
base::Result<void> tulve_rd_set_password(std::string_view password,
                                              std::string_view panel_url = settings::PANEL_URL,
                                              const Candidates& candidates = std::nullopt);
base::Result<void> tulve_rd_new_password(std::string_view panel_url = settings::PANEL_URL,
                                              const Candidates& candidates = std::nullopt);
base::Result<nlohmann::json> tulve_rd_info(std::string_view panel_url = settings::PANEL_URL,
                                      const Candidates& candidates = std::nullopt);

// The behaviour behind the guard, for an edition whose panel is the remote-desktop app.
namespace unguarded {
base::Result<void> rd_start();
base::Result<void> rd_set_password(std::string_view password,
                                        const std::vector<std::filesystem::path>& candidates);
base::Result<void> rd_new_password(const std::vector<std::filesystem::path>& candidates);
base::Result<nlohmann::json> rd_info(const std::vector<std::filesystem::path>& candidates);
} // namespace unguarded

} // namespace remote
