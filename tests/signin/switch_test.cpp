/*
 * Checks the environment switch that turns shared sign-in off, and the claim that lets each
 * sign-out stamp be acted on once. The switch is read from TULVE_SHARED_SIGNIN again for each
 * case. The claim compares a stamp with the global LAST_SIGNED_OUT_AT and moves it forward, so the
 * tests that use it set that value first. The last test runs several claiming threads against one
 * writer to show that the comparison and the update act as one step.
 */
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signin/signin.hpp>

namespace {

struct SwitchCase {
    const char* name;
    const char* value; // null: unset
    bool enabled;
};

TEST(SharedSigninSwitch, OffOnlyForZeroWithWhiteSpaceAround)
{
    // Only a lone zero left after trimming switches it off. "00" and "false" stay on, and so does
    // a zero followed by an invalid UTF-8 byte, as that byte is not white space.
    const SwitchCase cases[] = {
        {"unset", nullptr, true},
        {"empty", "", true},
        {"one", "1", true},
        {"double zero", "00", true},
        {"false", "false", true},
        {"off", "off", true},
        {"invalid UTF-8 around a zero", "0\xff", true},
        {"zero", "0", false},
        {"zero with spaces", "  0 ", false},
        {"zero with tab and line feed", "\t0\n", false},
        {"zero with no-break and ideographic spaces", "\u00a00\u3000", false},
        {"zero inside other text", " 0x ", true},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("TULVE_SHARED_SIGNIN", c.value, 1);
        else
            unsetenv("TULVE_SHARED_SIGNIN");
        EXPECT_EQ(signin::shared_signin_enabled(), c.enabled) << c.name;
    }
    // The variable belongs to the whole process, so it is cleared for the tests that follow.
    unsetenv("TULVE_SHARED_SIGNIN");
}

TEST(SignedOutStamp, ActsOnlyOnAGreaterStamp)
{
    signin::LAST_SIGNED_OUT_AT = 5000;
    EXPECT_FALSE(signin::claim_signed_out_stamp(5000)) << "the stamp already seen";
    EXPECT_FALSE(signin::claim_signed_out_stamp(4000)) << "a stamp that went down";
    EXPECT_FALSE(signin::claim_signed_out_stamp(0)) << "a missing marker";
    EXPECT_TRUE(signin::claim_signed_out_stamp(5001));
    // A successful claim stores the stamp, which is why the repeat below is refused.
    EXPECT_EQ(signin::LAST_SIGNED_OUT_AT.load(), 5001);
    EXPECT_FALSE(signin::claim_signed_out_stamp(5001)) << "the same stamp a second time";
}

// The watcher thread and a focus gain may check at the same moment: each stamp must be acted on
// by exactly one of them, however the checks interleave.
TEST(SignedOutStamp, RacingChecksActOnEachStampOnce)
{
    constexpr int CHECKERS = 4;
    constexpr std::int64_t STAMPS = 20000;
    signin::LAST_SIGNED_OUT_AT = 0;
    std::atomic<std::int64_t> marker {0};
    std::atomic<bool> writing {true};
    // One list per thread, so the threads record their claims without a lock.
    std::vector<std::vector<std::int64_t>> acted(CHECKERS);
    std::vector<std::thread> checkers;
    for (int i = 0; i < CHECKERS; ++i) {
        checkers.emplace_back([&, i] {
            for (;;) {
                // The flag must be read before the marker. Once it reads false the last store has
                // already happened, so this final round sees the newest stamp; in the other order
                // a thread could load an older marker, then see the flag and leave.
                bool last_round = !writing.load();
                std::int64_t stamp = marker.load();
                if (signin::claim_signed_out_stamp(stamp))
                    acted[i].push_back(stamp);
                if (last_round)
                    return;
            }
        });
    }
    for (std::int64_t stamp = 1; stamp <= STAMPS; ++stamp)
        marker.store(stamp);
    writing = false;
    for (auto& thread : checkers)
        thread.join();

    // Indexed by stamp, with one extra slot because stamps start at 1.
    std::vector<int> times(STAMPS + 1, 0);
    for (const auto& list : acted) {
        for (std::size_t k = 1; k < list.size(); ++k)
            EXPECT_LT(list[k - 1], list[k]) << "a checker acted on an older stamp after a newer one";
        for (auto stamp : list)
            ++times[stamp];
    }
    // At most once, not exactly once: the writer does not wait for the threads, so they may miss
    // stamps in between. Just the newest is certain to be seen.
    for (std::int64_t stamp = 1; stamp <= STAMPS; ++stamp)
        ASSERT_LE(times[stamp], 1) << "stamp " << stamp << " was acted on twice";
    EXPECT_EQ(times[STAMPS], 1) << "the newest stamp was not acted on";
    EXPECT_EQ(signin::LAST_SIGNED_OUT_AT.load(), STAMPS);
}

} // namespace
