/*
 * Provides tools for proving that two receivers end a run in bit-identical state, along with the
 * inputs to drive them. SameBits compares raw memory, and ExpectSameMeasurement and
 * ExpectSameState build on it field by field, reporting each mismatch with the caller's `where`
 * text. ReceiverSettings matches the receiver to the test channel's rate and carrier.
 * RandomRecording and BeaconThroughChannel produce repeatable inputs from a seed: one is synthetic
 * noise and bursts, the other a beacon passed through the simulated channel.
 */
#pragma once

// Test recordings for the receive chain and a bit-for-bit comparison of two
// receivers' state: for proofs that a faster way gives exactly the same block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sounder/receiver/receive_pipeline.h"
#include "test_channel.h"

namespace receiver_state {

// count is a number of elements, not bytes. Because the comparison is on bytes, two NaNs with the
// same bit pattern compare equal, while +0.0 and -0.0 do not.
template <typename T> inline bool SameBits(const T* a, const T* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(T)) == 0;
}

// The size check runs first, and && short-circuits, so memcmp only ever sees two vectors of equal
// length.
template <typename T, typename A> inline bool SameBits(const std::vector<T, A>& a, const std::vector<T, A>& b)
{
    return a.size() == b.size() && SameBits(a.data(), b.data(), a.size());
}

// Every value of a block's measurements, compared bit for bit (NaN included).
inline void ExpectSameMeasurement(const BlockMeasurement& a, const BlockMeasurement& b, const std::string& where)
{
    EXPECT_EQ(a.detected, b.detected) << where;
    EXPECT_EQ(a.state, b.state) << where;
    EXPECT_EQ(a.pathCount, b.pathCount) << where;
    // A pointer-to-member list runs over the seven scalar fields, each compared as a single
    // element.
    for (auto field : {&BlockMeasurement::timingMs, &BlockMeasurement::snrDb, &BlockMeasurement::carrierOffsetHz,
                       &BlockMeasurement::dopplerSpreadHz, &BlockMeasurement::delaySpreadMs,
                       &BlockMeasurement::delayWindowMs, &BlockMeasurement::clockOffsetPpm})
        EXPECT_TRUE(SameBits(&(a.*field), &(b.*field), 1)) << where;
    // The per-path arrays are compared over all MAX_PATHS entries, including entries past
    // pathCount.
    EXPECT_TRUE(SameBits(a.pathDelayMs, b.pathDelayMs, MAX_PATHS)) << where;
    EXPECT_TRUE(SameBits(a.pathPowerDb, b.pathPowerDb, MAX_PATHS)) << where;
}

