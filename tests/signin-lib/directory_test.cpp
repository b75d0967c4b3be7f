// The sign-in directory's location and the signed-out marker, on real files.

#include <limits>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shared_signin/directory.hpp"
#include "support.hpp"

using namespace shared_signin;
using signin_test::ScopedEnv;
using signin_test::TempDir;

namespace {

struct DirCase {
    // Becomes part of the test's name, so it must be unique in its table and free of spaces and
    // dashes.
    const char* name;
    // {} stands for an unset variable and "" for one set to nothing; the two can lead to different
    // directories.
    std::optional<std::string> signin_dir, runtime_dir, tmpdir, home;
    std::string expected;
};

class SigninDir : public testing::TestWithParam<DirCase> {};

TEST_P(SigninDir, FollowsTheEnvironment)
{
    // The guards below are named objects because a temporary would be destroyed at the end of its
    // own statement, before the directory is computed.
    const auto& c = GetParam();
    ScopedEnv a("TULVE_SIGNIN_DIR", c.signin_dir);
    ScopedEnv b("XDG_RUNTIME_DIR", c.runtime_dir);
    ScopedEnv d("TMPDIR", c.tmpdir);
    ScopedEnv e("HOME", c.home);
    // Compared as strings, since path comparison would treat "a//b" and "a/b" as equal.
    EXPECT_EQ(shared_signin_dir().string(), c.expected);
}

// The base is the first usable one of TULVE_SIGNIN_DIR, XDG_RUNTIME_DIR, TMPDIR and /tmp. Empty
// values are skipped for the first two, but an empty TMPDIR is used and leaves a relative name.
// The suffix depends on HOME alone, so /root ends in d5b83f0a under any base; an override gets no
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigninDir,
    testing::Values(
        // The three names every program of the ecosystem must agree on.
        DirCase {"home_unset", {}, "/run/user/1", {}, {}, "/run/user/1/tulve-signin-84222325"},
        DirCase {"home_user", {}, "/run/user/1", {}, "/home/user", "/run/user/1/tulve-signin-09ba673d"},
        DirCase {"home_root", {}, "/run/user/1", {}, "/root", "/run/user/1/tulve-signin-d5b83f0a"},
        DirCase {"home_not_utf8_hashes_as_empty", {}, "/r", {}, "/home/\xff", "/r/tulve-signin-84222325"},
        DirCase {"override_taken_unchanged", "rel/dir/", "/r", "/t", "/root", "rel/dir/"},
        DirCase {"override_not_utf8", "/x/\xfe", "/r", {}, "/root", "/x/\xfe"},
        DirCase {"empty_override_ignored", "", "/r", {}, "/root", "/r/tulve-signin-d5b83f0a"},
        DirCase {"runtime_empty_uses_tmpdir", {}, "", "/t", "/root", "/t/tulve-signin-d5b83f0a"},
        DirCase {"runtime_unset_uses_tmpdir", {}, {}, "/t", "/root", "/t/tulve-signin-d5b83f0a"},
        DirCase {"nothing_set_uses_tmp", {}, {}, {}, "/root", "/tmp/tulve-signin-d5b83f0a"},
        DirCase {"empty_tmpdir_gives_relative_name", {}, {}, "", "/root", "tulve-signin-d5b83f0a"}),
    [](const auto& row) { return std::string(row.param.name); });

struct StampCase {
    const char* name;
    std::string text;
    // Zero is also the expected value for text that is not a number, so a reader cannot tell the
    // two apart.
    std::int64_t stamp;
};

class MarkerStamp : public testing::TestWithParam<StampCase> {};

TEST_P(MarkerStamp, ReadsADecimalOrZero)
{
    TempDir dir;
    signin_test::write_file(dir.path() / "signed-out-at", GetParam().text);
    EXPECT_EQ(read_signed_out_at(dir.path()), GetParam().stamp);
}

