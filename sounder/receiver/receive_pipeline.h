#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sounder/measure/channel_measurement.h"
#include "sounder/measure/channel_snapshot.h"
#include "common/complex.h"
#include "sounder/dsp/derotation_guard.h"
#include "sounder/dsp/doppler.h"
#include "sounder/dsp/dsp_constants.h"
#include "sounder/dsp/equaliser.h"
#include "sounder/dsp/frame_search.h"
#include "sounder/dsp/front_end.h"
#include "sounder/dsp/message_decoding.h"
#include "sounder/dsp/operator_switches.h"
#include "common/settings_file.h"

// The measurement stage's own input, beside the chain's: the receiver's
// capture path hands it a copy of every sample resampled with a proper
// interpolator (see measurement_resampler.h), which this front
// end of its own mixes down as the chain's mixes its samples. Only the front
// stages touch it. A block measures from this copy once the chain's
// resampler has interpolated (a clock correction), and from the chain's own
// baseband before: without a correction the two agree but for the copy's delay.
struct MeasurementInput {
    FrontEnd frontEnd;                           // the chain's mixer and low-pass, its own history
    double block[FRAME_SAMPLES] = {};            // this block's samples of the copy × inputGain, as sampleBlock
    double previousBlock[FRAME_SAMPLES] = {};    // the block before's: the low-pass history when the copy is taken up
    Complex baseband[BASEBAND_LENGTH + 1] = {};  // BasebandFrontEnd's output; this block's at 1024..1535
    bool requested = false;                      // take the copy up at the end of the block being collected
    std::int32_t delaySamples = 0;               // the copy's delay behind the chain [input samples], even
};

// One block's results: what the displays, the report, the summary, the log
// and the publisher read once the block is through. The stages fill it; a
// block's results are copied with one assignment.
struct BlockResult {
    std::int32_t framePos = 0;        // this block's frame position, 0..511
    double peakPower = 0.0;           // correlation power at framePos
    double dopplerHz = 0.0;           // this block's measurement [Hz] (after the block)
    double mixerShiftHz = 0.0;        // the automatic frequency correction's shift of the mixer in this block [Hz]
    double displayDopplerHz = 0.0;    // what the tune and Doppler displays get this block: the previous block's
    bool messageBoxSet = false;       // this block set the station-message box text
    std::string messageBoxText;       // the text it set (valid when messageBoxSet)
    BlockMeasurement measurement;     // the measurement stage's values
    ChannelSnapshot channelSnapshot;  // the channel estimate, for a channel recording
    Complex equaliserOutputs[FRAME_DATA_SYMBOLS + 1] = {};   // 1..176 used; zero at each block start
    std::int32_t bitDecisions[FRAME_DATA_SYMBOLS + 1] = {};  // 1..176 used, kept from block to block
};

// The whole receive chain's state; one per receiver: the parameters, the
// stages' running state, and the block's results. The pipeline never draws:
// after ProcessSample returns true the caller draws the block's displays from
// `result` and the signals below, which the displays only read.
struct ReceiverDsp {
    // Parameters, fixed by InitReceiverDsp.
    std::int32_t sampleRate = 0;            // samples per second
    double carrierPhaseStep = 0.0;          // rad per input sample: 2π × carrier / rate
    std::int32_t correlogramTimeScale = 1;  // blocks per correl-o-gram column, >= 1
    bool filterDisplaySignal = true;        // false where nothing draws the blocks: displaySignal stays as it is

    // Block collection.
    double sampleBlock[FRAME_SAMPLES] = {};  // input × inputGain, this block
    std::int32_t blockIndex = 0;             // index stored last, 0..1023
    std::int64_t blockCount = 0;             // blocks processed since start

    FrontEnd frontEnd;
    Equaliser equaliser;
    DopplerState doppler;
    DerotationGuard derotationGuard;  // the front stages' own: no later stage reads it
    MessageDecoder decoder;

    Complex basebandSignal[BASEBAND_LENGTH + 1] = {};    // three blocks of 512, oldest first (+1 unused)
    Complex displaySignal[2 * HALF_FRAME_SAMPLES] = {};  // baseband through the feed-forward weights
    FrameSearch search;
    std::int32_t syncPos = 0;  // frame position of the last block with a peak above 0