// Every field a block's front stages and equaliser write, compared bit for
// bit (NaN included); the measurements are compared by ExpectSameMeasurement.
inline void ExpectSameState(const ReceiverDsp& a, const ReceiverDsp& b, const std::string& where)
{
    const Equaliser& ea = a.equaliser;
    const Equaliser& eb = b.equaliser;
    const KalmanState& ka = ea.kalman;
    const KalmanState& kb = eb.kalman;
    // std::size gives the element count of a fixed array, which is what SameBits expects.
    EXPECT_TRUE(SameBits(a.basebandSignal, b.basebandSignal, std::size(a.basebandSignal))) << where;
    EXPECT_TRUE(SameBits(a.displaySignal, b.displaySignal, std::size(a.displaySignal))) << where;
    EXPECT_TRUE(SameBits(a.result.equaliserOutputs, b.result.equaliserOutputs, std::size(a.result.equaliserOutputs)))
        << where;
    EXPECT_TRUE(SameBits(a.result.bitDecisions, b.result.bitDecisions, std::size(a.result.bitDecisions))) << where;
    EXPECT_TRUE(SameBits(&a.result.peakPower, &b.result.peakPower, 1)) << where;
    EXPECT_TRUE(SameBits(&a.result.dopplerHz, &b.result.dopplerHz, 1)) << where;
    EXPECT_TRUE(SameBits(&a.result.displayDopplerHz, &b.result.displayDopplerHz, 1)) << where;
    EXPECT_EQ(a.result.framePos, b.result.framePos) << where;
    EXPECT_EQ(a.blockCount, b.blockCount) << where;
    EXPECT_TRUE(
        SameBits(a.search.correlogramHistory, b.search.correlogramHistory, std::size(a.search.correlogramHistory)))
        << where;
    EXPECT_EQ(a.syncPos, b.syncPos) << where;
    EXPECT_EQ(a.result.messageBoxSet, b.result.messageBoxSet) << where;
    EXPECT_EQ(a.result.messageBoxText, b.result.messageBoxText) << where;
    EXPECT_TRUE(SameBits(a.decoder.bitAverage, b.decoder.bitAverage, std::size(a.decoder.bitAverage))) << where;
    EXPECT_TRUE(SameBits(&a.doppler.derotationPhase, &b.doppler.derotationPhase, 1)) << where;
    // The vector overload also fails if the two equalisers' regressor or weight lengths differ.
    EXPECT_TRUE(SameBits(ea.regressor, eb.regressor)) << where;
    EXPECT_TRUE(SameBits(ea.weights, eb.weights)) << where;
    EXPECT_TRUE(SameBits(ka.unitRe, kb.unitRe) && SameBits(ka.unitIm, kb.unitIm)) << where;
    EXPECT_TRUE(SameBits(ka.diagFactor, kb.diagFactor)) << where;
    EXPECT_TRUE(SameBits(ka.gainRe, kb.gainRe) && SameBits(ka.gainIm, kb.gainIm)) << where;
    EXPECT_TRUE(SameBits(&ka.gainScale, &kb.gainScale, 1)) << where;
}

inline Settings ReceiverSettings(int kalmanLength)
{
    Settings s;
    // The values come from test_channel, so the receiver runs at the same rate and carrier the
    // channel simulator uses.
    s.sampleRate = test_channel::SAMPLE_RATE;
    s.carrierFrequency = static_cast<std::int32_t>(test_channel::CARRIER);
    s.kalmanLength = kalmanLength;
    s.correlogramTimeScale = 1;
    return s;
}

// Noise of changing level, with clipped bursts and stretches of silence:
// the equaliser sees everything from nothing to overload.
inline std::vector<double> RandomRecording(std::size_t samples, std::uint32_t seed)
{
    // A fixed seed gives the same recording on every run, which both receivers in a comparison
    // need.
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> x(samples);
    double level = 0.1;
    for (std::size_t n = 0; n < samples; ++n) {
        // Every 1500 samples a new level is drawn. The uniform value in [-1, 1) maps to [0, 1),
        // giving an exponent from -4 to 0: a draw of 0 gives 10^-2 = 0.01.
        if (n % 1500 == 0)
            level = std::pow(10.0, -4.0 + 4.0 * (uniform(random) + 1.0) / 2.0);
        // Each 20000-sample cycle opens with 700 samples of silence, then 300 samples of random
        // ±1, then Gaussian noise at the current level.
        const std::size_t phase = n % 20000;
        if (phase < 700)
            x[n] = 0.0;
        else if (phase < 1000)
            x[n] = uniform(random) > 0 ? 1.0 : -1.0;
        else
            x[n] = level * gauss(random);
    }
    return x;
}

// The beacon through a two-path channel with noise, as 16-bit samples scaled to ±1.
inline std::vector<double> BeaconThroughChannel(double seconds, double snrDb, std::uint32_t seed)
{
    test_channel::ChannelSetup channel;
    channel.seconds = seconds;
    channel.snrDb = snrDb;
    channel.seed = seed;
    channel.message = "DE TEST BEACON";
    const std::vector<std::int16_t> pcm = test_channel::Receive(channel);
    std::vector<double> x(pcm.size());
    for (std::size_t n = 0; n < pcm.size(); ++n)
        x[n] = pcm[n] / 32767.0;
    return x;
}

}  // namespace receiver_state
