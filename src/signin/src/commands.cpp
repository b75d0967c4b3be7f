#include <filesystem>
#include <string>

#include <shared_signin/context.hpp>
#include <shared_signin/directory.hpp>
#include <webshell/args.hpp>
#include <url/url.hpp>
#include <webshell/runtime.hpp>

#include <answers.hpp>
#include <shell.hpp>
#include <startup.hpp>

#include "browsing_data.hpp"
#include "signin/commands.hpp"
#include "signin/signin.hpp"

namespace signin {

namespace {

using webshell::ArgReader;
using webshell::CommandResult;
using webshell::Invocation;
using webshell::Task;

constexpr std::string_view REFUSED = "no";
constexpr std::string_view NOT_COLLECTED = "worker";

// Runs `job` on the blocking pool and gives its result without holding a worker meanwhile. A job
// that ends by throwing left no result to collect: the command answers "worker".
template <class F>
Task<JobResult> on_blocking_pool(F job)
{
    auto failed = [](std::string_view) -> JobResult { return tl::unexpected(std::string(NOT_COLLECTED)); };
    // The awaiter stays in a named local (see shell::GuardedJob).
    auto running = webshell::Runtime::get().blocking(shell::GuardedJob<F, decltype(failed)>{std::move(job), failed});
    JobResult result = co_await running;
    co_return result;
}

CommandResult answer(const JobResult& result)
{
    if (!result)
        return webshell::command_error(result.error());
    return *result;
}

enum class Handover { Mint, Share };

// The common body of the mint and share commands: the argument, the caller, the switch, the job.
Task<CommandResult> hand_over(Invocation& call, Handover kind)
{
    auto secret = ArgReader(call).text(kind == Handover::Mint ? "access" : "ticket");
    if (!secret)
        co_return webshell::command_error(secret.error());
    if (!shell::is_trusted_caller(call))
        co_return webshell::command_error(std::string(REFUSED));
    if (!shared_signin_enabled())
        co_return false;
    auto dir = shared_signin::shared_signin_dir();
    auto job = [kind, dir = std::move(dir), secret = std::move(*secret)]() mutable {
        return kind == Handover::Mint ? tulve_signin_mint_job(std::move(dir), std::move(secret))
                                      : tulve_signin_share_job(std::move(dir), std::move(secret));
    };
    auto handing = on_blocking_pool(std::move(job));
    JobResult result = co_await handing;
    co_return answer(result);
}

// The common part of both forget commands.
Task<JobResult> forget_shared_signin()
{
    if (!shared_signin_enabled())
        co_return false;
    auto forgetting = on_blocking_pool(
        [dir = shared_signin::shared_signin_dir()]() mutable { return tulve_signin_forget_job(std::move(dir)); });
    JobResult result = co_await forgetting;
    co_return result;
}

} // namespace

CommandResult tulve_signin_state(Invocation& call)
{
    if (!shell::is_trusted_caller(call))
        return webshell::command_error(std::string(REFUSED));
    bool signed_in = false;
    if (shared_signin_enabled()) {
        auto context = shared_signin::make_signin_context(shared_signin::shared_signin_dir());
        // A keyring that cannot be read says nothing of a sign-in: signed out.
        auto record = shared_signin::load_shared_record(context);
        signed_in = record && record->has_value();
    }
    return webshell::Json {{"signed_in", signed_in}};
}

Task<CommandResult> tulve_signin_mint(Invocation& call)
{
    auto handing = hand_over(call, Handover::Mint);
    CommandResult result = co_await handing;
    co_return result;
}

Task<CommandResult> tulve_signin_share(Invocation& call)
{
    auto handing = hand_over(call, Handover::Share);
    CommandResult result = co_await handing;
    co_return result;
}

Task<CommandResult> tulve_signin_forget(Invocation&)
{
    auto forgetting = forget_shared_signin();
    JobResult result = co_await forgetting;
    co_return answer(result);
}

Task<CommandResult> tulve_signin_forget_here(Invocation& call)
{
    if (!shell::is_trusted_caller(call))
        co_return webshell::command_error(std::string(REFUSED));
    auto forgetting = forget_shared_signin();
    JobResult result = co_await forgetting;
    if (!result)
        co_return answer(result);

    // This program's own sign-out has just written its stamp: the watcher must not take it for
    // one made elsewhere.
    LAST_SIGNED_OUT_AT.exchange(shared_signin::read_signed_out_at(shared_signin::shared_signin_dir()));
    signin_log("forget: this app clears its cookies now");
    auto panel = url::parse(shell::PANEL_URL);
    std::optional<std::string> panel_address;
    if (panel)
        panel_address = panel->href();
    auto cleaning = webshell::Runtime::get().on_gui([window = call.window(), panel_address]() {
        (void)clear_browsing_data(window, panel_address);
        return true;
    });
    (void)co_await cleaning;
    co_return answer(result);
}

} // namespace signin