    // The measurement stage: reads the block's newest baseband samples after
    // the front stages and writes only its own state. The state (about 150 kB)
    // is shared by the copies the parallel replay makes of this struct for
    // every block; one block's measurement at a time writes it, in block order.
    std::shared_ptr<ChannelMeasurement> measurementState;

    // The measurement's own input (front stages only; shared like measurementState).
    std::shared_ptr<MeasurementInput> measurementInput;
    bool ownMeasurementInput = false;      // this block measures measurementBaseband (sticky once set)
    bool measurementInputTakenUp = false;  // this block is the first to: its timing jumps by the copy's delay
    Complex measurementBaseband[HALF_FRAME_SAMPLES] = {};  // the copy's newest 512 baseband samples, when own
    std::int32_t measurementDelaySamples = 0;  // the copy's delay behind the chain [input samples], when own

    BlockResult result;  // this block's
};

// Sets the parameters and builds the tables. `settings` must have had its
// defaults applied (sample rate and carrier not 0, Kalman length 3..513).
void InitReceiverDsp(ReceiverDsp& dsp, const Settings& settings);
// Adds one sample (already resampled, full scale ≈ ±1.0), multiplied by
// switches.inputGain; when the block of 1024 is complete, runs the whole
// block (no drawing) and returns true. The first block completes after 1023
// samples (entry 0 of the first block stays 0), every later one after 1024.
bool ProcessSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample);
// ProcessSample's collection alone: true when the block's samples are complete.
bool CollectSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample);
// The same with the measurement's copy of the sample (see MeasurementInput).
bool CollectSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample, double measurementSample);
bool ProcessSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample, double measurementSample);
// The chain's samples are interpolated now (its resampler's phase has left 0):
// from the end of the block being collected on, the measurement reads its own
// copy, which runs `delaySamples` (even) input samples behind the chain's stream.
void TakeUpMeasurementInput(ReceiverDsp& dsp, std::int32_t delaySamples);
// The block steps in their order; ProcessSample calls it. A block is the
// four stages below, one after the other.
void ProcessBlock(ReceiverDsp& dsp, const OperatorSwitches& switches);

// The automatic frequency correction: from the next block on the mixer runs
// at the carrier + `shiftHz`, and the measurement stage knows it (it reports
// the received offset still). The shift's phase runs on: no phase step.
void ShiftMixingFrequency(ReceiverDsp& dsp, double shiftHz);
// Front end, frame search, Doppler estimate and derotation (which changes
// basebandSignal for the blocks after), dopplerHz, and the measurement's own
// input through its front end (measurementBaseband, once taken up). Touches
// no equaliser or measurement state: each block's call needs only the one before's.
void FrontStages(ReceiverDsp& dsp, const OperatorSwitches& switches);
// The measurement stage on the block's newest 512 baseband samples (1024..1535,
// which no derotation has reached yet and nothing after FrontStages changes),
// or on measurementBaseband once the block reads the measurement's own input
// (its timing then taken back by the copy's delay); writes measurementState
// and measurement only. Each block's call needs the
// one before's measurement state, and nothing of the equaliser, so it may run
// beside EqualiseBlock on the same block.
void MeasureChannel(ReceiverDsp& dsp);
// The equaliser's part of the block. No training on the preamble from syncPos
// comes first: the weights and covariance are reset before the training below
// and such a training's outputs would go unused, so its one lasting effect
// would be what it shifts into the feedback taps, the known preamble
// references. The block shifts those in (ShiftPreambleReferences), then
// trains on the preamble at framePos, decides the data symbols (DFE on) and
// filters the display signal. With at most 80 feedback taps (kalmanLength <= 163) the
// block therefore depends on no earlier block's equaliser state.
void EqualiseBlock(ReceiverDsp& dsp, const OperatorSwitches& switches);
// EqualiseBlock after the feedback taps are set: weights and covariance
// reset, training, decisions, display filter.
void TrainAndDecide(ReceiverDsp& dsp, const OperatorSwitches& switches);
// Message decoding from the block's bit decisions (DFE on).
void DecodeBlock(ReceiverDsp& dsp, const OperatorSwitches& switches);
