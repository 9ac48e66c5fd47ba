// Keying around the audio, on the radio-control library's dummy radio with a
// made-up monotonic clock.
#include <gtest/gtest.h>

#include "radio/push_to_talk.h"

namespace {

bool RadioKeyed(RigControl& rig)
{
    bool transmit = false;
    EXPECT_TRUE(ReadRigPtt(rig, transmit)) << rig.lastError;
    return transmit;
}

class PushToTalkTest : public ::testing::Test {
protected:
    RigControl rig;
    PushToTalk ptt;
    void SetUp() override
    {
        rig.settings.model = 1;
        rig.settings.ptt = PttMethod::Rig;
        ASSERT_TRUE(OpenRig(rig)) << rig.lastError;
        ptt.timing.leadSeconds = 0.1;
        ptt.timing.tailSeconds = 0.125;
        ptt.timing.latencySeconds = 0.25;
    }
    void TearDown() override { CloseRig(rig); }
};

}  // namespace

TEST_F(PushToTalkTest, KeyedBeforeTheAudioAndReleasedAfterItsLatencyAndTail)
{
    ASSERT_TRUE(KeyForTransmit(ptt, rig, 10.0));
    EXPECT_TRUE(RadioKeyed(rig));
    EXPECT_EQ(PttStateText(ptt, PttMethod::Rig), "PTT on (rig)");
    EXPECT_EQ(PollPushToTalk(ptt, rig, 10.099), PttEvent::None);  // the radio is still switching
    EXPECT_EQ(PollPushToTalk(ptt, rig, 10.1), PttEvent::AudioMayStart);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 50.0), PttEvent::None);
    AudioStopped(ptt, 60.0);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 60.374), PttEvent::None);  // the last samples still leave the card
    EXPECT_TRUE(RadioKeyed(rig));
    EXPECT_EQ(PollPushToTalk(ptt, rig, 60.375), PttEvent::Released);
    EXPECT_FALSE(RadioKeyed(rig));
    EXPECT_EQ(PttStateText(ptt, PttMethod::Rig), "PTT off (rig)");
}

TEST_F(PushToTalkTest, TheTransmitLimitEndsATransmission)
{
    ptt.timing.limitSeconds = 600.0;
    ASSERT_TRUE(KeyForTransmit(ptt, rig, 0.0));
    EXPECT_EQ(PollPushToTalk(ptt, rig, 0.1), PttEvent::AudioMayStart);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 599.9), PttEvent::None);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 600.0), PttEvent::LimitReached);
    AudioStopped(ptt, 600.0);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 600.375), PttEvent::Released);
    EXPECT_FALSE(RadioKeyed(rig));
}

// Turned on again while the tail runs: the radio never dropped, so the
// audio may start at once and the limit counts from the first keying.
TEST_F(PushToTalkTest, KeyedAgainDuringTheTailGoesOnWithoutANewLead)
{
    ptt.timing.limitSeconds = 100.0;
    ASSERT_TRUE(KeyForTransmit(ptt, rig, 0.0));
    EXPECT_EQ(PollPushToTalk(ptt, rig, 0.1), PttEvent::AudioMayStart);
    AudioStopped(ptt, 50.0);
    ASSERT_TRUE(KeyForTransmit(ptt, rig, 50.1));
    EXPECT_EQ(ptt.phase, PttPhase::Keyed);
    EXPECT_EQ(PollPushToTalk(ptt, rig, 100.0), PttEvent::LimitReached);
}

TEST_F(PushToTalkTest, EveryWayOutReleases)
{
    for (PttPhase phase : {PttPhase::LeadIn, PttPhase::Keyed, PttPhase::TailOut}) {
        ASSERT_TRUE(KeyForTransmit(ptt, rig, 0.0));
        if (phase != PttPhase::LeadIn)
            PollPushToTalk(ptt, rig, 1.0);
        if (phase == PttPhase::TailOut)
            AudioStopped(ptt, 2.0);
        ASSERT_EQ(ptt.phase, phase);
        ReleaseNow(ptt, rig);
        EXPECT_FALSE(RadioKeyed(rig));
        EXPECT_EQ(ptt.phase, PttPhase::Released);
    }
}

// A radio that cannot be keyed refuses the transmission; one that cannot be
// released is told again once it answers.
TEST_F(PushToTalkTest, ARadioThatDoesNotAnswerIsNamedAndRetried)
{
    ASSERT_TRUE(KeyForTransmit(ptt, rig, 0.0));
    CloseRig(rig);  // the radio is gone
    ReleaseNow(ptt, rig);
    EXPECT_TRUE(ptt.keyed);
    EXPECT_NE(PttStateText(ptt, PttMethod::Rig).find("PTT on (rig): model 1 (Hamlib Dummy): not connected"),
              std::string::npos)
        << PttStateText(ptt, PttMethod::Rig);
    PushToTalk other;
    EXPECT_FALSE(KeyForTransmit(other, rig, 0.0));
    EXPECT_EQ(other.phase, PttPhase::Released);
    ASSERT_TRUE(OpenRig(rig));
    ASSERT_TRUE(SetRigPtt(rig, true));  // as the dummy radio was left
    PollPushToTalk(ptt, rig, 5.0);
    EXPECT_FALSE(ptt.keyed);
    EXPECT_FALSE(RadioKeyed(rig));
}

TEST(PushToTalk, VoxNeedsNoRadio)
{
    RigControl none;
    PushToTalk ptt;
    ASSERT_TRUE(KeyForTransmit(ptt, none, 0.0));
    EXPECT_EQ(PollPushToTalk(ptt, none, 0.1), PttEvent::AudioMayStart);
    EXPECT_EQ(PttStateText(ptt, PttMethod::Vox), "PTT by the radio's VOX");
}
