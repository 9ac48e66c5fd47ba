// The capture ring against the scripted device: the order of the start-up
// steps, every failure and its message, and eight buffers circulating in
// capture order; and a recording replayed into the ring by the WAV backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/audio_test_double.h"
#include "platform/audio_wav.h"
#include "sounder/app/capture.h"
#include "platform/wav_file.h"

namespace {

// Each test gets a scripted test-double device, headless and silent desktop services, and an empty
// ring; the destructor calls StopCapture on that ring and device, so every test, passing or not,
// ends with it.
struct CaptureBench {
    AudioDevice device;
    DesktopServices services;
    CaptureRing ring;
    CaptureBench()
    {
        InitTestDoubleAudio(device);
        services.headless = true;
        services.silent = true;
    }
    ~CaptureBench() { StopCapture(ring, device); }
    // Joins the test double's recorded calls with a comma after each, trailing one included, so
    // the expected strings end in "," too, e.g. "open,".
    std::string Calls() const
    {
        std::string text;
        for (const std::string& call : device.testDouble->calls)
            text += call + ",";
        return text;
    }
};

// How many more FailingCalloc calls may succeed; set before the ring's allocate hook is swapped
// in.
int allocationsLeft = 0;
// The post-decrement tests the old value: with allocationsLeft at 3, calls one to three reach
// calloc and the fourth and every later one return nullptr, the counter only going further below
// zero.
void* FailingCalloc(std::size_t count, std::size_t size)
{
    return allocationsLeft-- > 0 ? std::calloc(count, size) : nullptr;
}

}  // namespace

TEST(Capture, StartsInOrderAtTheSettingsRate)
{
    CaptureBench bench;
    ASSERT_TRUE(StartCapture(bench.ring, bench.device, 9600, bench.services));
    // Open comes first, then each of the eight buffers is prepared and queued in turn, and start
    // only after all eight are queued.
    EXPECT_EQ(bench.Calls(), "open,prepare 1,queue 1,prepare 2,queue 2,prepare 3,queue 3,prepare 4,queue 4,"
                             "prepare 5,queue 5,prepare 6,queue 6,prepare 7,queue 7,prepare 8,queue 8,start,");
    EXPECT_EQ(bench.device.format.sampleRate, 9600);
    EXPECT_EQ(bench.device.format.channels, 1);
    EXPECT_EQ(bench.device.format.bitsPerSample, 16);
    EXPECT_EQ(bench.device.direction, AudioDirection::Capture);
    EXPECT_TRUE(bench.services.shown.empty());
    // The ring's buffers are numbered from 1 to CAPTURE_BUFFER_COUNT, so index 0 is not checked;
    // 2048 bytes is 1024 mono 16-bit samples.
    for (int i = 1; i <= CAPTURE_BUFFER_COUNT; ++i) {
        ASSERT_NE(bench.ring.buffers[i], nullptr);
        EXPECT_EQ(bench.device.buffers[static_cast<std::size_t>(i)].lengthBytes, 2048);
        for (std::size_t k = 0; k < CAPTURE_BUFFER_BYTES; ++k)
            ASSERT_EQ(bench.ring.buffers[i][k], 0) << "zero-filled";
    }
}

TEST(Capture, EachFailureShowsItsTextAndStopsThere)
{
    struct Case {
        const char* operation;
        int nth;
        AudioResult result;
        const char* message;
        const char* lastCall;  // nothing after it was called
    };
    // Each case makes the nth call of one operation fail; lastCall being the last recorded call
    // shows start-up stopped at the failure. A failed open shows its own fixed text, not
    // AudioResultText.
    const Case cases[] = {
        {"open", 1, AUDIO_NO_DEVICE, "No suitable device found", "open"},
        {"prepare", 5, AUDIO_SCRIPTED_FAILURE, AudioResultText(AUDIO_SCRIPTED_FAILURE), "prepare 5"},
        {"queue", 3, AUDIO_BAD_BUFFER, AudioResultText(AUDIO_BAD_BUFFER), "queue 3"},
        {"start", 1, AUDIO_DEVICE_LOST, AudioResultText(AUDIO_DEVICE_LOST), "start"},
    };
    for (const Case& c : cases) {
        // A fresh bench per case, so no scripted failure, shown message or call list carries over
        // to the next.
        CaptureBench bench;
        ScriptTestDoubleFailure(bench.device, c.operation, c.nth, c.result);
        EXPECT_FALSE(StartCapture(bench.ring, bench.device, 9600, bench.services)) << c.operation;
        ASSERT_EQ(bench.services.shown.size(), 1u) << c.operation;
        EXPECT_EQ(bench.services.shown[0].text, c.message);
        EXPECT_EQ(bench.services.shown[0].kind, MessageKind::Plain) << "OK only, no icon";
        EXPECT_EQ(bench.device.testDouble->calls.back(), c.lastCall);
        EXPECT_FALSE(bench.ring.capturing);
    }
}

