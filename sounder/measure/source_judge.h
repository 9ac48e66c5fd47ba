#pragma once

// Whether the frames found by their preamble are our beacon's or a STANAG
// 4285 transmission's, told from the probes' fits (ProbeGains). A
// transmission sends its known probe symbols, which the fits model to within
// the noise and the data's pulse tails. Our beacon sends its message there,
// the same scrambler turned over by each 1 bit: each probe's 16 symbols span
// all of one character and seven bits of the next, and every character from
// a space up has a 1 bit among them, so at least two symbols of each probe
// are turned and the fit leaves about 7/9 of what it models unexplained
// beyond the noise (docs/method.md). The noise is taken off the
// residual, as the preamble's fit estimates it; that estimate is 15 to 20 %
// off in the probes' samples, which matters only where the noise is as
// strong as the signal: frames under 6 dB are not judged.

#include "sounder/measure/probe_gains.h"

// Frames (1.7 s at 9.4 a second) whose probes are judged together.
inline constexpr int SOURCE_JUDGE_FRAMES = 16;
// The residual beyond the noise over what the fits model: under this a
// STANAG 4285 transmission, over the other our beacon; between, as before.
inline constexpr double STANAG4285_MISMATCH = 0.2;
inline constexpr double BEACON_MISMATCH = 0.4;
// The SNR [dB in 3 kHz] under which a frame is not judged.
inline constexpr double SOURCE_JUDGE_SNR_DB = 6.0;

enum class SourceVerdict { Unsure, Beacon, Stanag4285 };

struct SourceJudge {
    double excess[SOURCE_JUDGE_FRAMES] = {};    // each frame's residual less its noise
    double modelled[SOURCE_JUDGE_FRAMES] = {};  // each frame's modelled power
    int next = 0;                               // where the next frame goes
    int frames = 0;                             // frames held, up to SOURCE_JUDGE_FRAMES
};

// `gains`, one frame's probes (not valid: nothing learnt), with `noise` the
// noise power of one baseband sample and `snrDb` the frame's SNR; the verdict
// over the last frames judged.
SourceVerdict JudgeSource(SourceJudge& judge, const ProbeGains& gains, double noise, double snrDb);
