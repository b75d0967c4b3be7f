// The catalogue: package installs through pkexec or into ~/Applications, the listing of
// installed AppImages, and launches.

#include <dirent.h>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <kavsen/kavsen.hpp>

#include "support.hpp"

namespace services_test {
namespace {

class KavsenTest : public ServicesTest {
protected:
    fs::path kavsen_dir() const { return tmp() / "tulve-kavsen"; }
    fs::path applications() const { return home() / "Applications"; }

    // A finished download of the three bytes "ABC".
    fs::path download(const std::string& name, std::optional<std::uint64_t> total = std::nullopt)
    {
        EXPECT_TRUE(kavsen::tulve_kavsen_begin(slot, name, total));
        EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), 3U);
        return kavsen_dir() / name;
    }

    transfer::KavsenSlot slot;
};

TEST_F(KavsenTest, DebianPackageGoesThroughPkexecAndAptGet)
{
    struct Case {
        const char* label;
        std::string tail;
        int exit;
    };
    const Case cases[] = {
        {"installed", "exit 0", 0},
        {"failed", "exit 100", 100},
        {"killed_by_a_signal", "kill -KILL $$", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(logs() / "pkexec");
        write_standin("pkexec", c.tail);
        const fs::path file = download("tulve-viewer_1.0_amd64.deb");

        EXPECT_EQ(kavsen::tulve_kavsen_install(slot, "deb"), (kavsen::InstallOutcome{c.exit, std::nullopt}));
        const auto recorded = calls("pkexec");
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"apt-get", "install", "-y", file.string()}));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(slot.snapshot().path);
    }
}

TEST_F(KavsenTest, MissingPkexecKeepsTheDownload)
{
    env().set("PATH", bin().string());
    const fs::path file = download("pkg.deb");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("No such file or directory"));
    EXPECT_TRUE(fs::exists(file));
    // The slot no longer names it, so the bridge's cancel deletes nothing.
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("no download in progress"));
    kavsen::tulve_kavsen_cancel(slot);
    EXPECT_TRUE(fs::exists(file));
}

// The package installed is the file that the chunks wrote: one put in its place is left alone
// and not installed.
TEST_F(KavsenTest, InstallTakesOnlyTheFileThatWasWritten)
{
    write_standin("pkexec");
    for (const std::string name : {"pkg.deb", "Viewer.AppImage"}) {
        SCOPED_TRACE(name);
        const fs::path file = download(name);
        write_file(kavsen_dir() / "other", "not the download");
        fs::rename(kavsen_dir() / "other", file);
        EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt),
                  base::fail("the download file was replaced"));
        EXPECT_EQ(read_file(file), "not the download");
        EXPECT_FALSE(slot.snapshot().path);
    }
    EXPECT_TRUE(calls("pkexec").empty());
    EXPECT_FALSE(fs::exists(applications() / "Viewer.AppImage"));
}

TEST_F(KavsenTest, AppImageReplacesAnInstalledOneWithMode0755)
{
    fs::create_directories(applications());
    write_file(applications() / "Viewer.APPIMAGE", "old program", fs::perms(0600));
    const fs::path file = download("Viewer.APPIMAGE", 3);

    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt),
              (kavsen::InstallOutcome{0, (applications() / "Viewer.APPIMAGE").string()}));
    EXPECT_EQ(read_file(applications() / "Viewer.APPIMAGE"), "ABC");
    EXPECT_EQ(mode_of(applications() / "Viewer.APPIMAGE"), 0755u);
    EXPECT_FALSE(fs::exists(file));
    // Nothing but the program is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1);
}

TEST_F(KavsenTest, KindAppImageOverridesTheEndingOnlyForAppImage)
{
    write_standin("pkexec");

    // A .deb with the catalogue's kind "appimage" in any case is copied, not installed.
    download("tool.deb");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, "AppImage"),
              (kavsen::InstallOutcome{0, (applications() / "tool.deb").string()}));
    EXPECT_TRUE(calls("pkexec").empty());

    // Any other kind changes nothing: the ending decides, and an .exe is no package here.
    const fs::path exe = download("setup.exe");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, "deb"), base::fail("unknown package kind"));
    EXPECT_TRUE(fs::exists(exe));
    const fs::path msi = download("setup.msi");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, "appimage"),
              (kavsen::InstallOutcome{0, (applications() / "setup.msi").string()}));
    EXPECT_FALSE(fs::exists(msi));
}

