// The schedule followed in time, with a made-up UTC clock, on the library's
// dummy radio behind a real rigctld: the frequency read back at each boundary.
#include <gtest/gtest.h>

#include "radio/schedule_follower.h"
#include "rigctld_server.h"

namespace {

constexpr std::int64_t MIDNIGHT = 1'797'120'000'000;  // 2026-12-13T00:00:00Z

ScheduleFollower ThreeBands()
{
    ScheduleFollower f;
    std::string error;
    EXPECT_TRUE(ParseFrequencySchedule("7100000 20 USB\n14100000 20\n21100000 20\n", "bands", f.schedule, error));
    f.settleMs = 1500;
    return f;
}

}  // namespace

TEST(ScheduleFollower, EachBoundaryRetunesTheSharedRadioAtItsUtcInstant)
{
    RigctldServer server;
    ASSERT_TRUE(StartRigctld(server));
    RigControl rig, other;
    rig.settings.rigctld = other.settings.rigctld = server.address();
    ASSERT_TRUE(OpenRigOnDaemon(rig)) << rig.lastError;
    ASSERT_TRUE(OpenRigOnDaemon(other)) << other.lastError;
    ScheduleFollower f = ThreeBands();
    const double expected[] = {7'100'000, 14'100'000, 21'100'000, 7'100'000};
    int slots = 0;
    // Every 250 ms for 70 s from 5 s before the hour: the radio changes
    // exactly at the boundaries, never in between.
    for (std::int64_t t = MIDNIGHT + 13 * 3'600'000 - 5'000; t < MIDNIGHT + 13 * 3'600'000 + 65'000; t += 250) {
        const ScheduleStep step = FollowSchedule(f, rig, t);
        if (!step.newSlot)
            continue;
        const std::int64_t since = t - (MIDNIGHT + 13 * 3'600'000);
        if (slots > 0) {
            EXPECT_EQ(since % 20'000, 0) << since;
        }
        double hz = 0;
        ASSERT_TRUE(ReadRigFrequency(other, hz)) << other.lastError;
        const int index = slots == 0 ? 2 : (slots - 1) % 3;  // it starts in the cycle's last slot
        EXPECT_EQ(hz, expected[index]) << since;
        EXPECT_EQ(f.dialHz, expected[index]);
        EXPECT_TRUE(ScheduleSettling(f, t));
        EXPECT_TRUE(ScheduleSettling(f, t + 1499));  // from the tuning: a start mid-slot settles too
        EXPECT_FALSE(ScheduleSettling(f, t + 1500));
        ++slots;
    }
    EXPECT_EQ(slots, 5);  // the one in force at the start, then every 20 s
    CloseRig(rig);
    CloseRig(other);
    StopRigctld(server);
}

TEST(ScheduleFollower, WithoutARadioTheScheduleGivesTheDial)
{
    ScheduleFollower f = ThreeBands();
    RigControl none;
    const ScheduleStep step = FollowSchedule(f, none, MIDNIGHT + 25'000);
    EXPECT_TRUE(step.newSlot);
    EXPECT_EQ(step.notice, "slot 2 of the schedule from 2026-12-13T00:00:20.000Z: 14100000 Hz");
    EXPECT_EQ(f.dialHz, 14'100'000);
    EXPECT_FALSE(FollowSchedule(f, none, MIDNIGHT + 39'999).newSlot);
    EXPECT_EQ(ScheduledDialHz(f.schedule, MIDNIGHT + 40'000), 21'100'000);
    EXPECT_EQ(ScheduledDialHz(FrequencySchedule{}, MIDNIGHT), 0.0);
}

// The radio went away: the slot still changes, the notice names the radio.
TEST(ScheduleFollower, ARadioThatFailsToTuneIsNamed)
{
    RigctldServer server;
    ASSERT_TRUE(StartRigctld(server));
    RigControl rig;
    rig.settings.rigctld = server.address();
    ASSERT_TRUE(OpenRigOnDaemon(rig)) << rig.lastError;
    StopRigctld(server);
    ScheduleFollower f = ThreeBands();
    const ScheduleStep step = FollowSchedule(f, rig, MIDNIGHT);
    EXPECT_TRUE(step.newSlot);
    EXPECT_NE(step.notice.find("7100000 Hz USB; rigctld at " + server.address() + ": cannot tune"), std::string::npos)
        << step.notice;
    EXPECT_EQ(f.dialHz, 7'100'000);
}
