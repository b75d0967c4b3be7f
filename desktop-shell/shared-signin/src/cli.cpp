#include "shared_signin/cli.hpp"

#include <algorithm>
#include <cstdio>

#include "shared_signin/context.hpp"
#include "shared_signin/directory.hpp"
#include "shared_signin/signout.hpp"

namespace shared_signin {

namespace {

void print_line(std::FILE* stream, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

// The mode's context is built in the order directory, key, client for either flag, although the
// state query makes no network call.
SigninContext cli_context()
{
    return make_signin_context(shared_signin_dir());
}

} // namespace

CliMode cli_mode_from_args(std::span<const std::string> args)
{
    auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    bool sign_out = has(FLAG_SIGNOUT);
    if (has(FLAG_SIGNIN_STATE))
        return CliMode::State;
    return sign_out ? CliMode::SignOut : CliMode::None;
}

int cli_state_query()
{
    bool signed_in = false;
    {
        SigninContext context = cli_context();
        auto record = load_shared_record(context);
        // A keyring that cannot be read says nothing of a sign-in: signed out.
        signed_in = record && record->has_value();
    }
    print_line(stdout, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
    return 0;
}

int cli_sign_out()
{
    tl::expected<bool, SigninError> outcome;
    {
        SigninContext context = cli_context();
        outcome = shared_sign_out(context);
    }
    if (!outcome) {
        print_line(stderr, "shared sign-in: sign-out failed (" + outcome.error().code() + ")");
        return 2;
    }
    print_line(stdout, *outcome ? "shared sign-in: signed out (record removed)" : "shared sign-in: signed out (no record)");
    return 0;
}

std::optional<int> run_signin_cli(CliMode mode)
{
    std::optional<int> code;
    switch (mode) {
    case CliMode::None: return std::nullopt;
    case CliMode::State: code = cli_state_query(); break;
    case CliMode::SignOut: code = cli_sign_out(); break;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

} // namespace shared_signin
