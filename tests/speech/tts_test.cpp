// The speech commands against a stand-in "spd-say" that logs its argument vectors, found through
// the real "which" on a search path that holds nothing else.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <speech/tts.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Record {
    long pid = 0;
    std::vector<std::string> argv;
};

// What the log shows for a cancel, program name included.
const std::vector<std::string> CANCEL = {"spd-say", "-C"};

std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tq-speech-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_bin = m_dir / "bin";
        m_log = m_dir / "spd-say.log";
        fs::create_directory(m_bin);
        // The search path will hold nothing but this folder, so "which" itself has to be linked
        // into it.
        fs::create_symlink("/usr/bin/which", m_bin / "which");
        install_backend();

        // Has to be saved before the next step overwrites it; TearDown puts it back.
        if (const char* path = std::getenv("PATH"))
            m_saved_path = path;
        setenv("PATH", m_bin.c_str(), 1);
        setenv("TQ_SPD_SAY_LOG", m_log.c_str(), 1);
        // Children inherit the environment, so values left by an earlier test are cleared: no
        // delay and a cancel that succeeds.
        unsetenv("TQ_SPD_SAY_SLEEP_MS");
        unsetenv("TQ_SPD_SAY_CANCEL_EXIT");
    }

    void TearDown() override
    {
        if (m_saved_path)
            setenv("PATH", m_saved_path->c_str(), 1);
        // Errors are ignored, so a leftover file does not fail a test that has passed.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    void install_backend() const
    {
        std::error_code ec;
        fs::create_symlink(TQ_SPD_SAY_STANDIN, m_bin / "spd-say", ec);
    }

    void remove_backend() const
    {
        std::error_code ec;
        fs::remove(m_bin / "spd-say", ec);
    }

    // Replaces "which" with one that reports every program as found.
    void which_always_finds() const
    {
        // The link goes first, because opening it for writing would reach through to the system's
        // own program.
        fs::remove(m_bin / "which");
        std::ofstream(m_bin / "which") << "#!/bin/sh\nexit 0\n";
        // A new file has no execute permission, and without it the script could not be run.
        fs::permissions(m_bin / "which", fs::perms::owner_all);
    }

    // A log that does not exist yet is fine, so this can come before the first start.
    void clear_log() const
    {
        std::error_code ec;
        fs::remove(m_log, ec);
    }

    // Reads the whole log afresh on each call. A missing log gives an empty list, and a line that
    // does not parse is skipped.
    std::vector<Record> records() const
    {
        std::vector<Record> out;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) {
            Json record = Json::parse(line, nullptr, false);
            if (record.is_discarded())
                continue;
            out.push_back({record["pid"].get<long>(), record["argv"].get<std::vector<std::string>>()});
        }
        return out;
    }

    // The speaking child runs beside the test, so its record may come a little after the answer.
    std::vector<Record> wait_for_records(std::size_t count) const
    {
        // Polls every 10 ms for at most 5 seconds. On a timeout it returns what it has, so the
        // caller's comparison fails and shows the records. It returns as soon as count is reached
        // and does not look for later ones.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        auto found = records();
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            found = records();
        }
        return found;
    }

    // Drops the process ids, which differ from run to run, so that lists can be compared.
    static std::vector<std::vector<std::string>> argvs(const std::vector<Record>& found)
    {
        std::vector<std::vector<std::string>> out;
        for (const Record& record : found)
            out.push_back(record.argv);
        return out;
    }

    fs::path m_dir;
    fs::path m_bin;
    fs::path m_log;
    std::optional<std::string> m_saved_path;
};

// One call of tts_speak and the arguments its child must get. A lang or rate of nothing means the
// caller left it out.
struct SpeakCase {
    const char* name;
    std::string text;
    std::optional<std::string> lang;
    std::optional<float> rate;
    std::vector<std::string> expected; // the speaking child's arguments after the program name
};

