// The program's command-line sign-in mode, on the built program: a real keyring on a private bus
// (with-keyring.sh), the scripted sign-in service behind the ecosystem's host (with-signin-host.sh),
// and a sign-in directory of each test's own. No display is given to the program: the mode must
// answer without ever reaching the window.

#include <gtest/gtest.h>

#include "shared_signin/directory.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/vault.hpp"
#include "support.hpp"

using namespace shared_signin;
using namespace std::chrono;
using signin_test::Child;
using signin_test::EnvChanges;
using signin_test::ProcessResult;
using signin_test::Stub;
using signin_test::TempDir;

namespace {

const std::string PROGRAM = TQ_PROGRAM;
const std::string HELPER = TQ_LOCK_HELPER;
const VaultKey KEY = vault_key();
const std::string TOKEN = "rt.cli-AAAABBBBCCCC/+=";

const std::string SIGNED_IN = "shared sign-in: signed in\n";
const std::string SIGNED_OUT = "shared sign-in: signed out\n";
const std::string REMOVED = "shared sign-in: signed out (record removed)\n";
const std::string NO_RECORD = "shared sign-in: signed out (no record)\n";

bool file_exists(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

std::optional<std::string> stored_secret()
{
    auto entry = vault_entry(KEY);
    if (!entry)
        return std::nullopt;
    auto secret = entry->read_secret();
    return secret ? *secret : std::nullopt;
}

class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        if (Stub::available())
            Stub::reset();
        if (!no_keyring()) {
            ASSERT_TRUE(vault_remove(KEY));
        }
    }

    virtual bool no_keyring() const { return false; }