TEST(Capture, AFailedAllocationKeepsTheEarlierBuffers)
{
    CaptureBench bench;
    // Three allocations succeed, so buffers 1 to 3 exist and buffer 4 stays null; the call list
    // holding only "open," shows allocation comes after open and before any prepare.
    allocationsLeft = 3;
    bench.ring.allocate = FailingCalloc;
    EXPECT_FALSE(StartCapture(bench.ring, bench.device, 9600, bench.services));
    ASSERT_EQ(bench.services.shown.size(), 1u);
    EXPECT_EQ(bench.services.shown[0].text, "Can\xC2\xB4t alloc Buffers");
    EXPECT_EQ(bench.Calls(), "open,");
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(bench.ring.buffers[i], nullptr);
    EXPECT_EQ(bench.ring.buffers[4], nullptr);
}

TEST(Capture, FilledBuffersArriveInCaptureOrderAndGoStraightBack)
{
    CaptureBench bench;
    ASSERT_TRUE(StartCapture(bench.ring, bench.device, 9600, bench.services));
    std::vector<short> seen;
    std::vector<int> recorded;
    bench.device.onEvent = [&](const AudioEvent& e) {
        const CaptureOutcome outcome = HandleCaptureEvent(
            bench.ring, bench.device, bench.services, e, [&](const unsigned char* bytes, int recordedBytes) {
                seen.push_back(static_cast<short>(bytes[0] | (bytes[1] << 8)));
                recorded.push_back(recordedBytes);
            });
        EXPECT_EQ(outcome, CaptureOutcome::Continue);
    };
    // 20 buffers, the device filling each with its sequence number; the
    // eleventh comes back short.
    for (short n = 0; n < 20; ++n) {
        // Every sample of buffer n holds n, so the first sample names the buffer; buffer 10
        // returns 1000 bytes. Events are delivered after n = 2, 5, 8, 11, 14 and 17, batches of
        // three, and the final delivery below brings n = 18 and 19.
        TestDoubleReturnOldest(bench.device, n == 10 ? 1000 : 2048, std::vector<short>(1024, n));
        if (n % 3 == 2)
            AudioDeliverEvents(bench.device);
    }
    AudioDeliverEvents(bench.device);
    ASSERT_EQ(seen.size(), 20u);
    for (short n = 0; n < 20; ++n) {
        EXPECT_EQ(seen[static_cast<std::size_t>(n)], n);
        EXPECT_EQ(recorded[static_cast<std::size_t>(n)], n == 10 ? 1000 : 2048);
    }
    // Every returned buffer is queued again at once: 20 returns through 8 buffers take 20 mod 8 =
    // 4 extra steps from buffer 1, so buffer 5 is at the front.
    EXPECT_EQ(bench.device.queue.size(), 8u) << "eight buffers always in circulation";
    EXPECT_EQ(bench.device.queue.front(), 5) << "20 buffers later, buffer 5 is the next to fill";
    EXPECT_EQ(bench.ring.buffersHandled, 20);
}

TEST(Capture, AFailedHandoverOrALostDeviceEndsTheWindow)
{
    for (const char* failure : {"handover", "lost"}) {
        CaptureBench bench;
        ASSERT_TRUE(StartCapture(bench.ring, bench.device, 9600, bench.services));
        std::vector<CaptureOutcome> outcomes;
        bench.device.onEvent = [&](const AudioEvent& e) {
            outcomes.push_back(
                HandleCaptureEvent(bench.ring, bench.device, bench.services, e, [](const unsigned char*, int) {}));
        };
        if (std::string(failure) == "handover") {
            // Start-up queues eight times, so the 10th queue call is the requeue of the second
            // returned buffer; the first handover still succeeds.
            ScriptTestDoubleFailure(bench.device, "queue", 10, AUDIO_SCRIPTED_FAILURE);  // the 2nd handover
            TestDoubleReturnOldest(bench.device);
            TestDoubleReturnOldest(bench.device);
        } else {
            // The lost case returns no buffer; only an error event reaches the handler.
            AudioPostError(bench.device, AudioResultText(AUDIO_DEVICE_LOST));
        }
        AudioDeliverEvents(bench.device);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back(), CaptureOutcome::EndWindow) << failure;
        ASSERT_EQ(bench.services.shown.size(), 1u) << failure;
        EXPECT_EQ(bench.services.shown[0].text, std::string(failure) == "handover"
                                                    ? AudioResultText(AUDIO_SCRIPTED_FAILURE)
                                                    : AudioResultText(AUDIO_DEVICE_LOST));
    }
}

