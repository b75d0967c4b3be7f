// The transfer slots: installer names, the base64 decoder, and the begin, chunk and cancel
// sequences on the real file system.

#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/gobject.hpp>
#include <glib.h>
#include <kavsen/kavsen.hpp>
#include <transfer/base64.hpp>
#include <transfer/download.hpp>
#include <transfer/text.hpp>

#include "support.hpp"

namespace services_test {
namespace {

std::string as_string(const transfer::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct NameCase {
    const char* label;
    std::string input;
    std::string expected; // the kept name, or the error message
};

TEST(InstallerName, KeepsASafeNameOrRefuses)
{
    const std::string max_name = std::string(124, 'a') + ".deb";
    const NameCase cases[] = {
        {"spaces_and_brackets_dropped", "dl/My App (2).AppImage", "MyApp2.AppImage"},
        {"backslash_segment_and_case_kept", "C:\\Temp\\SETUP.EXE", "SETUP.EXE"},
        {"non_ascii_dropped_not_replaced", "\xC3\xBCn\xC3\xAF-1.deb", "n-1.deb"},
        {"dots_trimmed_both_ends", ".hidden.msi.", "hidden.msi"},
        {"only_dots", "....", "bad installer name"},
        {"ends_with_slash", "pkg.deb/", "bad installer name"},
        {"ends_with_backslash", "pkg.deb\\", "bad installer name"},
        {"nothing_kept", "(   )", "bad installer name"},
        {"dots_then_deb_is_no_suffix", "...deb", "unsupported installer kind"},
        {"other_ending", "setup.zip", "unsupported installer kind"},
        {"suffix_only_at_end", "x.deb.txt", "unsupported installer kind"},
        {"mixed_case_suffix", "Tool.AppImage", "Tool.AppImage"},
        {"exactly_128_bytes", max_name, max_name},
        {"129_bytes", "a" + max_name, "bad installer name"},
        {"length_counted_after_cleaning", "((((" + max_name + "))))", max_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto kept = transfer::sanitize_installer_name(c.input);
        EXPECT_EQ(kept ? *kept : kept.error().message, c.expected);
    }
}

struct Base64Case {
    const char* label;
    std::string input;
    std::optional<std::string> expected; // nothing: "bad base64"
};

TEST(DecodeBase64, FollowsTheChunkRules)
{
    const Base64Case cases[] = {
        {"empty", "", std::string()},
        {"full_group", "QUJD", "ABC"},
        {"two_chars_give_one_byte", "QQ", "A"},
        {"one_char_gives_none", "Q", std::string()},
        {"dropped_bits_need_not_be_zero", "QR", "A"},
        {"padding_optional", "QUI", "AB"},
        {"padding_ends_input", "QQ==", "A"},
        {"anything_after_padding_ignored", "QQ=\x01-_\xFFQUJD", "A"},
        {"blanks_anywhere_skipped", " Q\tU\r\nJ D\n", "ABC"},
        {"blanks_between_groups", "QUJD\r\nQUJD\nQUJD", "ABCABCABC"},
        {"url_safe_minus_refused", "QUJ-", std::nullopt},
        {"url_safe_underscore_refused", "QU_D", std::nullopt},
        {"minus_before_padding_refused", "Q-==", std::nullopt},
        {"vertical_tab_refused", "QU\vJD", std::nullopt},
        {"nul_refused", std::string("QU\0JD", 5), std::nullopt},
        {"high_byte_refused", "QUJD\xC3\xA9", std::nullopt},
        {"error_after_good_groups", "QUJDQUJDQUJD!", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decoded = transfer::decode_base64(c.input);
        if (c.expected) {
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(as_string(*decoded), *c.expected);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().message, "bad base64");
        }
    }
}

// The fast path decodes whole groups and hands over to the careful path at blanks; a blank or
// a padding character at every possible offset must give what GLib's decoder gives.
TEST(DecodeBase64, AgreesWithGLibAcrossGroupBoundaries)
{
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 70; ++size) {
        std::string raw(size, '\0');
        for (char& c : raw)
            c = static_cast<char>(random());
        base::GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size()));
        const std::string text(encoded.get());
        ASSERT_EQ(as_string(*transfer::decode_base64(text)), raw);

        for (std::size_t at = 0; at <= text.size(); ++at) {
            std::string with_blank = text;
            with_blank.insert(at, at % 2 ? "\r\n" : " ");
            const auto decoded = transfer::decode_base64(with_blank);
            ASSERT_TRUE(decoded) << "size " << size << " blank at " << at;
            ASSERT_EQ(as_string(*decoded), raw) << "size " << size << " blank at " << at;
        }
        // Padding placed early cuts the output at that point's whole bytes.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            std::string cut = text.substr(0, at) + "=" + text.substr(at);
            const auto decoded = transfer::decode_base64(cut);
            ASSERT_TRUE(decoded);
            const std::size_t digits = std::min(at, text.find('=') == std::string::npos ? text.size() : text.find('='));
            ASSERT_EQ(as_string(*decoded), raw.substr(0, digits * 6 / 8)) << "size " << size << " '=' at " << at;
        }
    }
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xD8\xAA\xD9\x88 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xD8\xAA\xD9\x88 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82z", "\xEF\xBF\xBDz"},                                 // truncated sequence: one
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // overlong: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // surrogate
        {"\xF4\x90\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // above U+10FFFF
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                               // cut at the end
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(transfer::lossy_utf8(input), expected);
}

class TransferSlotTest : public ServicesTest {
protected:
    fs::path kavsen_dir() const { return tmp() / "tulve-kavsen"; }
    transfer::KavsenSlot slot;
};

TEST_F(TransferSlotTest, BeginCreatesAnEmptyFileAndChunksAppend)
{
    // TMPDIR names a directory that does not exist yet: its parents are made as well.
    env().set("TMPDIR", (tmp() / "deeper" / "still").string());
    const fs::path dir = tmp() / "deeper" / "still" / "tulve-kavsen";

    const auto path = kavsen::tulve_kavsen_begin(slot, "dl/Viewer 1.0.deb", std::nullopt);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, (dir / "Viewer1.0.deb").string());
    EXPECT_EQ(read_file(dir / "Viewer1.0.deb"), "");
    EXPECT_EQ(mode_of(dir / "Viewer1.0.deb"), 0644u);
    // The folder is the user's alone.
    EXPECT_EQ(mode_of(dir), 0700u);

    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), 3U);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, ""), 3U);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "RA=="), 4U);
    EXPECT_EQ(read_file(dir / "Viewer1.0.deb"), "ABCD");

    // Nothing compares `received` with the declared total while chunks arrive.
    const auto fields = slot.snapshot();
    EXPECT_EQ(fields.total, 0u);
    EXPECT_EQ(fields.received, 4u);
}