// Surrounding whitespace is trimmed, Unicode spaces included, then one optional sign and digits
// must fill the rest. A number out of range reads as 0 and is not clamped: 9223372036854775807 is
// kept, one more gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerStamp,
    testing::Values(StampCase {"thirteen_digits_and_line_feed", "1767180000123\n", 1767180000123},
                    StampCase {"spaces_around", "  42 \t", 42}, StampCase {"plus_sign", "+7", 7},
                    StampCase {"negative", "-15\n", -15},
                    StampCase {"unicode_space_trimmed", "\u2003" "99\u00a0", 99},
                    StampCase {"i64_max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                    StampCase {"i64_min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    StampCase {"minus_alone", "-", 0}, StampCase {"empty", "", 0},
                    StampCase {"fraction", "4.5", 0}, StampCase {"trailing_letters", "12abc", 0},
                    StampCase {"two_signs", "+-1", 0}, StampCase {"inner_space", "1 2", 0},
                    StampCase {"twenty_digits", "12345678901234567890", 0},
                    StampCase {"just_past_i64_max", "9223372036854775808", 0},
                    StampCase {"not_utf8", "12\xff", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Marker, MissingFileReadsZero)
{
    TempDir dir;
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);
    // Here the directory itself is missing, not just the marker in it.
    EXPECT_EQ(read_signed_out_at(dir.path() / "absent"), 0);
}

TEST(Marker, NextStampIsNowOrOneMoreThanThePrevious)
{
    // The result is the larger of the clock and the previous stamp plus one: 5000 at time 4000
    // gives 5001, at time 9000 it gives 9000.
    EXPECT_EQ(next_signed_out_stamp(5000, 4000), 5001);
    EXPECT_EQ(next_signed_out_stamp(5000, 5000), 5001);
    EXPECT_EQ(next_signed_out_stamp(5000, 9000), 9000);
    EXPECT_EQ(next_signed_out_stamp(0, 9000), 9000);
    auto max = std::numeric_limits<std::int64_t>::max();
    // Adding one here would overflow, so the stamp stays at the maximum and stops growing.
    EXPECT_EQ(next_signed_out_stamp(max, 9000), max);
}

TEST(Marker, WriteCreatesTheDirectoryAndAStampOfNow)
{
    TempDir dir;
    // Neither level exists yet, so the write has to create the parent as well.
    auto nested = dir.path() / "a" / "b";
    auto before = now_millis();
    write_signed_out_at(nested);
    auto after = now_millis();
    auto text = signin_test::read_file(nested / "signed-out-at");
    // Stops the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto stamp = read_signed_out_at(nested);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(text, std::to_string(stamp) + "\n");

    // The marker write does not take the directory to 0700; only the lock does.
    mode_t old_mask = ::umask(022);
    // With the mask fixed at 022, default modes come out as 0777 - 022 = 0755 for the directory
    // and 0666 - 022 = 0644 for the file. The mask belongs to the whole process, so it is put back
    // before any assertion can leave the test.
    write_signed_out_at(dir.path() / "c");
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dir.path() / "c" / "signed-out-at").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Marker, EachWriteIsLargerThanTheOneBefore)
{
    TempDir dir;
    // A stamp ahead of the clock (written by a machine whose clock ran fast) still grows by one.
    auto ahead = now_millis() + 3'600'000;
    // One hour ahead, in milliseconds, far more than the test takes, so the clock cannot catch up
    // and hide a missing increment.
    signin_test::write_file(dir.path() / "signed-out-at", std::to_string(ahead) + "\n");
    write_signed_out_at(dir.path());
    EXPECT_EQ(read_signed_out_at(dir.path()), ahead + 1);
    write_signed_out_at(dir.path());
    EXPECT_EQ(read_signed_out_at(dir.path()), ahead + 2);
    // Unreadable content counts as no stamp: the clock wins.
    signin_test::write_file(dir.path() / "signed-out-at", "garbage");
    write_signed_out_at(dir.path());
    EXPECT_LE(read_signed_out_at(dir.path()), now_millis());
    // Subtracting the hour gives back the clock reading from the start of the test, so the new
    // stamp must be no older than that.
    EXPECT_GT(read_signed_out_at(dir.path()), ahead - 3'600'000 - 1);
}

TEST(Marker, WriteFailuresAreSilent)
{
    TempDir dir;
    signin_test::write_file(dir.path() / "file", "x");
    // "file" is a regular file, so no directory can be made below it. The call must still return
    // normally, and the read that follows finds no stamp.
    write_signed_out_at(dir.path() / "file" / "below");
    EXPECT_EQ(read_signed_out_at(dir.path() / "file" / "below"), 0);
}

TEST(Clock, NowMillisIsTheWallClock)
{
    auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The two readings are taken one after the other, so 50 ms of difference is allowed.
    // Millisecond times of this size convert to double exactly.
    EXPECT_NEAR(static_cast<double>(now_millis()), static_cast<double>(system), 50.0);
}

} // namespace