    // The program with `args`, on this test's sign-in directory, with no display at all.
    ProcessResult run(const std::vector<std::string>& args, EnvChanges env = {}) const
    {
        std::vector<std::string> argv {PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        env.emplace("TULVE_SIGNIN_DIR", dir.path().string());
        env.emplace("DISPLAY", std::nullopt);
        env.emplace("WAYLAND_DISPLAY", std::nullopt);
        return signin_test::run_process(argv, env);
    }

    void store_record(const std::string& user = "cli-user")
    {
        auto record = SharedRecord::create(user, TOKEN);
        ASSERT_TRUE(record);
        ASSERT_TRUE(vault_store(KEY, record->to_json()));
    }

    std::filesystem::path marker() const { return dir.path() / "signed-out-at"; }

    std::vector<nlohmann::json> logout_requests() const
    {
        std::vector<nlohmann::json> found;
        for (const auto& request : Stub::requests()) {
            if (request["path"] == PATH_LOGOUT)
                found.push_back(request);
        }
        return found;
    }

    TempDir dir;
};

TEST_F(Cli, StateQuerySaysWhetherAValidRecordExists)
{
    auto none = run({"--tulve-signin-state"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, SIGNED_OUT);
    EXPECT_EQ(none.err, "");

    store_record();
    // The switch of the start-up sign-in does not govern this mode.
    auto in = run({"--tulve-signin-state"}, {{"TULVE_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(in.exit_code, 0);
    EXPECT_EQ(in.out, SIGNED_IN);
    EXPECT_EQ(in.err, "");

    // It takes no lock: it answers at once while another program holds it.
    Child holder({HELPER, "hold", dir.path().string(), "10"});
    ASSERT_EQ(holder.read_line(), "held");
    auto while_held = run({"--tulve-signin-state"});
    EXPECT_EQ(while_held.out, SIGNED_IN);
    EXPECT_LT(while_held.elapsed, milliseconds(2000));
    holder.kill();
    holder.wait();

    // A record that fails its checks is no record.
    ASSERT_TRUE(vault_store(KEY, R"({"v":2,"user_id":"cli-user","refresh_token":")" + TOKEN + R"("})"));
    EXPECT_EQ(run({"--tulve-signin-state"}).out, SIGNED_OUT);

    EXPECT_TRUE(stored_secret()) << "the query removed the record";
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_TRUE(logout_requests().empty());
}

TEST_F(Cli, SignOutLogsOutRemovesTheRecordAndStamps)
{
    store_record();
    Stub::script({{std::string(PATH_LOGOUT), {{"status", 200}, {"body", "{}"}}}});
    std::int64_t before = now_millis();
    auto first = run({"--tulve-signout"}, {{"TULVE_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, REMOVED);
    EXPECT_EQ(first.err, "");

    auto logouts = logout_requests();
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["body"], R"({"everywhere":true,"refreshToken":")" + TOKEN + R"("})");
    EXPECT_FALSE(stored_secret());
    std::int64_t stamp = read_signed_out_at(dir.path());
    EXPECT_GE(stamp, before);
    EXPECT_FALSE(file_exists(dir.path() / "device.lock"));

    // A second sign-out finds nothing, calls nobody, and still stamps later than the first.
    signin_test::write_file(marker(), std::to_string(stamp + 60'000) + "\n");
    auto second = run({"--tulve-signout"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, NO_RECORD);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(logout_requests().size(), 1u);
    EXPECT_EQ(read_signed_out_at(dir.path()), stamp + 60'001);
}

TEST_F(Cli, SignOutOfAnInvalidRecordCallsNobodyButRemovesIt)
{
    ASSERT_TRUE(vault_store(KEY, "not a record"));
    auto result = run({"--tulve-signout"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, NO_RECORD);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(logout_requests().empty());
    EXPECT_FALSE(stored_secret());
    EXPECT_GT(read_signed_out_at(dir.path()), 0);
}

// The service never answers: the logout gives up after the client's 8 s and the sign-out goes on.
TEST_F(Cli, SignOutGoesOnWhenTheServiceNeverAnswers)
{
    store_record();
    Stub::script({{std::string(PATH_LOGOUT), {{"status", 200}, {"body", "{}"}, {"delay_headers", 30}}}});
    auto result = run({"--tulve-signout"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, REMOVED);
    EXPECT_EQ(result.err, "");
    EXPECT_GE(result.elapsed, milliseconds(8000));
    EXPECT_LT(result.elapsed, milliseconds(12000));
    EXPECT_EQ(logout_requests().size(), 1u);
    EXPECT_FALSE(stored_secret());
    EXPECT_GT(read_signed_out_at(dir.path()), 0);
}

TEST_F(Cli, SignOutIsBusyWhileAnotherProgramHoldsTheLock)
{
    store_record();
    std::string secret = stored_secret().value_or("");
    signin_test::write_file(marker(), "5000\n");
    Child holder({HELPER, "hold", dir.path().string(), "10"});
    ASSERT_EQ(holder.read_line(), "held");

    auto result = run({"--tulve-signout"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_GE(result.elapsed, milliseconds(3000));
    EXPECT_LT(result.elapsed, milliseconds(5000));

    EXPECT_EQ(stored_secret(), secret);
    EXPECT_EQ(signin_test::read_file(marker()), "5000\n");
    EXPECT_EQ(signin_test::read_file(dir.path() / "device.lock"), std::to_string(holder.pid()) + "\n");
    EXPECT_TRUE(logout_requests().empty());
}

TEST_F(Cli, FlagsAreWholeArgumentsAnywhereAndTheStateQueryWins)
{
    store_record();
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"--tulve-signout", "--tulve-signin-state"},
             {"https://app.example/x", "--tulve-signin-state", "--tulve-signout"}}) {
        auto result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, SIGNED_IN);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(stored_secret()) << "the sign-out ran beside the state query";
    EXPECT_FALSE(file_exists(marker()));

    // Near misses are not the mode: the program goes on towards its window, which it cannot open
    // without a display. The record and the marker stay as they are.
    auto near = signin_test::run_process(
        {"prlimit", "--core=0", "--", PROGRAM, "--tulve-signout=1", "--TULVE-SIGNIN-STATE", "--tulve-signin"},
        {{"TULVE_SIGNIN_DIR", dir.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
         {"TULVE_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(near.out.find("shared sign-in:"), std::string::npos) << near.out;
    EXPECT_NE(near.exit_code, 0);
    EXPECT_NE(near.exit_code, 2);
    EXPECT_TRUE(stored_secret());
    EXPECT_FALSE(file_exists(marker()));

    // A flag after another argument counts.
    auto later = run({"https://app.example/x", "--tulve-signout"});
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_EQ(later.out, REMOVED);
    EXPECT_FALSE(stored_secret());
}

// No Secret Service on the bus, and none can be activated.
class NoKeyring : public Cli {
protected:
    bool no_keyring() const override { return true; }
};

TEST_F(NoKeyring, StateIsSignedOutAndSignOutFailsWithNoVault)
{
    auto state = run({"--tulve-signin-state"});
    EXPECT_EQ(state.exit_code, 0);
    EXPECT_EQ(state.out, SIGNED_OUT);
    EXPECT_EQ(state.err, "");

    auto sign_out = run({"--tulve-signout"});
    EXPECT_EQ(sign_out.exit_code, 2);
    EXPECT_EQ(sign_out.out, "");
    EXPECT_EQ(sign_out.err, "shared sign-in: sign-out failed (no-vault)\n");
    EXPECT_FALSE(file_exists(dir.path() / "device.lock"));
    EXPECT_FALSE(file_exists(marker()));
    EXPECT_TRUE(logout_requests().empty());
}

} // namespace
