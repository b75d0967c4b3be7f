// The commands whose work lives in the service libraries (speech, catalogue, self-update and
// remote desktop): each reads its inputs from the call in the order of the command table, then
// hands them to its library.

#include "service_commands.hpp"

#include <kavsen/kavsen.hpp>
#include <remote/remote.hpp>
#include <speech/tts.hpp>
#include <transfer/slot.hpp>
#include <update/update.hpp>
#include <webshell/app.hpp>
#include <webshell/args.hpp>
#include <webshell/runtime.hpp>

#include "answers.hpp"
#include "shell.hpp"

namespace shell {

namespace {

using webshell::ArgReader;
using webshell::CommandResult;
using webshell::Invocation;
using webshell::Task;

// A slot that setup registered; the error names the command when it is missing.
template <class Slot>
tl::expected<Slot*, std::string> managed_slot(const Invocation& call)
{
    if (Slot* slot = call.app().state<Slot>())
        return slot;
    return tl::unexpected("state not managed for command " + call.command());
}

// Reads the filename and the optional total of a begin command.
struct BeginArgs {
    std::string filename;
    std::optional<std::uint64_t> total;
};

tl::expected<BeginArgs, std::string> begin_args(const Invocation& call)
{
    ArgReader args(call);
    auto filename = args.text("filename");
    if (!filename)
        return tl::unexpected(filename.error());
    auto total = args.optional_whole("total");
    if (!total)
        return tl::unexpected(total.error());
    return BeginArgs{std::move(*filename), *total};
}

// The InstallOutcome object: `exit` always, `path` for an AppImage.
webshell::Json install_outcome(const kavsen::InstallOutcome& outcome)
{
    webshell::Json json = webshell::Json::object();
    json["exit"] = outcome.exit;
    if (outcome.path)
        json["path"] = *outcome.path;
    return json;
}

// The array of InstalledApp objects, in the listing's order.
webshell::Json installed_apps(const std::vector<kavsen::InstalledApp>& apps)
{
    webshell::Json json = webshell::Json::array();
    for (const kavsen::InstalledApp& app : apps)
        json.push_back({{"key", app.key}, {"location", app.location}, {"name", app.name}, {"version", app.version}});
    return json;
}

// The installation of a finished catalogue download.
struct InstallJob {
    kavsen::FinishedDownload download;
    std::string kind;
    CommandResult operator()() const
    {
        return answer(kavsen::install_downloaded_package(download, kind).map(install_outcome));
    }
};

struct ListingJob {
    CommandResult operator()() const { return installed_apps(kavsen::tulve_kavsen_installed()); }
};

} // namespace

CommandResult tts_available(Invocation&)
{
    return webshell::Json(speech::tts_available());
}

CommandResult tts_speak(Invocation& call)
{
    ArgReader args(call);
    auto text = args.text("text");
    if (!text)
        return webshell::command_error(text.error());
    auto lang = args.optional_text("lang");
    if (!lang)
        return webshell::command_error(lang.error());
    auto rate = args.optional_f32("rate");
    if (!rate)
        return webshell::command_error(rate.error());
    return answer(speech::tts_speak(std::move(*text), std::move(*lang), *rate));
}

CommandResult tts_stop(Invocation&)
{
    speech::tts_stop();
    return nullptr;
}

CommandResult tulve_kavsen_begin(Invocation& call)
{
    auto slot = managed_slot<transfer::KavsenSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    auto args = begin_args(call);
    if (!args)
        return webshell::command_error(args.error());
    return answer(kavsen::tulve_kavsen_begin(**slot, args->filename, args->total));
}

CommandResult tulve_kavsen_chunk(Invocation& call)
{
    auto slot = managed_slot<transfer::KavsenSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    // The chunk is read in place: it is megabytes of text.
    auto data = ArgReader(call).text_view("data");
    if (!data)
        return webshell::command_error(data.error());
    return answer(kavsen::tulve_kavsen_chunk(**slot, *data));
}

CommandResult tulve_kavsen_cancel(Invocation& call)
{
    auto slot = managed_slot<transfer::KavsenSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    kavsen::tulve_kavsen_cancel(**slot);
    return nullptr;
}

Task<CommandResult> tulve_kavsen_install(Invocation& call)
{
    auto slot = managed_slot<transfer::KavsenSlot>(call);
    if (!slot)
        co_return webshell::command_error(slot.error());
    auto kind = ArgReader(call).optional_text("kind");
    if (!kind)
        co_return webshell::command_error(kind.error());
    // The download is taken out of the slot at once, on the thread that delivered the call; the
    // installation, which waits for the package manager and the user's authentication, holds a
    // thread of the blocking pool.
    auto taken = kavsen::take_finished_download(**slot);
    if (!taken)
        co_return webshell::command_error(taken.error().message);
    auto installing = on_blocking_pool(InstallJob{std::move(*taken), kind->value_or(std::string())});
    CommandResult outcome = co_await installing;
    co_return outcome;
}

Task<CommandResult> tulve_kavsen_installed(Invocation&)
{
    auto listing = on_blocking_pool(ListingJob{});
    CommandResult apps = co_await listing;
    co_return apps;
}

CommandResult tulve_kavsen_launch(Invocation& call)
{
    auto path = ArgReader(call).text("path");
    if (!path)
        return webshell::command_error(path.error());
    return answer(kavsen::tulve_kavsen_launch(*path));
}

CommandResult tulve_update_begin(Invocation& call)
{
    auto slot = managed_slot<transfer::UpdateSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    auto args = begin_args(call);
    if (!args)
        return webshell::command_error(args.error());
    return answer(update::tulve_update_begin(is_trusted_caller(call), **slot, args->filename, args->total));
}

CommandResult tulve_update_chunk(Invocation& call)
{
    auto slot = managed_slot<transfer::UpdateSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    // The chunk is read in place: it is megabytes of text.
    auto data = ArgReader(call).text_view("data");
    if (!data)
        return webshell::command_error(data.error());
    webshell::App& app = call.app();
    auto emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) {
        app.emit_serialized(event, payload.dump());
    };
    return answer(update::tulve_update_chunk(is_trusted_caller(call), **slot, *data, emit));
}

