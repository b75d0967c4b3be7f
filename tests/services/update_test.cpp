// The self-update: the progress event, the install checks, the three installer kinds started
// detached from the shell, and the delayed exit.

#include <atomic>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <base/gobject.hpp>
#include <transfer/text.hpp>
#include <update/update.hpp>

#include "support.hpp"

namespace services_test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(UpdateProgress, KeysInOrderAndPercentRounded)
{
    struct Case {
        std::uint64_t received;
        std::uint64_t total;
        const char* text;
    };
    const Case cases[] = {
        {1, 8, R"({"received":1,"total":8,"percent":13})"},    // 12.5 rounds away from zero
        {7, 8, R"({"received":7,"total":8,"percent":88})"},
        {1, 3, R"({"received":1,"total":3,"percent":33})"},
        {2, 3, R"({"received":2,"total":3,"percent":67})"},
        {199, 200, R"({"received":199,"total":200,"percent":100})"},
        {0, 8, R"({"received":0,"total":8,"percent":0})"},
        {9, 8, R"({"received":9,"total":8,"percent":100})"},   // past the total: capped
        {5, 0, R"({"received":5,"total":0,"percent":-1})"},    // no declared total
        {18446744073709551615u, 1, R"({"received":18446744073709551615,"total":1,"percent":100})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::update_progress(c.received, c.total).dump(), c.text);
}

// Records the exit requests that the install's thread makes, safely past the test's end.
struct ExitLog {
    std::mutex mutex;
    std::vector<Clock::time_point> requests;
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return requests.size();
    }
};

class UpdateTest : public ServicesTest {
protected:
    fs::path update_dir() const { return tmp() / "tulve-update"; }

    update::ExitRequest exit_request()
    {
        return [log = m_exits] {
            std::lock_guard<std::mutex> guard(log->mutex);
            log->requests.push_back(Clock::now());
            return true;
        };
    }
    std::shared_ptr<ExitLog> exits() const { return m_exits; }

    // Waits until the exit thread has asked `count` times, up to three seconds.
    bool wait_for_exits(std::size_t count) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (m_exits->count() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_exits->count() == count;
    }

    // A finished download of `content` under `name`, begun with `total`.
    void download(const std::string& name, const std::string& base64, std::optional<std::uint64_t> total)
    {
        ASSERT_TRUE(update::tulve_update_begin(true, slot, name, total));
        ASSERT_TRUE(update::tulve_update_chunk(true, slot, base64, nullptr));
    }

    transfer::UpdateSlot slot;

private:
    std::shared_ptr<ExitLog> m_exits = std::make_shared<ExitLog>();
};

TEST_F(UpdateTest, UntrustedCallerIsRefusedBeforeAnythingHappens)
{
    const auto refused = base::fail("update: not the application's own page");
    EXPECT_EQ(update::tulve_update_begin(false, slot, "setup.exe", 3), refused);
    EXPECT_FALSE(fs::exists(update_dir()));

    download("setup.deb", "QUJD", 3);
    bool emitted = false;
    EXPECT_EQ(update::tulve_update_chunk(false, slot, "QUJD", [&](auto, const auto&) { emitted = true; }), refused);
    EXPECT_EQ(update::tulve_update_chunk(false, slot, "not base64!", nullptr), refused);
    EXPECT_FALSE(emitted);
    EXPECT_EQ(read_file(update_dir() / "setup.deb"), "ABC");

    write_standin("xdg-open");
    EXPECT_EQ(update::tulve_update_install(false, slot, exit_request()), refused);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(calls("xdg-open").empty());
}

TEST_F(UpdateTest, EveryChunkSendsProgressAfterTheLockIsReleased)
{
    ASSERT_TRUE(update::tulve_update_begin(true, slot, "Setup.exe", 8));
    std::vector<std::string> events;
    const update::EmitFn emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
        // Taking the slot's lock here would deadlock if the chunk still held it.
        const auto fields = slot.snapshot();
        events.push_back(std::string(event) + " " + payload.dump() + " " + std::to_string(fields.received));
    };
    EXPECT_EQ(update::tulve_update_chunk(true, slot, "QQ==", emit), 1U);
    EXPECT_EQ(update::tulve_update_chunk(true, slot, "QUJDREVGRw", emit), 8U);
    EXPECT_EQ(update::tulve_update_chunk(true, slot, "-", emit), base::fail("bad base64"));
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(tulve://update-progress {"received":1,"total":8,"percent":13} 1)",
                          R"(tulve://update-progress {"received":8,"total":8,"percent":100} 8)",
                      }));

    // Without a declared total every event says -1.
    ASSERT_TRUE(update::tulve_update_begin(true, slot, "Setup.exe", std::nullopt));
    events.clear();
    EXPECT_EQ(update::tulve_update_chunk(true, slot, "QUJD", emit), 3U);
    EXPECT_EQ(events, (std::vector<std::string>{R"(tulve://update-progress {"received":3,"total":0,"percent":-1} 3)"}));
}