TEST_F(SpeechTest, SpeakCancelsFirstThenPassesEveryArgument)
{
    const std::string emoji = "\xF0\x9F\x98\x80"; // four bytes of UTF-8, two UTF-16 units
    // The rate is limited to 0.1 through 2 and passed on as its distance from 1 in hundredths: 0.5
    // gives -50, and -3 becomes 0.1 and gives -90. The halves are exact in binary, so 1.125 gives
    // 12.5 and must round to 13, and 0.875 gives -12.5 and must round to -13. The language is cut
    // at the first hyphen or underscore, and an empty result is still passed. The "--" keeps text
    // such as "-C" from being read as an option.
    const std::vector<SpeakCase> cases = {
        {"rate absent gives 0, no lang gives no -l", "hello", std::nullopt, std::nullopt, {"-r", "0", "--", "hello"}},
        {"rate 1", "hello", std::nullopt, 1.0F, {"-r", "0", "--", "hello"}},
        {"rate 2", "hello", std::nullopt, 2.0F, {"-r", "100", "--", "hello"}},
        {"rate above 2 is limited", "hello", std::nullopt, 5.0F, {"-r", "100", "--", "hello"}},
        {"rate 0.5", "hello", std::nullopt, 0.5F, {"-r", "-50", "--", "hello"}},
        {"negative rate is limited to 0.1", "hello", std::nullopt, -3.0F, {"-r", "-90", "--", "hello"}},
        {"rate 0 is limited to 0.1", "hello", std::nullopt, 0.0F, {"-r", "-90", "--", "hello"}},
        {"a half rounds away from zero", "hello", std::nullopt, 1.125F, {"-r", "13", "--", "hello"}},
        {"a negative half rounds away from zero", "hello", std::nullopt, 0.875F, {"-r", "-13", "--", "hello"}},
        {"lang fa-IR gives its language", "hello", "fa-IR", std::nullopt, {"-r", "0", "-l", "fa", "--", "hello"}},
        {"lang with underscore", "hello", "en_US", std::nullopt, {"-r", "0", "-l", "en", "--", "hello"}},
        {"lang without separator stands whole", "hello", "de", 2.0F, {"-r", "100", "-l", "de", "--", "hello"}},
        {"empty lang still passes -l", "hello", "", std::nullopt, {"-r", "0", "-l", "", "--", "hello"}},
        {"lang starting with a separator", "hello", "-IR", std::nullopt, {"-r", "0", "-l", "", "--", "hello"}},
        {"text that looks like an option", "-C", std::nullopt, std::nullopt, {"-r", "0", "--", "-C"}},
        {"text starting with a hyphen", "--help me", "fa-IR", std::nullopt, {"-r", "0", "-l", "fa", "--", "--help me"}},
        {"blanks around the text are kept", " \thi\n ", std::nullopt, std::nullopt, {"-r", "0", "--", " \thi\n "}},
        {"1000 characters are cut to 400", std::string(1000, 'a'), std::nullopt, std::nullopt,
         {"-r", "0", "--", std::string(400, 'a')}},
        {"400 four-byte characters pass whole", repeat(emoji, 400), std::nullopt, std::nullopt,
         {"-r", "0", "--", repeat(emoji, 400)}},
        {"the cut counts characters, not bytes", repeat(emoji, 401), std::nullopt, std::nullopt,
         {"-r", "0", "--", repeat(emoji, 400)}},
    };
    for (const SpeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Safe to clear here because the previous round waited for both of its records, so no late
        // line from it can land in the new log.
        clear_log();
        auto answer = speech::tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        std::vector<std::string> speak = {"spd-say"};
        speak.insert(speak.end(), c.expected.begin(), c.expected.end());
        // Comparing the whole list also checks the order: the cancel must be logged before the
        // speech.
        EXPECT_EQ(argvs(wait_for_records(2)), (std::vector<std::vector<std::string>> {CANCEL, speak}));
    }
}

TEST_F(SpeechTest, BlankTextStartsNothing)
{
    // The last text is U+3000, U+00A0 and U+2028, so Unicode white space counts as blank too. Such
    // text is answered as a success, not an error.
    for (const std::string text : {"", " \t\r\n", "\xE3\x80\x80\xC2\xA0\xE2\x80\xA8"}) {
        auto answer = speech::tts_speak(text, "fa-IR", 1.0F);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
    }
    // Only white space within the first 400 characters counts; what lies beyond is never said.
    auto answer = speech::tts_speak(std::string(400, ' ') + "late", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer.has_value());
    // Not even a cancel is logged, so a blank text leaves a running speech alone.
    EXPECT_TRUE(records().empty());
}

TEST_F(SpeechTest, SecondSpeechCancelsTheFirstBeforeItStarts)
{
    ASSERT_TRUE(speech::tts_speak("one", std::nullopt, std::nullopt));
    // The first speech must be in the log before the second call; its child runs on its own, and
    // its line could otherwise land after the second cancel.
    ASSERT_EQ(wait_for_records(2).size(), 2U);
    ASSERT_TRUE(speech::tts_speak("two", std::nullopt, std::nullopt));
    EXPECT_EQ(argvs(wait_for_records(4)),
              (std::vector<std::vector<std::string>> {
                  CANCEL, {"spd-say", "-r", "0", "--", "one"}, CANCEL, {"spd-say", "-r", "0", "--", "two"}}));
}

TEST_F(SpeechTest, StopCancelsAndNeverFails)
{
    speech::tts_stop();
    // Reads the log without waiting, so the stop command must have let its cancel finish before it
    // returned.
    EXPECT_EQ(argvs(records()), (std::vector<std::vector<std::string>> {CANCEL}));

    // A failing cancel is ignored by both commands: the speech still goes ahead.
    clear_log();
    setenv("TQ_SPD_SAY_CANCEL_EXIT", "3", 1);
    speech::tts_stop();
    auto spoken = speech::tts_speak("still", std::nullopt, std::nullopt);
    ASSERT_TRUE(spoken.has_value()) << spoken.error().message;
    // The first cancel comes from the stop and the second from the speak call, which goes on to
    // speak although its cancel exited with 3.
    EXPECT_EQ(argvs(wait_for_records(3)),
              (std::vector<std::vector<std::string>> {CANCEL, CANCEL, {"spd-say", "-r", "0", "--", "still"}}));
}

