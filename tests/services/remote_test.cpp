// The remote-desktop engine commands: refused in this product, and the whole behaviour behind
// the guard for an edition whose panel is the remote-desktop app.

#include <remote/remote.hpp>
#include <settings.hpp>

#include "support.hpp"

namespace services_test {
namespace {

constexpr std::string_view RD_PANEL = "https://app.tulve.io/app/remote-desktop?standalone=1";

class RemoteTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        engine_dir = root() / "engine";
        fs::create_directories(engine_dir);
        engine = engine_dir / "tulveremotedesktop";
        candidates = {root() / "nowhere" / "tulveremotedesktop", engine};
    }

    void write_engine(const std::string& tail) { write_standin_at(engine, "engine", tail); }

    fs::path engine_dir;
    fs::path engine;
    std::vector<fs::path> candidates;
};

TEST_F(RemoteTest, ThisProductRefusesEveryCommandAndStartsNothing)
{
    write_standin("systemctl");
    write_standin("pkexec");
    write_engine(R"(echo '{"service":true}')");
    ASSERT_FALSE(remote::is_remote_desktop_panel(settings::PANEL_URL));

    const auto refused = base::fail("not the remote-desktop app");
    EXPECT_EQ(remote::tulve_rd_start(), refused);
    EXPECT_EQ(remote::tulve_rd_set_password("a good password"), refused);
    EXPECT_EQ(remote::tulve_rd_set_password("bad", settings::PANEL_URL, candidates), refused);
    EXPECT_EQ(remote::tulve_rd_new_password(settings::PANEL_URL, candidates), refused);
    EXPECT_EQ(remote::tulve_rd_info(settings::PANEL_URL, candidates), refused);
    EXPECT_EQ(remote::tulve_rd_info(), refused);
    EXPECT_TRUE(calls("systemctl").empty());
    EXPECT_TRUE(calls("pkexec").empty());
    EXPECT_TRUE(calls("engine").empty());
}

// The guard is a plain substring test on the panel address's text: the app's path anywhere,
// even in the query or the fragment, or in text that is no address at all, passes.
TEST_F(RemoteTest, GuardLooksForTheAppPathAnywhereInThePanelAddress)
{
    EXPECT_FALSE(remote::is_remote_desktop_panel("not an address"));
    EXPECT_FALSE(remote::is_remote_desktop_panel("https://app.tulve.io/app/remote-deskto"));
    EXPECT_FALSE(remote::is_remote_desktop_panel("https://app.tulve.io/App/Remote-Desktop"));
    EXPECT_TRUE(remote::is_remote_desktop_panel(RD_PANEL));
    EXPECT_TRUE(remote::is_remote_desktop_panel("https://app.tulve.io/app/remote-desktop/v2"));
    EXPECT_TRUE(remote::is_remote_desktop_panel("https://app.tulve.io/app/dorvantel?next=/app/remote-desktop"));
    EXPECT_TRUE(remote::is_remote_desktop_panel("x/app/remote-desktop"));

    write_standin("systemctl");
    EXPECT_TRUE(remote::tulve_rd_start(RD_PANEL));
    EXPECT_EQ(calls("systemctl").size(), 1u);
    EXPECT_EQ(remote::tulve_rd_info(RD_PANEL, std::vector<fs::path>{}), (nlohmann::json{{"installed", false}}));
}

TEST(RdPassword, LengthAndQuoteRules)
{
    const std::string persian8 = "\xD8\xA2\xD8\xA8\xD9\xBE\xD8\xAA\xD8\xAB\xD8\xAC\xDA\x86\xD8\xAD"; // 16 octets
    const std::string three_byte = "\xE2\x82\xAC";
    std::string euro43;
    for (int i = 0; i < 43; ++i)
        euro43 += three_byte; // 43 characters, 129 octets
    const std::pair<std::string, bool> cases[] = {
        {"seven77", false},
        {"eight888", true},
        {"with spaces ok", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"it's a password", false},
        {"say \"hi\" there", false},
        {persian8, true},
        {persian8.substr(0, 14), false},
        {euro43, false},
        {euro43.substr(3), true},
    };
    for (const auto& [password, acceptable] : cases)
        EXPECT_EQ(remote::is_acceptable_password(password), acceptable) << password;
}

TEST_F(RemoteTest, StartRunsTheUserUnitWhateverItsStatus)
{
    write_standin("systemctl", "exit 5");
    EXPECT_TRUE(remote::unguarded::rd_start());
    const auto recorded = calls("systemctl");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"--user", "start", "tulve-remote-desktop.service"}));

    env().set("PATH", (root() / "empty").string());
    EXPECT_EQ(remote::unguarded::rd_start(), base::fail("No such file or directory"));
}

