#include "remote/remote.hpp"

#include <sys/stat.h>

#include <base/process.hpp>
#include <base/text.hpp>
#include <transfer/text.hpp>

namespace remote {

namespace {

const std::vector<std::filesystem::path>& or_defaults(const Candidates& candidates,
                                                      std::vector<std::filesystem::path>& storage)
{
    if (candidates)
        return *candidates;
    storage = rd_engine_candidates();
    return storage;
}

// The text without Unicode white space at its start (its end is kept).
std::string_view trim_start(std::string_view text)
{
    const std::string_view trimmed = base::trim_unicode_space(text);
    if (trimmed.empty())
        return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

} // namespace

bool is_remote_desktop_panel(std::string_view panel_url)
{
    return panel_url.find(REMOTE_DESKTOP_APP_PATH) != std::string_view::npos;
}

std::vector<std::filesystem::path> rd_engine_candidates()
{
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && executable.has_parent_path())
        candidates.push_back(executable.parent_path() / "engine" / RD_ENGINE_NAME);
    candidates.emplace_back("/opt/tulve-remote-desktop/tulveremotedesktop");
    candidates.emplace_back("/usr/bin/tulveremotedesktop");
    return candidates;
}

std::optional<std::filesystem::path> locate_rd_engine(const std::vector<std::filesystem::path>& candidates)
{
    for (const auto& candidate : candidates) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return candidate;
    }
    return std::nullopt;
}

base::Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view option)
{
    auto output = base::run_capture({.argv = {engine.native(), std::string(option)},
                                     .search_path = false,
                                     .extra_env = {{"APPDIR", engine.parent_path().native()}},
                                     .input = base::Stream::Null,
                                     .errors = base::Stream::Null});
    if (!output)
        return tl::unexpected(output.error());
    return std::string(base::trim_unicode_space(transfer::lossy_utf8(*output)));
}

bool is_acceptable_password(std::string_view password)
{
    if (password.size() > RD_PASSWORD_MAX_BYTES)
        return false;
    if (password.find_first_of("\"'") != std::string_view::npos)
        return false;
    // Characters are Unicode scalar values: every byte but a UTF-8 continuation byte starts one.
    std::size_t chars = 0;
    for (const char c : password) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++chars;
    }
    return chars >= RD_PASSWORD_MIN_CHARS;
}

nlohmann::json rd_info_from_output(std::string_view output)
{
    nlohmann::json info = nlohmann::json::object();
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = trim_start(line);
        if (line.starts_with('{')) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object())
                info = std::move(parsed);
            break;
        }
        start = end + 1;
    }

    info["installed"] = true;
    const auto service = info.find("service");
    if (service == info.end() || !(service->is_boolean() && service->get<bool>()))
        info["id"] = nullptr;
    return info;
}

namespace unguarded {

base::Result<void> rd_start()
{
    auto ended = base::run({.argv = {"systemctl", "--user", "start", std::string(RD_UNIT)}});
    if (!ended)
        return tl::unexpected(ended.error());
    return {};
}

base::Result<void> rd_set_password(std::string_view password, const std::vector<std::filesystem::path>& candidates)
{
    if (!is_acceptable_password(password))
        return base::fail(std::string(BAD_PASSWORD));
    const auto engine = locate_rd_engine(candidates);
    if (!engine)
        return base::fail(std::string(ENGINE_NOT_INSTALLED));
    // The exit status is not examined: a refused authentication also answers null.
    auto ended = base::run({.argv = {"pkexec", engine->native(), "--password", std::string(password)}});
    if (!ended)
        return tl::unexpected(ended.error());
    return {};
}

base::Result<void> rd_new_password(const std::vector<std::filesystem::path>& candidates)
{
    const auto engine = locate_rd_engine(candidates);
    if (!engine)
        return base::fail(std::string(ENGINE_NOT_INSTALLED));
    auto output = run_rd_engine(*engine, "--tulve-new-password");
    if (!output)
        return tl::unexpected(output.error());
    return {};
}

base::Result<nlohmann::json> rd_info(const std::vector<std::filesystem::path>& candidates)
{
    const auto engine = locate_rd_engine(candidates);
    if (!engine)
        return nlohmann::json{{"installed", false}};
    auto output = run_rd_engine(*engine, "--tulve-info");
    if (!output)
        return tl::unexpected(output.error());
    return rd_info_from_output(*output);
}

} // namespace unguarded

base::Result<void> tulve_rd_start(std::string_view panel_url)
{
    if (!is_remote_desktop_panel(panel_url))
        return base::fail(std::string(NOT_REMOTE_DESKTOP_APP));
    return unguarded::rd_start();
}

base::Result<void> tulve_rd_set_password(std::string_view password, std::string_view panel_url,
                                              const Candidates& candidates)
{
    if (!is_remote_desktop_panel(panel_url))
        return base::fail(std::string(NOT_REMOTE_DESKTOP_APP));
    std::vector<std::filesystem::path> storage;
    return unguarded::rd_set_password(password, or_defaults(candidates, storage));
}

base::Result<void> tulve_rd_new_password(std::string_view panel_url, const Candidates& candidates)
{
    if (!is_remote_desktop_panel(panel_url))
        return base::fail(std::string(NOT_REMOTE_DESKTOP_APP));
    std::vector<std::filesystem::path> storage;
    return unguarded::rd_new_password(or_defaults(candidates, storage));
}

base::Result<nlohmann::json> tulve_rd_info(std::string_view panel_url, const Candidates& candidates)
{
    if (!is_remote_desktop_panel(panel_url))
        return base::fail(std::string(NOT_REMOTE_DESKTOP_APP));
    std::vector<std::filesystem::path> storage;
    return unguarded::rd_info(or_defaults(candidates, storage));
}

} // namespace remote