// Download folders that another user made or can change are refused, and nothing is written.
TEST_F(TransferSlotTest, FoldersOthersControlAreRefused)
{
    const fs::path dir = kavsen_dir();
    const fs::path elsewhere = tmp() / "elsewhere";
    struct Case {
        const char* label;
        std::function<bool()> prepare; // false: the case cannot be set up here
        std::string error;
    };
    const Case cases[] = {
        {"made_by_another_user_mode_0777",
         [&] {
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0777);
             return ::chown(dir.c_str(), 65534, 65534) == 0;
         },
         "download folder belongs to another user: " + dir.string()},
        {"own_but_writable_by_others",
         [&] {
             fs::create_directory(dir);
             return ::chmod(dir.c_str(), 0777) == 0;
         },
         "download folder is writable by other users: " + dir.string()},
        {"writable_by_group",
         [&] {
             fs::create_directory(dir);
             return ::chmod(dir.c_str(), 0770) == 0;
         },
         "download folder is writable by other users: " + dir.string()},
        {"symbolic_link_to_another_folder",
         [&] {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, dir);
             return true;
         },
         "download folder is not a real folder: " + dir.string()},
        {"a_file", [&] { write_file(dir, "x"); return true; }, "download folder is not a real folder: " + dir.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
        if (!c.prepare()) {
            ADD_FAILURE() << "cannot hand a folder to another user here";
            continue;
        }
        EXPECT_EQ(kavsen::tulve_kavsen_begin(slot, "pkg.deb", 3), base::fail(c.error));
        EXPECT_FALSE(slot.snapshot().path);
        if (fs::is_directory(dir) && !fs::is_symlink(dir)) {
            EXPECT_TRUE(fs::is_empty(dir));
        }
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere));
        }
    }

    // A folder of the user's own that only the user can change is used as it is.
    fs::remove_all(dir);
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(kavsen::tulve_kavsen_begin(slot, "pkg.deb", 3), (dir / "pkg.deb").string());
    EXPECT_EQ(mode_of(dir), 0755u);
}

// A symbolic link or another file in the download file's place is refused, and the file it
// points at is neither written nor truncated.
TEST_F(TransferSlotTest, DownloadFileOthersPutInPlaceIsNeverWritten)
{
    const fs::path victim = tmp() / "victim";
    const fs::path file = kavsen_dir() / "pkg.deb";
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "first.deb", std::nullopt));

    // At begin: a link where the file would be.
    write_file(victim, "precious");
    fs::create_symlink(victim, file);
    EXPECT_EQ(kavsen::tulve_kavsen_begin(slot, "pkg.deb", std::nullopt),
              base::fail(transfer::system_error_text(ELOOP)));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(slot.snapshot().path, kavsen_dir() / "first.deb");

    // At a chunk: the file swapped for a link, or for another file, after begin.
    fs::remove(file);
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", std::nullopt));
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), 3U);
    fs::remove(file);
    fs::create_symlink(victim, file);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), base::fail(transfer::system_error_text(ELOOP)));
    EXPECT_EQ(read_file(victim), "precious");
    fs::remove(file);
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", std::nullopt));
    write_file(kavsen_dir() / "other", "ABC");
    fs::rename(kavsen_dir() / "other", file);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), base::fail("the download file was replaced"));
    EXPECT_EQ(read_file(file), "ABC");
    EXPECT_EQ(slot.snapshot().received, 0u);
}