TEST_F(RemoteTest, SetPasswordHandsItToTheEngineThroughPkexec)
{
    write_standin("pkexec", "exit 126"); // a refused authentication still answers null
    write_engine("exit 0");

    EXPECT_EQ(remote::unguarded::rd_set_password("short", candidates), base::fail("bad password"));
    EXPECT_EQ(remote::unguarded::rd_set_password("a good password", {root() / "nowhere"}),
              base::fail("engine not installed"));
    EXPECT_TRUE(calls("pkexec").empty());

    EXPECT_TRUE(remote::unguarded::rd_set_password("a good password", candidates));
    const auto recorded = calls("pkexec");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{engine.string(), "--password", "a good password"}));
}

TEST_F(RemoteTest, EngineLocationSkipsWhatIsNotARegularFile)
{
    fs::create_directories(root() / "dir" / "tulveremotedesktop");
    fs::create_symlink(engine, root() / "link");
    write_engine("exit 0");
    EXPECT_EQ(remote::locate_rd_engine({root() / "dir" / "tulveremotedesktop", root() / "link", engine}),
              root() / "link");
    EXPECT_EQ(remote::locate_rd_engine({root() / "dir" / "tulveremotedesktop"}), std::nullopt);

    const auto defaults = remote::rd_engine_candidates();
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_EQ(defaults[0], fs::read_symlink("/proc/self/exe").parent_path() / "engine" / "tulveremotedesktop");
    EXPECT_EQ(defaults[1], "/opt/tulve-remote-desktop/tulveremotedesktop");
    EXPECT_EQ(defaults[2], "/usr/bin/tulveremotedesktop");
}

TEST_F(RemoteTest, NewPasswordRunsTheEngineWithAppdir)
{
    EXPECT_EQ(remote::unguarded::rd_new_password({}), base::fail("engine not installed"));
    write_engine("echo 'new password: secret'; exit 1");
    env().set("APPDIR", "/somewhere/else");
    EXPECT_TRUE(remote::unguarded::rd_new_password(candidates));
    const auto recorded = calls("engine");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].args, std::vector<std::string>{"--tulve-new-password"});
    EXPECT_EQ(recorded[0].appdir, engine_dir.string());
}

TEST_F(RemoteTest, InfoTakesTheFirstBraceLineOfTheEngineOutput)
{
    EXPECT_EQ(remote::unguarded::rd_info({}), (nlohmann::json{{"installed", false}}));

    struct Case {
        const char* label;
        std::string tail;
        const char* expected;
    };
    const Case cases[] = {
        {"service_true_keeps_id",
         R"(echo 'engine 2.1 ready'; echo '  {"service":true,"id":"abc-123","peers":[1,2]}'; echo '{"id":"later"}')",
         R"({"id":"abc-123","installed":true,"peers":[1,2],"service":true})"},
        {"service_false_clears_id", R"(echo '{"service":false,"id":"abc","installed":"no"}')",
         R"({"id":null,"installed":true,"service":false})"},
        {"no_service_clears_id", R"(echo '{"id":"abc"}')", R"({"id":null,"installed":true})"},
        {"service_as_text_is_not_true", R"(echo '{"service":"true","id":"abc"}')",
         R"({"id":null,"installed":true,"service":"true"})"},
        {"service_as_one_is_not_true", R"(echo '{"service":1,"id":"abc"}')",
         R"({"id":null,"installed":true,"service":1})"},
        {"no_brace_line", "echo 'nothing to say'", R"({"id":null,"installed":true})"},
        {"brace_line_not_json", R"(echo '{broken'; echo '{"service":true,"id":"x"}')",
         R"({"id":null,"installed":true})"},
        {"failure_status_after_json", R"(printf '{"service":true,"id":"z"}\r\nbye\r\n'; exit 7)",
         R"({"id":"z","installed":true,"service":true})"},
        {"standard_error_discarded", R"(echo '{"service":true,"id":"err"}' >&2; echo 'none')",
         R"({"id":null,"installed":true})"},
        {"invalid_utf8_replaced", R"(printf '{"service":true,"id":"\377"}\n')",
         "{\"id\":\"\xEF\xBF\xBD\",\"installed\":true,\"service\":true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(logs() / "engine");
        write_engine(c.tail);
        const auto info = remote::unguarded::rd_info(candidates);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->dump(), c.expected);
        const auto recorded = calls("engine");
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].args, std::vector<std::string>{"--tulve-info"});
        EXPECT_EQ(recorded[0].appdir, engine_dir.string());
    }
}

TEST_F(RemoteTest, EngineThatCannotStartIsAnError)
{
    write_file(engine, "#!/bin/sh\n", fs::perms(0644));
    EXPECT_EQ(remote::unguarded::rd_info(candidates), base::fail("Permission denied"));
    EXPECT_EQ(remote::unguarded::rd_new_password(candidates), base::fail("Permission denied"));
}

} // namespace
} // namespace services_test
