// The capture ring against the scripted device: the order of the start-up
// steps, every failure and its message, and eight buffers circulating in
// capture order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_test_double.h"
#include "capture.h"

namespace {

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
    std::string Calls() const
    {
        std::string text;
        for (const std::string& call : device.testDouble->calls)
            text += call + ",";
        return text;
    }
};

int allocationsLeft = 0;
void* FailingCalloc(std::size_t count, std::size_t size)
{
    return allocationsLeft-- > 0 ? std::calloc(count, size) : nullptr;
}

}  // namespace

TEST(Capture, StartsInOrderAtTheSettingsRate)
{
    CaptureBench bench;
    ASSERT_TRUE(StartCapture(bench.ring, bench.device, 9600, bench.services));
    EXPECT_EQ(bench.Calls(),
              "open,prepare 1,queue 1,prepare 2,queue 2,prepare 3,queue 3,prepare 4,queue 4,"
              "prepare 5,queue 5,prepare 6,queue 6,prepare 7,queue 7,prepare 8,queue 8,start,");
    EXPECT_EQ(bench.device.format.sampleRate, 9600);
    EXPECT_EQ(bench.device.format.channels, 1);
    EXPECT_EQ(bench.device.format.bitsPerSample, 16);
    EXPECT_EQ(bench.device.direction, AudioDirection::Capture);
    EXPECT_TRUE(bench.services.shown.empty());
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
    const Case cases[] = {
        {"open", 1, AUDIO_NO_DEVICE, "No suitable device found", "open"},
        {"prepare", 5, AUDIO_SCRIPTED_FAILURE, AudioResultText(AUDIO_SCRIPTED_FAILURE), "prepare 5"},
        {"queue", 3, AUDIO_BAD_BUFFER, AudioResultText(AUDIO_BAD_BUFFER), "queue 3"},
        {"start", 1, AUDIO_DEVICE_LOST, AudioResultText(AUDIO_DEVICE_LOST), "start"},
    };
    for (const Case& c : cases) {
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
            outcomes.push_back(HandleCaptureEvent(bench.ring, bench.device, bench.services, e,
                                                  [](const unsigned char*, int) {}));
        };
        if (std::string(failure) == "handover") {
            ScriptTestDoubleFailure(bench.device, "queue", 10, AUDIO_SCRIPTED_FAILURE);  // the 2nd handover
            TestDoubleReturnOldest(bench.device);
            TestDoubleReturnOldest(bench.device);
        } else {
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