TEST(Capture, AReplayedFileFillsTheRingInOrderThenEnds)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("capture_replay_test_" + std::to_string(::getpid()) + ".wav");
    // 2500 + 7 × 1024 = 9668 samples: nine full buffers (9216) and 452 samples, so the tenth
    // records 904 bytes. Each value comes from its index, so order is checked as well as count.
    std::vector<std::int16_t> samples(2500 + 7 * 1024);  // ten buffers, the last one partly recorded
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i * 7 - 30000);
    std::string error;
    ASSERT_TRUE(WriteWavMono16(path.string(), 9600, samples, error)) << error;

    AudioDevice device;
    InitWavCapture(device, path.string());
    DesktopServices services;
    services.silent = true;
    CaptureRing ring;
    ASSERT_TRUE(StartCapture(ring, device, 9600, services));
    std::vector<std::int16_t> received;
    std::vector<int> recorded;
    std::vector<CaptureOutcome> outcomes;
    device.onEvent = [&](const AudioEvent& e) {
        // The handler gets the recorded byte count, not the buffer size, so only the 452 real
        // samples of the last buffer are unpacked.
        outcomes.push_back(HandleCaptureEvent(ring, device, services, e, [&](const unsigned char* bytes, int n) {
            recorded.push_back(n);
            for (int k = 0; k + 1 < n; k += 2)
                received.push_back(static_cast<std::int16_t>(bytes[k] | (bytes[k + 1] << 8)));
        }));
    };
    // Runs the replay's events until none are left.
    DeliverUntilIdle(device);

    const std::vector<int> expectedBytes = {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2 * (2500 - 2048)};
    EXPECT_EQ(recorded, expectedBytes);
    EXPECT_EQ(received, samples);
    EXPECT_EQ(ring.buffersHandled, 10);
    ASSERT_FALSE(outcomes.empty());
    // After the short tenth buffer the last event reports InputEnded rather than Continue.
    EXPECT_EQ(outcomes.back(), CaptureOutcome::InputEnded);
    EXPECT_EQ(device.queue.size(), 8u) << "every buffer handed back";
    EXPECT_EQ(device.lostCaptureBytes, 0);
    StopCapture(ring, device);
    EXPECT_FALSE(device.open);
    std::filesystem::remove(path);

    // A recording that cannot be read fails the start with a text naming it.
    AudioDevice missing;
    // A start that fails on the file leaves buffer 1 null, so the recording is opened before any
    // buffer is allocated.
    InitWavCapture(missing, "/nonexistent/x.wav");
    CaptureRing unused;
    EXPECT_FALSE(StartCapture(unused, missing, 9600, services));
    EXPECT_NE(services.shown.back().text.find("x.wav"), std::string::npos) << services.shown.back().text;
    EXPECT_EQ(unused.buffers[1], nullptr) << "nothing allocated";
}

TEST(Capture, APacedReplayReleasesWholeBuffersAsTheyFallDue)
{
    struct Case {
        double seconds;
        std::int32_t rate;
        std::int64_t frames;
    };
    // Only whole 1024-frame buffers come due: 0.1066 s × 9600 = 1023.4 frames gives 0; just over
    // 1024/9600 s gives 1024; 1 s is 9.375 buffers, 9 × 1024; 60 s is 562.5 buffers, 562; 48000 Hz
    // for 1 s is 46.875 buffers, 46. A negative time or a zero rate gives 0.
    const Case cases[] = {
        {0.0, 9600, 0},        {-1.0, 9600, 0},          {0.1066, 9600, 0},       {1024.0 / 9600.0 + 1e-9, 9600, 1024},
        {1.0, 9600, 9 * 1024}, {60.0, 9600, 562 * 1024}, {1.0, 48000, 46 * 1024}, {1.0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplayFramesDue(c.seconds, c.rate), c.frames) << c.seconds << " s at " << c.rate;
}
