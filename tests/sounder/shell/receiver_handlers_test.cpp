// The receiver's operator handling without a window: every row of the
// message table against the switches and texts it must leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "sounder/app/receiver_handlers.h"
#include "sounder/app/receiver_layout.h"

namespace {

// Drives the receiver's handler functions against a bare ReceiverState, with no window, and checks
// the fields they leave. Each test first runs HandleInitDialog, directly or through
// InitialisedState, and only then calls the offset, gain, mouse, command or destroy handlers.
// Starting capture is passed in as a callback, so a test can succeed, fail or inspect the state at
// that moment. AlwaysStarts reports success and leaves the state and text untouched. The destroy
// tests write settings into a temporary directory of their own.
bool AlwaysStarts(ReceiverState&, std::string&) { return true; }

// Gives a state as it stands right after a successful window initialisation, so later handlers see
// the defaults and reset switches that init applies.
ReceiverState InitialisedState()
{
    ReceiverState state;
    HandleInitDialog(state, AlwaysStarts);
    return state;
}

// The cases show halves rounding away from zero (0.25 gives 0.3, -0.25 gives -0.3) and a carry
// into a new digit (9.96 gives 10.0). A negative value that rounds to zero prints as "0.0" with no
// sign. 5.00625 is the delay traced in the mouse tests.
TEST(FormatOneDecimal, RoundsHalvesAwayFromZeroWithOneDigitBeforeThePoint)
{
    struct Case {
        long double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0L, "0.0"},    {-0.4L, "-0.4"},   {1.0L, "1.0"},         {0.25L, "0.3"},
        {-0.25L, "-0.3"}, {5.00625L, "5.0"}, {-15.64L, "-15.6"},    {0.04L, "0.0"},
        {-0.04L, "0.0"},  {9.96L, "10.0"},   {10000.0L, "10000.0"}, {-123.45678L, "-123.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatOneDecimal(c.value), c.text) << static_cast<double>(c.value);
    }
}

// The expected height is the negative of 12 × dpi / 72 with the fraction dropped. At 100 dpi that
// is 16.67, which gives -16.
TEST(MessageFont, HeightIsTwelvePointsTruncated)
{
    struct Case {
        int dpi;
        int height;
    };
    for (const Case c : {Case{96, -16}, Case{120, -20}, Case{72, -12}, Case{100, -16}, Case{144, -24}}) {
        EXPECT_EQ(MessageFontHeight(c.dpi), c.height) << c.dpi;
    }
}

// All 56 placements must lie within the client width. Only the 22 that carry an identifier other
// than ID_NONE must be distinct, so controls with ID_NONE may share it.
TEST(Layout, HoldsEveryControlWithUniqueIdentifiers)
{
    EXPECT_EQ(RECEIVER_CONTROLS.size(), 56u);
    std::vector<std::int32_t> ids;
    for (const ControlPlacement& p : RECEIVER_CONTROLS) {
        EXPECT_GT(p.width, 0);
        EXPECT_GT(p.height, 0);
        EXPECT_LE(p.x + p.width, RECEIVER_CLIENT_WIDTH) << p.text;
        if (p.id != ID_NONE) {
            for (std::int32_t seen : ids) {
                EXPECT_NE(seen, p.id);
            }
            ids.push_back(p.id);
        }
    }
    EXPECT_EQ(ids.size(), 22u);
}

// Every switch is seeded with a non-default value before init, so each reset shows. The callback
// records the offset label and checks dfeEnabled at the moment capture starts, which proves the
// label and switches are set first. An offset of -0.0000004 times a million gives -0.4 ppm. A zero
// average becomes 1 here, while the next test keeps a chosen 10.
TEST(WindowInitialisation, AppliesDefaultsShowsOffsetAndResetsSwitches)
{
    ReceiverState state;
    state.settings.sampleRateOffset = -0.0000004L;
    state.switches.dfeEnabled = 1;
    state.switches.crcEnabled = 1;
    state.switches.inputGain = 3.0f;
    state.switches.dopplerBitsScale = 0.25f;
    state.switches.dataBitAverage = 0;
    std::string offsetWhenCaptureStarted;
    HandleInitDialog(state, [&](ReceiverState& s, std::string&) {
        offsetWhenCaptureStarted = s.offsetLabelText;
        EXPECT_EQ(s.switches.dfeEnabled, -1);  // capture starts last
        return true;
    });
    EXPECT_EQ(state.settings.sampleRate, 9600);
    EXPECT_EQ(state.settings.carrierFrequency, 1800.0);
    EXPECT_EQ(state.settings.correlogramTimeScale, 1);
    EXPECT_EQ(state.offsetLabelText, "-0.4 ppm");
    EXPECT_EQ(offsetWhenCaptureStarted, "-0.4 ppm");
    EXPECT_EQ(state.offsetUpDownPosition, 0);
    EXPECT_EQ(state.switches.dfeEnabled, -1);
    EXPECT_EQ(state.switches.crcEnabled, -1);
    EXPECT_EQ(state.switches.inputGain, 1.0f);
    EXPECT_EQ(state.switches.dopplerBitsScale, 2.0f);
    EXPECT_EQ(state.switches.dataBitAverage, 1);
    EXPECT_TRUE(state.alertText.empty());
    EXPECT_FALSE(state.endWindow);
}

// The failing callback writes the alert text itself and returns false. The state then carries that
// text in alertText and asks for the window to end.
TEST(WindowInitialisation, KeepsAChosenAverageAndEndsTheWindowWhenCaptureFails)
{
    ReceiverState state;
    state.switches.dataBitAverage = 10;
    HandleInitDialog(state, [](ReceiverState&, std::string& text) {
        text = NO_CAPTURE_DEVICE_TEXT;
        return false;
    });
    EXPECT_EQ(state.switches.dataBitAverage, 10);
    EXPECT_EQ(state.alertText, "No suitable device found");
    EXPECT_TRUE(state.endWindow);
}

// One step is 0.2 ppm, so five steps from 0 read 1.0 ppm and 5 then -3 net two steps, or 0.4.
// Starting from -12.3 ppm, one step gives -12.1. From 9999.99 ppm, 100 steps would reach 10019.99,
// but the offset is held at MAX_SAMPLE_RATE_OFFSET, which reads 10000.0.
TEST(ClockOffset, StepsOfTwoTenthsPpmShownWithOneDecimal)
{
    struct Case {
        long double start;
        std::vector<int> steps;
        const char* label;
    };
    const Case cases[] = {
        {0.0L, {}, "0.0 ppm"},
        {0.0L, {1, 1, 1, 1, 1}, "1.0 ppm"},
        {0.0L, {-1, -1}, "-0.4 ppm"},
        {0.0L, {5, -3}, "0.4 ppm"},
        {0.000001L, {-5}, "0.0 ppm"},
        {-0.0000123L, {1}, "-12.1 ppm"},
        {0.00999999L, {100}, "10000.0 ppm"},  // kept within ±10,000 ppm
        {-0.00999999L, {-100}, "-10000.0 ppm"},
    };
    for (const Case& c : cases) {
        ReceiverState state;
        state.settings.sampleRateOffset = c.start;
        HandleInitDialog(state, AlwaysStarts);
        for (int step : c.steps) {
            HandleOffsetStep(state, step);
        }
        EXPECT_EQ(state.offsetLabelText, c.label) << static_cast<double>(c.start);
        EXPECT_LE(state.settings.sampleRateOffset, MAX_SAMPLE_RATE_OFFSET);
        EXPECT_GE(state.settings.sampleRateOffset, -MAX_SAMPLE_RATE_OFFSET);
    }
}

// The offset is a long double, so the tolerance is tight. Five up-steps must land on 1e-6, and ten
// down-steps from there on -1e-6.
TEST(ClockOffset, OneStepIsOneFiveMillionth)
{
    ReceiverState state = InitialisedState();
    for (int i = 0; i < 5; ++i) {
        HandleOffsetStep(state, 1);
    }
    EXPECT_NEAR(static_cast<double>(state.settings.sampleRateOffset), 1e-6, 1e-18);
    HandleOffsetStep(state, -10);
    EXPECT_NEAR(static_cast<double>(state.settings.sampleRateOffset), -1e-6, 1e-18);
}

// Gain is 5 minus a tenth of the thumb position: 40 gives 1.0, 50 gives 0.0 and 1 gives 4.9.
TEST(Gain, ThumbPositionGivesFiveMinusATenth)
{
    struct Case {
        int position;
        float gain;
    };
    for (const Case c : {Case{0, 5.0f}, Case{40, 1.0f}, Case{50, 0.0f}, Case{25, 2.5f}, Case{1, 4.9f}}) {
        ReceiverState state = InitialisedState();
        HandleGainThumbTrack(state, c.position);
        EXPECT_FLOAT_EQ(state.switches.inputGain, c.gain) << c.position;
    }
}

TEST(Mouse, MovesSetCursorAndDelayReadOutByZone)
{
    struct Case {
        int referenceRow;
        std::uint16_t x, y;
        const char* label;
        CursorKind cursor;
    };
    const Case cases[] = {
        {0, 100, 150, "Delay = -15.6ms", CursorKind::Cross},  // no reference yet
        {150, 100, 102, "Delay = 5.0ms", CursorKind::Cross},  // 26.7 x 48 / 256 = 5.00625
        {150, 100, 198, "Delay = -5.0ms", CursorKind::Cross},  {150, 100, 150, "Delay = 0.0ms", CursorKind::Cross},
        {150, 524, 55, "Delay = 9.9ms", CursorKind::Cross},  // corner of the zone
        {150, 0, 247, "Delay = -10.1ms", CursorKind::Cross},   {150, 525, 100, "Delay = ", CursorKind::Arrow},
        {150, 100, 54, "Delay = ", CursorKind::Arrow},         {150, 100, 248, "Delay = ", CursorKind::Arrow},
        {150, 65535, 100, "Delay = ", CursorKind::Arrow},  // left of the window
        {150, 300, 450, "Delay = ", CursorKind::PointingHand}, {150, 517, 421, "Delay = ", CursorKind::PointingHand},
        {150, 0, 479, "Delay = ", CursorKind::PointingHand},   {150, 518, 450, "Delay = ", CursorKind::Arrow},
        {150, 300, 420, "Delay = ", CursorKind::Arrow},        {150, 300, 480, "Delay = ", CursorKind::Arrow},
    };
    for (const Case& c : cases) {
        ReceiverState state = InitialisedState();
        state.referenceRow = c.referenceRow;
        HandleMouseMove(state, c.x, c.y);
        EXPECT_EQ(state.delayLabelText, c.label) << c.x << "," << c.y;
        EXPECT_EQ(state.cursor, c.cursor) << c.x << "," << c.y;
    }
}

// A click in the delay zone moves the reference row to the clicked y, so the read-out becomes
// 0.0ms. A click in the correlation zone sets the marker to x − 5: 3 gives -2 and 517 gives 512. A
// click outside both zones leaves the cursor, row and marker as they were.
TEST(Mouse, ClicksSetReferenceRowOrCorrelationMarker)
{
    struct Case {
        std::uint16_t x, y;
        std::int32_t referenceRow, marker;
        const char* label;
        CursorKind cursor;
    };
    const Case cases[] = {
        {100, 150, 150, 7, "Reference set to 0.0ms", CursorKind::Cross},
        {524, 247, 247, 7, "Reference set to 0.0ms", CursorKind::Cross},
        {3, 450, 20, -2, "Delay = ", CursorKind::PointingHand},
        {517, 421, 20, 512, "Delay = ", CursorKind::PointingHand},
        {600, 450, 20, 7, "Delay = ", CursorKind::Unchanged},
        {100, 300, 20, 7, "Delay = ", CursorKind::Unchanged},
    };
    for (const Case& c : cases) {
        ReceiverState state = InitialisedState();
        state.referenceRow = 20;
        state.switches.correlationMarker = 7;
        HandleLeftButtonUp(state, c.x, c.y);
        EXPECT_EQ(state.referenceRow, c.referenceRow) << c.x << "," << c.y;
        EXPECT_EQ(state.switches.correlationMarker, c.marker) << c.x << "," << c.y;
        EXPECT_EQ(state.delayLabelText, c.label) << c.x << "," << c.y;
        EXPECT_EQ(state.cursor, c.cursor) << c.x << "," << c.y;
    }
}

// The second and third moves use a different x than the click, which shows that only rows count.
// 48 rows above the reference give 26.7 × 48 / 256 = 5.00625 ms.
TEST(Mouse, ReadOutIsRelativeToTheClickedRow)
{
    ReceiverState state = InitialisedState();
    HandleMouseMove(state, 100, 150);
    EXPECT_EQ(state.delayLabelText, "Delay = -15.6ms");
    HandleLeftButtonUp(state, 100, 150);
    HandleMouseMove(state, 200, 102);
    EXPECT_EQ(state.delayLabelText, "Delay = 5.0ms");
    HandleMouseMove(state, 200, 198);
    EXPECT_EQ(state.delayLabelText, "Delay = -5.0ms");
    EXPECT_FLOAT_EQ(DelayMilliseconds(150, 102), 5.00625f);
}

// Before each command, the average and Doppler scale are preloaded with values that differ from
// the expected result, so each assignment shows. DFE and CRC must stay at their initialised -1.
TEST(Commands, EachControlSetsItsSwitch)
{
    struct Case {
        std::int32_t id;
        std::int32_t average;
        float dopplerScale;
    };
    const Case cases[] = {
        {ID_AVERAGE_1S, 10, 2.0f},     {ID_AVERAGE_10S, 100, 2.0f},  {ID_AVERAGE_NONE, 1, 2.0f},
        {ID_DOPPLER_BITS_16, 1, 1.0f}, {ID_DOPPLER_BITS_8, 1, 0.5f}, {ID_DOPPLER_BITS_4, 1, 0.25f},
        {ID_DOPPLER_BITS_32, 1, 2.0f},
    };
    for (const Case& c : cases) {
        ReceiverState state = InitialisedState();
        state.switches.dataBitAverage = (c.id == ID_AVERAGE_NONE) ? 100 : 1;
        state.switches.dopplerBitsScale = (c.id == ID_DOPPLER_BITS_32) ? 0.25f : 2.0f;
        EXPECT_EQ(HandleCommand(state, c.id), ShellRequest::None);
        EXPECT_EQ(state.switches.dataBitAverage, c.average) << c.id;
        EXPECT_EQ(state.switches.dopplerBitsScale, c.dopplerScale) << c.id;
        EXPECT_EQ(state.switches.dfeEnabled, -1);
        EXPECT_EQ(state.switches.crcEnabled, -1);
    }
}

// From the initialised -1, each click flips the switch between 1 and -1. Each CRC click also
// empties the message box and flags the change, even though the text is reset before every click.
TEST(Commands, DfeAndCrcFlipAndEveryCrcClickEmptiesTheMessageBox)
{
    ReceiverState state = InitialisedState();
    const std::int32_t expected[] = {1, -1, 1};
    for (std::int32_t value : expected) {
        HandleCommand(state, ID_DFE_BUTTON);
        EXPECT_EQ(state.switches.dfeEnabled, value);
    }
    for (std::int32_t value : expected) {
        state.messageBoxText = "DE TEST BEACON";
        state.messageBoxChanged = false;
        HandleCommand(state, ID_CRC_BUTTON);
        EXPECT_EQ(state.switches.crcEnabled, value);
        EXPECT_EQ(state.messageBoxText, "");
        EXPECT_TRUE(state.messageBoxChanged);
    }
    EXPECT_EQ(state.switches.dfeEnabled, 1);  // CRC leaves DFE alone
}

// Help and mixer only return a request for the shell to carry out. Identifiers of non-button
// controls, and unknown numbers, return None and leave the switches at the OperatorSwitches
// defaults.
TEST(Commands, HelpAndMixerGoToTheDesktopAndUnknownIdsDoNothing)
{
    ReceiverState state = InitialisedState();
    EXPECT_EQ(HandleCommand(state, ID_HELP_BUTTON), ShellRequest::OpenHelp);
    EXPECT_EQ(HandleCommand(state, ID_MIXER_BUTTON), ShellRequest::StartMixer);
    for (std::int32_t id : {ID_NONE, ID_MESSAGE_BOX, ID_GAIN_SLIDER, 1, 9999}) {
        EXPECT_EQ(HandleCommand(state, id), ShellRequest::None);
    }
    const OperatorSwitches start;
    EXPECT_EQ(state.switches.dfeEnabled, start.dfeEnabled);
    EXPECT_EQ(state.switches.dataBitAverage, start.dataBitAverage);
    EXPECT_EQ(state.switches.dopplerBitsScale, start.dopplerBitsScale);
}

// The directory name joins the process id and the test name, so concurrent test processes and
// separate tests never share one. The directory is emptied both before and after each test.
class DestroyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir =
            std::filesystem::temp_directory_path() / ("receiver_handlers_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// Three steps give 0.6 ppm, which must come back from the file along with the message text and
// sample rate. After the file is deleted, a second destroy must not write it again.
TEST_F(DestroyTest, WritesTheSteppedOffsetOnce)
{
    ReceiverState state = InitialisedState();
    state.settingsPath = (dir / "STANAG.SET").string();
    state.settings.messageText = "DE TEST";
    HandleOffsetStep(state, 3);
    HandleDestroy(state);
    const Settings read = LoadSettings(state.settingsPath);
    EXPECT_NEAR(static_cast<double>(read.sampleRateOffset), 0.6e-6, 1e-15);
    EXPECT_EQ(read.messageText, "DE TEST");
    EXPECT_EQ(read.sampleRate, 9600);
    std::filesystem::remove(state.settingsPath);
    HandleDestroy(state);
    EXPECT_FALSE(std::filesystem::exists(state.settingsPath));
}

// The parent directory does not exist, so the save cannot succeed. Destroy must still finish
// quietly, mark the window destroyed and leave no file.
TEST_F(DestroyTest, AnUnwritablePlaceIsSilentAndMarksTheWindowGone)
{
    ReceiverState state = InitialisedState();
    state.settingsPath = (dir / "missing" / "STANAG.SET").string();
    HandleDestroy(state);
    EXPECT_TRUE(state.destroyed);
    EXPECT_FALSE(std::filesystem::exists(state.settingsPath));
}

}  // namespace