TEST_F(UpdateTest, InstallRefusesAnUnfinishedDownloadAndKeepsIt)
{
    write_standin("xdg-open");
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()),
              base::fail("no download in progress"));

    // An empty file.
    ASSERT_TRUE(update::tulve_update_begin(true, slot, "a.deb", std::nullopt));
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()), base::fail("incomplete download"));

    // More bytes in the file than the chunks reported.
    download("b.deb", "QUJD", std::nullopt);
    write_file(update_dir() / "b.deb", "ABCD");
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()), base::fail("incomplete download"));

    // A file gone behind the shell's back.
    download("c.deb", "QUJD", std::nullopt);
    fs::remove(update_dir() / "c.deb");
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()), base::fail("incomplete download"));

    // The declared total differs from what arrived.
    download("d.deb", "QUJD", 4);
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()), base::fail("size mismatch"));

    EXPECT_TRUE(fs::exists(update_dir() / "a.deb"));
    EXPECT_TRUE(fs::exists(update_dir() / "b.deb"));
    EXPECT_TRUE(fs::exists(update_dir() / "d.deb"));
    EXPECT_EQ(slot.snapshot().path, update_dir() / "d.deb");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(calls("xdg-open").empty());
    EXPECT_EQ(exits()->count(), 0u);
}

// A .deb is opened with xdg-open, not installed; the installer runs in a session of its own
// and is reaped; the answer comes first and the exit request 900 ms after the start.
TEST_F(UpdateTest, DebIsOpenedWithXdgOpenThenTheProgramExits)
{
    write_standin("xdg-open");
    download("tulve-1.2.deb", "QUJD", 3);

    const auto started = Clock::now();
    const auto answer = update::tulve_update_install(true, slot, exit_request());
    ASSERT_EQ(answer, (update_dir() / "tulve-1.2.deb").string());
    EXPECT_EQ(exits()->count(), 0u);

    const auto recorded = wait_for_calls("xdg-open", 1);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].args, std::vector<std::string>{(update_dir() / "tulve-1.2.deb").string()});
    EXPECT_EQ(recorded[0].session, recorded[0].pid);
    EXPECT_NE(recorded[0].session, static_cast<long>(::getsid(0)));
    EXPECT_TRUE(reaped(recorded[0].pid));

    ASSERT_TRUE(wait_for_exits(1));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(exits()->requests[0] - started);
    EXPECT_GE(delay.count(), 900);
    EXPECT_LT(delay.count(), 1500);

    // The slot still names the download, and the file stays.
    EXPECT_EQ(slot.snapshot().path, update_dir() / "tulve-1.2.deb");
    EXPECT_TRUE(fs::exists(update_dir() / "tulve-1.2.deb"));
}

