// Feeds arbitrary bytes as a recording through the WAV input and the whole
// capture path (resampler and receive pipeline): nothing may crash, hang or
// give a NaN.
//
// Building the receiver's tables takes far longer than the few blocks an
// input runs for, and does not depend on the input; so they are built once,
// and every input starts from a copy of that fresh receiver.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "sounder/receiver/clock_resampler.h"
#include "platform/wav_input.h"
#include "fuzz_scratch_file.h"

namespace {

// A receiver as InitReceiverDsp leaves it (an absent settings file: 9600 Hz,
// 1800 Hz, Kalman length 3, time scale 1).
const ReceiverDsp& FreshReceiver()
{
    static const std::unique_ptr<const ReceiverDsp> fresh = [] {
        auto dsp = std::make_unique<ReceiverDsp>();
        InitReceiverDsp(*dsp, ParseReceiverSettings({}));
        return dsp;
    }();
    return *fresh;
}

// `dsp` made equal to a fresh receiver, with a measurement state of its own.
void StartFresh(ReceiverDsp& dsp)
{
    const ReceiverDsp& fresh = FreshReceiver();
    std::shared_ptr<ChannelMeasurement> measurement = std::move(dsp.measurementState);
    dsp = fresh;
    if (!measurement)
        measurement = std::make_shared<ChannelMeasurement>();
    *measurement = *fresh.measurementState;
    dsp.measurementState = std::move(measurement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = FuzzScratchFile("fuzz_wav", ".wav");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    WavInput input;
    std::string error;
    if (!OpenWavInput(input, path, 9600, error)) {
        if (error.empty() || error.find(path) == std::string::npos)
            std::abort();  // every failure names the file
        return 0;
    }
    static const std::unique_ptr<ReceiverDsp> dsp = std::make_unique<ReceiverDsp>();
    StartFresh(*dsp);
    ClockResampler resampler;
    InitClockResampler(resampler, 0.0001L);
    OperatorSwitches switches;
    switches.dfeEnabled = 1;
    std::int16_t samples[CAPTURE_BUFFER_SAMPLES];
    std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
    // Bounded: a header may claim far more frames than the input holds, and a
    // low rate makes many blocks of a short input. 16 blocks (1.7 s) take the
    // receiver past its 10-block thresholds (a lost anchor, the shortest fit
    // window); later blocks run the same code again, at 4x the time.
    for (int buffer = 0; buffer < 16; ++buffer) {
        const std::size_t n = ReadWavInput(input, samples, CAPTURE_BUFFER_SAMPLES);
        if (n == 0)
            break;
        const std::size_t recorded = PackCaptureBuffer(samples, n, bytes);
        HandleFilledBuffer(resampler, *dsp, switches, bytes, sizeof bytes, recorded, [&](int) {
            if (std::isnan(dsp->result.dopplerHz) || std::isnan(dsp->result.peakPower))
                std::abort();
        });
    }
    CloseWavInput(input);
    return 0;
}
