// The program's entry: builds the manifest, answers the command-line sign-in flags, prepares the
// web view's environment, and runs the shell's event loop.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <base/fault.hpp>
#include <manifest/app_manifest.hpp>
#include <manifest/config.hpp>
#include <shared_signin/cli.hpp>
#include <webshell/acl/capability.hpp>
#include <webshell/app.hpp>
#include <webshell/core_modules.hpp>

#include "shell.hpp"
#include "startup.hpp"

namespace {

constexpr size_t STARTUP_STACK_SIZE = 8 * 1024 * 1024;

struct StartupJob {
    webshell::AssetTable assets;
    std::optional<manifest::AppManifest> built;
};

void* manifest_thread_main(void* data)
{
    auto& job = *static_cast<StartupJob*>(data);
    job.built = manifest::build_app_manifest(std::move(job.assets), shell::command_table());
    return nullptr;
}

// Builds the manifest on a thread with an 8 MiB stack and waits for it.
manifest::AppManifest build_manifest_on_startup_thread()
{
    StartupJob job{manifest::asset_table(), std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, STARTUP_STACK_SIZE) != 0 ||
        pthread_create(&thread, &attributes, manifest_thread_main, &job) != 0)
        base::internal_fault("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attributes);
    if (pthread_join(thread, nullptr) != 0 || !job.built)
        base::internal_fault("the start-up thread failed");
    return std::move(*job.built);
}

// What the window framework is started with: the manifest's values and its access check.
webshell::Manifest framework_manifest(manifest::AppManifest built)
{
    webshell::Manifest framework;
    framework.config = std::move(built.config);
    framework.assets = std::move(built.assets);
    framework.default_icon = std::move(built.default_window_icon);
    framework.package = std::move(built.package);
    framework.global_api_scripts = std::move(built.global_api_scripts);
    auto capability = std::make_shared<const webshell::acl::Capability>(std::move(built.permissions.capability));
    framework.access = [capability](std::string_view command, std::string_view label, const webshell::CallerPage& page) {
        webshell::acl::Caller caller{label, label,
                                     page.local     ? webshell::acl::CallerPage::local()
                                     : page.address ? webshell::acl::CallerPage::remote(*page.address)
                                                    : webshell::acl::CallerPage::unparsable()};
        return webshell::acl::check_access(*capability, command, caller) == webshell::acl::Access::Granted;
    };
    return framework;
}

void set_if_absent(const char* name, const char* value)
{
    if (!std::getenv(name))
        setenv(name, value, 0);
}

} // namespace

int main(int argc, char** argv)
{
    manifest::AppManifest app_manifest = build_manifest_on_startup_thread();

    std::vector<std::string> args(argv, argv + argc);

    // The command-line sign-in mode ends the process before anything of the window starts.
    if (auto code = shared_signin::run_signin_cli(shared_signin::cli_mode_from_args(args)))
        base::exit_done(*code);

    // The process has no other thread now, so the environment may change.
    set_if_absent("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_if_absent("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

    shell::SetupArgs setup_args;
    setup_args.start_url = shell::choose_start_address(args);
    setup_args.title = shell::product_title();

    webshell::AppBuilder builder;
    builder.manifest = framework_manifest(std::move(app_manifest));
    builder.plugins = webshell::core_plugins();
    builder.invoke = shell::dispatch_command;
    builder.setup = [setup_args = std::move(setup_args)](webshell::App& app) mutable {
        return shell::setup_shell(app, std::move(setup_args));
    };

    auto app = webshell::App::create(std::move(builder));
    if (!app)
        base::internal_fault("error while running tulve desktop shell: " + app.error().message);
    base::exit_done((*app)->run());
}