TEST_F(UpdateTest, AppImageIsMadeExecutableAndStartedWithoutArguments)
{
    const std::string script = "#!/bin/sh\nprintf 'ran %s\\n' \"$#\" > '" + (logs() / "appimage").string() + "'\n";
    ASSERT_TRUE(update::tulve_update_begin(true, slot, "Tulve.APPIMAGE", script.size()));
    // The script arrives as base64 through a chunk like any installer.
    const base::GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(script.data()), script.size()));
    ASSERT_TRUE(update::tulve_update_chunk(true, slot, encoded.get(), nullptr));
    ASSERT_EQ(mode_of(update_dir() / "Tulve.APPIMAGE"), 0644u);

    ASSERT_EQ(update::tulve_update_install(true, slot, exit_request()),
              (update_dir() / "Tulve.APPIMAGE").string());
    EXPECT_EQ(mode_of(update_dir() / "Tulve.APPIMAGE"), 0755u);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!fs::exists(logs() / "appimage") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(logs() / "appimage"), "ran 0\n");
    EXPECT_TRUE(wait_for_exits(1));
}

// The installer started is the file that the chunks wrote: one put in its place is not run.
TEST_F(UpdateTest, InstallRunsOnlyTheFileThatWasWritten)
{
    const std::string script = "#!/bin/sh\ntouch '" + (logs() / "swapped-ran").string() + "'\n";
    const fs::path file = update_dir() / "Tulve.AppImage";
    download("Tulve.AppImage", "QUJD", 3);
    write_file(update_dir() / "other", script, fs::perms(0755));
    fs::rename(update_dir() / "other", file);
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()),
              base::fail("the download file was replaced"));

    const fs::path victim = tmp() / "victim";
    write_file(victim, script, fs::perms(0644));
    fs::remove(file);
    fs::create_symlink(victim, file);
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()),
              base::fail(transfer::system_error_text(ELOOP)));
    EXPECT_EQ(mode_of(victim), 0644u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(logs() / "swapped-ran"));
    EXPECT_EQ(exits()->count(), 0u);
}

TEST_F(UpdateTest, ExeRunsAsItIsWithTheSilentUpdateArguments)
{
    download("SETUP.EXE", "QUJD", std::nullopt);
    // The system refuses a file that is not executable: no exit follows.
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()),
              base::fail("Failed to start installer: Permission denied"));
    EXPECT_EQ(mode_of(update_dir() / "SETUP.EXE"), 0644u);

    // The same name, now a runnable stand-in of the right size: started twice within the delay,
    // it runs twice and two exit requests follow. Its mode is never changed.
    write_standin_at(update_dir() / "SETUP.EXE", "setup");
    fs::permissions(update_dir() / "SETUP.EXE", fs::perms(0700));
    {
        auto fields = slot.lock();
        fields->received = fs::file_size(update_dir() / "SETUP.EXE");
    }
    ASSERT_TRUE(update::tulve_update_install(true, slot, exit_request()));
    ASSERT_TRUE(update::tulve_update_install(true, slot, exit_request()));
    const auto recorded = wait_for_calls("setup", 2);
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& call : recorded) {
        EXPECT_EQ(call.args, (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
        EXPECT_TRUE(reaped(call.pid));
    }
    EXPECT_EQ(mode_of(update_dir() / "SETUP.EXE"), 0700u);
    EXPECT_TRUE(wait_for_exits(2));
}

TEST_F(UpdateTest, MissingXdgOpenIsAStartFailure)
{
    env().set("PATH", bin().string());
    download("pkg.deb", "QUJD", std::nullopt);
    EXPECT_EQ(update::tulve_update_install(true, slot, exit_request()),
              base::fail("Failed to start installer: No such file or directory"));
}

// When the request cannot reach the event loop, the process still ends with status 0.
TEST_F(UpdateTest, UndeliverableExitEndsTheProcessWithZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_standin("xdg-open");
    download("pkg.deb", "QUJD", std::nullopt);
    EXPECT_EXIT(
        {
            // The child ends through quick_exit, past TearDown: its handlers remove the
            // child's own directory.
            static fs::path child_root;
            child_root = root();
            std::at_quick_exit([] {
                std::error_code ignored;
                fs::remove_all(child_root, ignored);
            });
            const auto answer = update::tulve_update_install(true, slot, [] { return false; });
            if (!answer)
                std::_Exit(3);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace services_test