TEST_F(TransferSlotTest, SecondBeginReplacesTheSlotAndKeepsTheFirstFile)
{
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "first.deb", 2));
    ASSERT_TRUE(kavsen::tulve_kavsen_chunk(slot, "QUI="));

    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "second.AppImage", std::nullopt));
    EXPECT_EQ(read_file(kavsen_dir() / "first.deb"), "AB");
    auto fields = slot.snapshot();
    EXPECT_EQ(fields.path, kavsen_dir() / "second.AppImage");
    EXPECT_EQ(fields.total, 0u);
    EXPECT_EQ(fields.received, 0u);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QQ"), 1U);

    // A begin for the same name empties the file it had.
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "first.deb", 9));
    EXPECT_EQ(read_file(kavsen_dir() / "first.deb"), "");
    fields = slot.snapshot();
    EXPECT_EQ(fields.total, 9u);
    EXPECT_EQ(fields.received, 0u);
}

TEST_F(TransferSlotTest, RefusedBeginsCreateNothing)
{
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "kept.deb", 5));
    EXPECT_EQ(kavsen::tulve_kavsen_begin(slot, "notes.txt", 1), base::fail("unsupported installer kind"));
    EXPECT_EQ(kavsen::tulve_kavsen_begin(slot, "...", 1), base::fail("bad installer name"));
    EXPECT_FALSE(fs::exists(kavsen_dir() / "notes.txt"));

    // The directory cannot be made below a regular file: the system's text, slot unchanged.
    write_file(root() / "plain", "x");
    env().set("TMPDIR", (root() / "plain").string());
    const auto failed = kavsen::tulve_kavsen_begin(slot, "other.deb", 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Not a directory");

    const auto fields = slot.snapshot();
    EXPECT_EQ(fields.path, kavsen_dir() / "kept.deb");
    EXPECT_EQ(fields.total, 5u);
}

TEST_F(TransferSlotTest, ChunkFailuresLeaveTheCountAlone)
{
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), base::fail("no download in progress"));

    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", std::nullopt));
    ASSERT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), 3U);

    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD-"), base::fail("bad base64"));
    EXPECT_EQ(read_file(kavsen_dir() / "pkg.deb"), "ABC");

    // A file deleted behind the shell's back is not re-created.
    fs::remove(kavsen_dir() / "pkg.deb");
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), base::fail("No such file or directory"));
    EXPECT_FALSE(fs::exists(kavsen_dir() / "pkg.deb"));
    EXPECT_EQ(slot.snapshot().received, 3u);
}

// A write that stops part-way (here at the file-size limit, a real short write followed by
// EFBIG) leaves its bytes in the file but not in `received`, and the install refuses the file.
TEST_F(TransferSlotTest, PartialWriteIsRefusedAtInstall)
{
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", std::nullopt));
    const std::string payload(3000, 'x');
    base::GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(payload.data()), payload.size()));

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = kavsen::tulve_kavsen_chunk(slot, encoded.get());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(result, base::fail("File too large"));
    EXPECT_EQ(slot.snapshot().received, 0u);
    EXPECT_EQ(fs::file_size(kavsen_dir() / "pkg.deb"), 1000u);

    EXPECT_EQ(kavsen::tulve_kavsen_install(slot, std::nullopt), base::fail("incomplete download"));
    EXPECT_FALSE(fs::exists(kavsen_dir() / "pkg.deb"));
}

TEST_F(TransferSlotTest, CancelDeletesTheFileAndClearsTheCounts)
{
    kavsen::tulve_kavsen_cancel(slot);

    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", 10));
    ASSERT_TRUE(kavsen::tulve_kavsen_chunk(slot, "QUJD"));
    kavsen::tulve_kavsen_cancel(slot);
    EXPECT_FALSE(fs::exists(kavsen_dir() / "pkg.deb"));
    const auto fields = slot.snapshot();
    EXPECT_FALSE(fields.path);
    EXPECT_EQ(fields.total, 0u);
    EXPECT_EQ(fields.received, 0u);
    EXPECT_EQ(kavsen::tulve_kavsen_chunk(slot, "QUJD"), base::fail("no download in progress"));

    // A download whose file is already gone still cancels quietly.
    ASSERT_TRUE(kavsen::tulve_kavsen_begin(slot, "pkg.deb", 10));
    fs::remove(kavsen_dir() / "pkg.deb");
    kavsen::tulve_kavsen_cancel(slot);
    EXPECT_FALSE(slot.snapshot().path);
}

} // namespace
} // namespace services_test