CommandResult tulve_update_install(Invocation& call)
{
    auto slot = managed_slot<transfer::UpdateSlot>(call);
    if (!slot)
        return webshell::command_error(slot.error());
    // The application outlives the exit thread: the process ends through its event loop.
    webshell::App* app = &call.app();
    return answer(update::tulve_update_install(is_trusted_caller(call), **slot,
                                               [app] { return app->request_exit(0); }));
}

// The remote-desktop commands run the engine and systemctl: blocking work, off the thread that
// delivered the call.
Task<CommandResult> tulve_rd_start(Invocation&)
{
    auto starting = on_blocking_pool([] { return answer(remote::tulve_rd_start()); });
    CommandResult outcome = co_await starting;
    co_return outcome;
}

Task<CommandResult> tulve_rd_set_password(Invocation& call)
{
    auto password = ArgReader(call).text("password");
    if (!password)
        co_return webshell::command_error(password.error());
    auto setting = on_blocking_pool([password = std::move(*password)] { return answer(remote::tulve_rd_set_password(password)); });
    CommandResult outcome = co_await setting;
    co_return outcome;
}

Task<CommandResult> tulve_rd_new_password(Invocation&)
{
    auto making = on_blocking_pool([] { return answer(remote::tulve_rd_new_password()); });
    CommandResult outcome = co_await making;
    co_return outcome;
}

Task<CommandResult> tulve_rd_info(Invocation&)
{
    auto asking = on_blocking_pool([] { return answer(remote::tulve_rd_info()); });
    CommandResult outcome = co_await asking;
    co_return outcome;
}

} // namespace shell