TEST_F(SpeechTest, WithoutBackendSpeakFailsAndStopAnswersNull)
{
    remove_backend();
    // The empty text fails as well, so the backend is looked for before the text is judged blank.
    for (const std::string text : {"hello", ""}) {
        auto answer = speech::tts_speak(text, std::nullopt, std::nullopt);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, "no tts backend");
    }
    speech::tts_stop();
    EXPECT_FALSE(speech::find_tts_backend());

    // No "which" on the search path means no backend either.
    install_backend();
    fs::remove(m_bin / "which");
    EXPECT_FALSE(speech::find_tts_backend());
    EXPECT_EQ(speech::tts_speak("hello", std::nullopt, std::nullopt).error().message, "no tts backend");
    EXPECT_TRUE(records().empty());
}

TEST_F(SpeechTest, SpeakingChildThatCannotStartGivesTheSystemError)
{
    // The search must succeed while the program is absent, so that the failure comes from starting
    // the child. The message is then the system's text for a missing file and not "no tts
    // backend".
    remove_backend();
    which_always_finds();
    auto answer = speech::tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "No such file or directory");
    // The cancel cannot start here either; the stop command has to return normally all the same.
    speech::tts_stop();
}

TEST_F(SpeechTest, SpeakingChildIsNotWaitedForAndLeavesNoZombie)
{
    // A child that ends before its reaper is set up and one that ends long after the answer.
    for (const char* sleep_ms : {"0", "1500"}) {
        SCOPED_TRACE(sleep_ms);
        clear_log();
        setenv("TQ_SPD_SAY_SLEEP_MS", sleep_ms, 1);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(speech::tts_speak("hello", std::nullopt, std::nullopt));
        // With the 1500 ms child this bound can be met only if the call returns while the child is
        // still asleep.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

        auto found = wait_for_records(2);
        ASSERT_EQ(found.size(), 2U);
        // The first record is the cancel and the second the speech. A finished child keeps its
        // entry under /proc until it is reaped, so the entry vanishing shows that no zombie is
        // left.
        const fs::path proc = fs::path("/proc") / std::to_string(found[1].pid);
        // The program's main loop does the reaping; here the test turns it.
        bool gone = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            // FALSE means do not block: this handles whatever is ready and then returns to the
            // check. The 10 second limit leaves ample room for the child that sleeps 1500 ms.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            gone = !fs::exists(proc);
            if (!gone)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(gone) << proc << " is still there";
    }
}

// The availability cache lives for the whole process, so each of these runs in a fresh one.
class SpeechCacheTest : public SpeechTest {
protected:
    void SetUp() override
    {
        // This style starts the test program anew for the death test instead of just forking, so
        // the child does not inherit a cache that the parent has already filled.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SpeechTest::SetUp();
    }

    // Ends the child process with 0 for an empty text, or prints the text and exits with 1. _Exit
    // skips static destructors and exit handlers, so nothing after the check can change the exit
    // code.
    [[noreturn]] static void finish(const std::string& failure)
    {
        if (!failure.empty()) {
            std::fputs(failure.c_str(), stderr);
            std::_Exit(1);
        }
        std::_Exit(0);
    }

    // Gives an empty string on success or the reason for the failure, which finish turns into an
    // exit code the parent can see.
    std::string missing_then_installed() const
    {
        remove_backend();
        // This first question fills the cache with false; the one after the install must repeat
        // it.
        if (speech::tts_available())
            return "first answer is not false";
        install_backend();
        if (speech::tts_available())
            return "the answer changed after spd-say appeared";
        // Speaking does not use the cache.
        if (!speech::tts_speak("hello", std::nullopt, std::nullopt))
            return "speaking failed with spd-say present";
        return "";
    }

    // The reverse order: the cache is filled with true, the backend goes, and the cached answer
    // must stay while speaking looks again and fails.
    std::string present_then_removed() const
    {
        if (!speech::tts_available())
            return "first answer is not true";
        remove_backend();
        if (!speech::tts_available())
            return "the answer changed after spd-say went";
        auto spoken = speech::tts_speak("hello", std::nullopt, std::nullopt);
        // The order matters: the error is read only when there is no value.
        if (spoken || spoken.error().message != "no tts backend")
            return "speaking did not fail with no tts backend";
        return "";
    }
};

TEST_F(SpeechCacheTest, FalseStaysAfterBackendAppears)
{
    // The statement runs in the child process alone, so the parent's own cache is not touched. The
    // empty pattern accepts whatever is on standard error, which leaves the exit code to decide.
    EXPECT_EXIT(finish(missing_then_installed()), ::testing::ExitedWithCode(0), "");
}

TEST_F(SpeechCacheTest, TrueStaysAfterBackendGoes)
{
    EXPECT_EXIT(finish(present_then_removed()), ::testing::ExitedWithCode(0), "");
}

} // namespace