TEST_F(KavsenTest, IncompleteDownloadsAreDeleted)
{
    struct Case {
        const char* label;
        std::optional<std::uint64_t> total;
        void (*tamper)(const fs::path&);
    };
    const Case cases[] = {
        {"shorter_than_received", std::nullopt, [](const fs::path& f) { fs::resize_file(f, 2); }},
        {"longer_than_received", std::nullopt, [](const fs::path& f) { write_file(f, "ABCD"); }},
        {"gone", std::nullopt, [](const fs::path& f) { fs::remove(f); }},
        {"empty", std::nullopt, [](const fs::path& f) { fs::resize_file(f, 0); }},
        {"total_differs", 4, [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = download("pkg.AppImage", c.total);
        c.tamper(file);
        EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("incomplete download"));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(slot.snapshot().path);
        EXPECT_EQ(slot.snapshot().received, 3u); // the counts are kept
    }
    EXPECT_FALSE(fs::exists(applications()));
}

TEST_F(KavsenTest, AppImageFailuresKeepTheDownload)
{
    // No home.
    env().unset("HOME");
    fs::path file = download("a.AppImage");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("no home"));
    EXPECT_TRUE(fs::exists(file));

    env().set("HOME", "\xFF");
    file = download("b.AppImage");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("no home"));
    EXPECT_TRUE(fs::exists(file));

    // Applications cannot be made: a regular file has its name.
    env().set("HOME", home().string());
    write_file(applications(), "not a directory");
    file = download("c.AppImage");
    const auto not_made = kavsen::tulve_kavsen_install(slot, std::nullopt);
    ASSERT_FALSE(not_made);
    EXPECT_FALSE(not_made.error().message.empty());
    EXPECT_TRUE(fs::exists(file));

    // The copy cannot replace a directory of the program's name; no partial file is left.
    fs::remove(applications());
    fs::create_directories(applications() / "d.AppImage");
    file = download("d.AppImage");
    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("Is a directory"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(applications() / "d.AppImage"));
    EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1);
}

TEST(InstalledApp, NameAndVersionFromTheFileName)
{
    struct Case {
        const char* file;
        const char* name;
        const char* version;
    };
    const Case cases[] = {
        {"Viewer-1.4.2-x86_64.AppImage", "Viewer-1.4.2-x86_64", "1.4.2"},
        {"tool_2.AppImage", "tool_2", "2"},
        {"App.AppImage", "App", ""},
        {"Viewer-x86_64.AppImage", "Viewer-x86_64", "64"},
        {"Tool.AppImage.AppImage", "Tool", ""},
        {"Tool.appimage", "Tool.appimage", ""},
        {"Tool.APPIMAGE", "Tool.APPIMAGE", ""},
        {".AppImage", "", ""},
        {"v..3..AppImage", "v..3.", ""},           // the dotted piece starts with a dot
        {"v-3..1.AppImage", "v-3..1", "3..1"},     // inner dots stay
        {"\xD8\xAA\xD9\x88\xD9\x84\xD9\x88-2.0.AppImage", "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88-2.0", "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(kavsen::installed_name(c.file), c.name);
        EXPECT_EQ(kavsen::installed_version(c.file), c.version);
    }
}

TEST_F(KavsenTest, ListingTakesAppImagesInDirectoryOrder)
{
    EXPECT_TRUE(kavsen::tulve_kavsen_installed().empty());

    fs::create_directories(applications() / "Data.AppImage");
    for (const char* name : {"Tool.APPIMAGE", "Viewer-1.4.2-x86_64.AppImage", "notes.txt", "x.appimage.bak",
                             ".AppImage", "bad-\xFF.AppImage", "zeta.AppImage", "alpha.AppImage"})
        write_file(applications() / name, "");

    // The expected order is the directory's own, read independently.
    std::vector<std::string> order;
    DIR* dir = ::opendir(applications().c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "notes.txt" && name != "x.appimage.bak")
            order.push_back(name);
    }
    ::closedir(dir);

    const auto listed = kavsen::tulve_kavsen_installed();
    ASSERT_EQ(listed.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string key = order[i] == "bad-\xFF.AppImage" ? "bad-\xEF\xBF\xBD.AppImage" : order[i];
        const auto& app = listed[i];
        EXPECT_EQ(app.key, key);
        EXPECT_EQ(app.location, (applications() / key).string());
        EXPECT_EQ(app.name, kavsen::installed_name(key));
        EXPECT_EQ(app.version, kavsen::installed_version(key));
    }
    EXPECT_EQ(kavsen::tulve_kavsen_installed(), listed);
}

