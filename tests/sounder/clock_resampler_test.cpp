/*
 * Checks the capture resampler, which turns packed 16-bit capture buffers into a stream of doubles
 * and drops or repeats samples at a set clock offset. Each test packs samples with Bytes and feeds
 * them to ResampleCaptureBuffer or HandleFilledBuffer, collecting what comes out through a
 * callback. The output is compared with a plain one-pass resampler, so the phase and previous
 * sample that ClockResampler keeps must carry across every buffer boundary, including empty
 * buffers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "sounder/receiver/clock_resampler.h"

namespace {

// Packs the samples into a full-size capture buffer and leaves the rest zero. Byte 1 must hold the
// first sample's high byte, because the packing is little-endian: 1000 is 0x03E8, so byte 1 is
// 0x03.
std::vector<std::uint8_t> Bytes(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(CAPTURE_BUFFER_BYTES);
    PackCaptureBuffer(samples.data(), samples.size(), bytes.data());
    EXPECT_EQ(bytes[1], samples.empty() ? 0 : static_cast<std::uint16_t>(samples[0]) >> 8) << "little-endian";
    return bytes;
}

// The resampler over one continuous stream, written plainly: what the
// buffered version must give whatever the buffer boundaries.
std::vector<double> ContinuousResample(const std::vector<std::int16_t>& x, long double offset)
{
    // previous starts at 0, so the first output is silence. phase is the weight given to the
    // current input against the previous one.
    std::vector<double> out;
    double phase = 0.0, previous = 0.0;
    long i = 0;
    const long last = static_cast<long>(x.size()) - 1;
    while (i <= last) {
        // A phase past 1 means the output has overtaken an input, so one input is skipped. With an
        // offset of 0.01, about one sample in 101 is dropped.
        if (phase > 1.0) {
            phase -= 1.0;
            ++i;
            if (i > last)
                break;
        }
        // A negative phase steps back one input so it is used again. With an offset of -0.01, the
        // second output is x[0] again, at phase 0.99.
        if (phase < 0.0) {
            phase += 1.0;
            --i;
        }
        const double current = i < 0 ? 0.0 : x[static_cast<std::size_t>(i)] / 32767.0;
        out.push_back(current * phase + previous * (1 - phase));
        // The sum is taken in long double and rounded back to double at each output. The buffered
        // version must round the same way to pass the exact comparison below.
        phase = static_cast<double>(phase + offset);
        previous = current;
        ++i;
    }
    return out;
}

}  // namespace

TEST(BufferHandling, RecordedByteCountBoundsTheSamples)
{
    // 1001 recorded bytes give 500 samples because a trailing odd byte makes no sample. 4096 gives
    // no more than 2048, since the buffer itself holds only 1024 samples.
    struct Case {
        std::size_t recordedBytes;
        int calls;
    } cases[] = {{0, 0}, {1000, 500}, {2048, 1024}, {1001, 500}, {4096, 1024}, {2, 1}};
    for (const Case& c : cases) {
        ClockResampler resampler;
        InitClockResampler(resampler, 0.0L);
        const std::vector<std::uint8_t> bytes = Bytes(std::vector<std::int16_t>(1024, 1000));
        std::vector<double> got;
        EXPECT_EQ(ResampleCaptureBuffer(resampler, bytes.data(), bytes.size(), c.recordedBytes,
                                        [&](double s, int) { got.push_back(s); }),
                  c.calls)
            << c.recordedBytes;
        EXPECT_EQ(static_cast<int>(got.size()), c.calls);
    }
}

TEST(BufferHandling, WithoutOffsetTheStreamIsTheInputOneSampleLate)
{
    ClockResampler resampler;
    InitClockResampler(resampler, 0.0L);
    std::vector<std::int16_t> input(1024);
    for (int i = 0; i < 1024; ++i)
        input[i] = static_cast<std::int16_t>(i * 31 - 16000);
    input[5] = 32767;
    input[6] = -32768;
    std::vector<double> got;
    for (int buffer = 0; buffer < 2; ++buffer) {
        const std::vector<std::uint8_t> bytes = Bytes(input);
        ResampleCaptureBuffer(resampler, bytes.data(), bytes.size(), bytes.size(),
                              [&](double s, int) { got.push_back(s); });
    }
    ASSERT_EQ(got.size(), 2048u);
    // With no offset the phase stays 0, so each output is the previous input. Output 0 is the
    // starting silence, and output 1024 is the first buffer's last sample carried into the second
    // buffer.
    EXPECT_EQ(got[0], 0.0);
    for (int n = 1; n < 2048; ++n)
        ASSERT_EQ(got[n], input[(n - 1) % 1024] / 32767.0) << n;
    // input[5] is 32767, which must come out as exactly 1.0 one sample late.
    EXPECT_EQ(got[6], 1.0);
    EXPECT_EQ(resampler.resamplePhase, 0.0);
}

TEST(BufferHandling, BuffersGiveWhatOneContinuousStreamGives)
{
    const std::uint32_t seed = 99;
    // The seed is printed so that a failing run can be repeated.
    std::printf("buffer seed %u\n", seed);
    std::mt19937 random(seed);
    // Sizes 0 and 1 make empty and one-sample buffers fall between phase steps.
    const int sizes[] = {1024, 1024, 1023, 700, 1, 0, 512, 1024};
    // Offsets of both signs are tried. The 0.2 ppm case moves the phase by only about 0.04 over
    // the roughly 200,000 samples fed here.
    for (long double offset : {0.01L, -0.01L, 0.0031L, -0.0047L, 0.0000002L}) {
        SCOPED_TRACE(static_cast<double>(offset));
        std::vector<std::int16_t> stream;
        ClockResampler resampler;
        InitClockResampler(resampler, offset);
        std::vector<double> got;
        for (int buffer = 0; buffer < 300; ++buffer) {
            const int n = sizes[random() % 8];
            std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
            for (auto& s : samples)
                s = static_cast<std::int16_t>(static_cast<int>(random() % 65536) - 32768);
            stream.insert(stream.end(), samples.begin(), samples.end());
            const std::vector<std::uint8_t> bytes = Bytes(samples);
            ResampleCaptureBuffer(resampler, bytes.data(), bytes.size(), 2 * samples.size(),
                                  [&](double s, int) { got.push_back(s); });
        }
        const std::vector<double> expected = ContinuousResample(stream, offset);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], expected[k]) << k;
        // About one sample in 1/offset dropped or repeated.
        const double ratio = static_cast<double>(got.size()) / static_cast<double>(stream.size());
        // The phase gains the offset once per output, so the output count is about (1 - offset)
        // times the input count. For example, 0.01 gives about 0.99.
        EXPECT_NEAR(ratio, 1.0 - static_cast<double>(offset), 0.0005);
    }
}

TEST(BufferHandling, BlocksAreReportedWithTheInputSampleThatCompletedThem)
{
    auto dsp = std::make_unique<ReceiverDsp>();
    // An absent settings file: 9600 Hz, 1800 Hz, Kalman length 3, time scale 1.
    InitReceiverDsp(*dsp, ParseReceiverSettings({}));
    ClockResampler resampler;
    InitClockResampler(resampler, 0.0L);
    OperatorSwitches switches;
    std::vector<int> indexes;
    const std::vector<std::uint8_t> bytes = Bytes(std::vector<std::int16_t>(1024, 5));
    // At zero offset each buffer of 1024 equal samples gives 1024 outputs. The test expects one
    // block reported per buffer, always at the same input index, since each buffer adds exactly
    // 1024 outputs.
    for (int buffer = 0; buffer < 3; ++buffer)
        EXPECT_EQ(HandleFilledBuffer(resampler, *dsp, switches, bytes.data(), bytes.size(), bytes.size(),
                                     [&](int index) { indexes.push_back(index); }),
                  1024);
    // The 1023rd output sample is input 1022 of the first buffer; then every 1024.
    EXPECT_EQ(indexes, (std::vector<int>{1022, 1022, 1022}));
    EXPECT_EQ(dsp->blockCount, 3);
}
