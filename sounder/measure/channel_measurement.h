#pragma once

// The channel's measurements from the preamble, block by block: where the
// beacon lies and how its paths are placed (the span), then what each block
// tells (channel_windows.h).

#include <cstdint>

#include "sounder/measure/channel_state.h"

void InitChannelMeasurement(ChannelMeasurement& m, std::int32_t sampleRate, double carrierPhaseStep);
// After ProcessBlock: `newestBaseband` is the block's 512 new baseband samples
// (the pipeline's history from 1024, not yet derotated). Fills m.result.
void MeasureBlock(ChannelMeasurement& m, const Complex* newestBaseband);
// The receiver's mixer runs `shiftHz` above the carrier from the next block on.
void SetMixerShift(ChannelMeasurement& m, double shiftHz);
// MeasureBlock's first step: the newest block's shift joins the history's.
void RecordMixerShift(ChannelMeasurement& m);
// The receiver's clock correction changed: the clock estimate's straight
// line starts again from the next block (the timing before it ran at another
// rate); the timing track itself goes on.
void RestartClockEstimate(ChannelMeasurement& m);
// The radio moved to another frequency: the paths, the carrier offset and
// the Doppler spread belong to the old channel and start afresh (the beacon
// is found and placed again, the windows fill again); the sound card's clock
// estimate goes on, since it does not depend on the band.
void RestartChannelMeasurement(ChannelMeasurement& m);
// From the next block on, the frame is measured as a STANAG 4285
// transmission's (`foreign`: the probes' gains join the Doppler spread) or as
// our beacon's. The windows keep what they hold.
void SetForeignSource(ChannelMeasurement& m, bool foreign);
// From the next block on, whether the frame is our beacon's or a STANAG 4285
// transmission's is told from its probes (source_judge.h), and it is
// measured as it is: our beacon until they say otherwise.
void SetSourceDetection(ChannelMeasurement& m, bool detect);