TEST_F(KavsenTest, ListingWithoutAUsableHomeIsEmpty)
{
    fs::create_directories(applications());
    write_file(applications() / "a.AppImage", "");
    env().unset("HOME");
    EXPECT_TRUE(kavsen::tulve_kavsen_installed().empty());
    env().set("HOME", "\xFF");
    EXPECT_TRUE(kavsen::tulve_kavsen_installed().empty());
}

TEST_F(KavsenTest, LaunchStartsAnExistingTulveProgramDetached)
{
    fs::create_directories(root() / "Tulve Tools");
    const fs::path program = root() / "Tulve Tools" / "run";
    write_standin_at(program, "run");

    EXPECT_TRUE(kavsen::tulve_kavsen_launch("\"\"" + program.string() + "\""));
    const auto recorded = wait_for_calls("run", 1);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].args.empty());
    EXPECT_EQ(recorded[0].session, recorded[0].pid);
    EXPECT_TRUE(reaped(recorded[0].pid));

    // The maker's name in Persian script passes the same way.
    fs::create_directories(root() / "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88");
    write_standin_at(root() / "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88" / "run", "persian");
    EXPECT_TRUE(kavsen::tulve_kavsen_launch((root() / "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88" / "run").string()));
    EXPECT_EQ(wait_for_calls("persian", 1).size(), 1u);
}

// The name test applies to the path with its "." and ".." segments resolved: a path that climbs
// out of a folder named after the maker starts nothing; one that stays in it starts that program.
TEST_F(KavsenTest, LaunchPathsAreJudgedWhereTheyLead)
{
    fs::create_directories(root() / "tulve-kavsen" / "sub");
    fs::create_directories(root() / "Tulve Tools");
    fs::create_directories(root() / "outside");
    write_standin_at(root() / "outside" / "run", "outside");
    write_standin_at(root() / "Tulve Tools" / "run", "inside");
    const std::string r = root().string();
    struct Case {
        std::string path;
        std::string started; // the stand-in's log name, or "" for the refusal
    };
    const Case cases[] = {
        {r + "/tulve-kavsen/../outside/run", ""},
        {r + "/tulve-kavsen/sub/../../outside/run", ""},
        {"\"" + r + "/tulve-kavsen/./../outside//run\"", ""},
        {r + "/tulve-kavsen/../../../../../../usr/bin/true", ""},
        {r + "/outside/../Tulve Tools/run", "inside"},
        {r + "//Tulve Tools/./sub/../run", "inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.started.empty()) {
            EXPECT_EQ(kavsen::tulve_kavsen_launch(c.path), base::fail("not a Tulve program"));
            continue;
        }
        const std::size_t before = calls(c.started).size();
        EXPECT_TRUE(kavsen::tulve_kavsen_launch(c.path));
        EXPECT_EQ(wait_for_calls(c.started, before + 1).size(), before + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(calls("outside").empty());
}

TEST_F(KavsenTest, LaunchRefusals)
{
    fs::create_directories(root() / "TULVE");
    write_file(root() / "TULVE" / "notes", "not a program", fs::perms(0644));

    EXPECT_EQ(kavsen::tulve_kavsen_launch("/usr/bin/true"), base::fail("not a Tulve program"));
    EXPECT_EQ(kavsen::tulve_kavsen_launch((root() / "TULVE" / "missing").string()),
              base::fail("not installed"));
    EXPECT_EQ(kavsen::tulve_kavsen_launch((root() / "TULVE" / "notes").string()),
              base::fail("Permission denied"));
    // Inner quotes stay part of the path.
    EXPECT_EQ(kavsen::tulve_kavsen_launch("\"" + (root() / "TU\"LVE" / "notes").string() + "\""),
              base::fail("not a Tulve program"));
    EXPECT_EQ(kavsen::tulve_kavsen_launch(std::string("/tmp/tulve\0/x", 13)),
              base::fail("not installed"));
}

} // namespace
} // namespace services_test
