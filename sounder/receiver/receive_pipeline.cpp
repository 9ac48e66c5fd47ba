#include "sounder/receiver/receive_pipeline.h"

#include <algorithm>
#include <cmath>

#include "sounder/dsp/display_filter.h"
#include "common/pi.h"

namespace {

// What the run measures (our beacon, a STANAG 4285 transmission, or whichever
// the probes say) is the operator's choice, not running state: a chain started
// afresh at a gap or a capture restart measures as before. A detected verdict
// is running state and is found again.
void KeepSourceMode(ChannelMeasurement& fresh, const ChannelMeasurement& before)
{
    SetSourceDetection(fresh, before.detectSource);
    if (!before.detectSource)
        SetForeignSource(fresh, before.foreign);
}

}  // namespace

void InitReceiverDsp(ReceiverDsp& dsp, const Settings& settings)
{
    dsp.sampleRate = settings.sampleRate;
    dsp.carrierPhaseStep = static_cast<double>(2 * PI_EXTENDED * settings.carrierFrequency / settings.sampleRate);
    dsp.correlogramTimeScale = std::max<std::int32_t>(1, settings.correlogramTimeScale);
    const int kalmanLength = std::clamp(settings.kalmanLength, MIN_KALMAN_LENGTH, MAX_KALMAN_LENGTH);
    InitEqualiser(dsp.equaliser, kalmanLength);
    InitFrontEnd(dsp.frontEnd, dsp.carrierPhaseStep);
    InitDerotationGuard(dsp.derotationGuard);
    const std::shared_ptr<ChannelMeasurement> before = dsp.measurementState;
    dsp.measurementState = std::make_shared<ChannelMeasurement>();
    InitChannelMeasurement(*dsp.measurementState, dsp.sampleRate, dsp.carrierPhaseStep);
    if (before)
        KeepSourceMode(*dsp.measurementState, *before);
    dsp.result.measurement = dsp.measurementState->result;
    dsp.measurementInput = std::make_shared<MeasurementInput>();
    InitFrontEnd(dsp.measurementInput->frontEnd, dsp.carrierPhaseStep);
}

bool CollectSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample)
{
    dsp.blockIndex = (dsp.blockIndex + 1) % FRAME_SAMPLES;
    dsp.sampleBlock[dsp.blockIndex] = static_cast<double>(switches.inputGain) * sample;
    return dsp.blockIndex == FRAME_SAMPLES - 1;
}

bool CollectSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample, double measurementSample)
{
    const bool complete = CollectSample(dsp, switches, sample);
    dsp.measurementInput->block[dsp.blockIndex] = static_cast<double>(switches.inputGain) * measurementSample;
    return complete;
}

bool ProcessSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample)
{
    if (!CollectSample(dsp, switches, sample))
        return false;
    ProcessBlock(dsp, switches);
    return true;
}

bool ProcessSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample, double measurementSample)
{
    if (!CollectSample(dsp, switches, sample, measurementSample))
        return false;
    ProcessBlock(dsp, switches);
    return true;
}

void TakeUpMeasurementInput(ReceiverDsp& dsp, std::int32_t delaySamples)
{
    MeasurementInput& input = *dsp.measurementInput;
    if (input.requested)
        return;
    input.requested = true;
    input.delaySamples = delaySamples;
}

namespace {

void DecideDataSymbols(ReceiverDsp& dsp)
{
    int p = dsp.result.framePos + 2 * PREAMBLE_LENGTH;
    for (int symbolIndex = 1; symbolIndex <= FRAME_DATA_SYMBOLS; ++symbolIndex) {
        const SymbolDecision d = DecideSymbol(dsp.equaliser, p, dsp.basebandSignal, symbolIndex);
        dsp.result.equaliserOutputs[symbolIndex] = d.output;
        dsp.result.bitDecisions[symbolIndex] = d.bit;
        p += 2;
    }
}

// Through the feed-forward weights as the last training or decision left them.
void DisplayFilter(ReceiverDsp& dsp)
{
    FilterDisplaySignal(dsp.basebandSignal, dsp.equaliser.weights.data(), dsp.equaliser.taps, dsp.displaySignal);
}

// The measurement's own input through its front end, once it has been taken
// up; until then only its block is kept, for the low-pass history at the
// take-up. (Its baseband needs no derotation: the measurement reads the
// newest block only, which the chain's derotation has not reached either.)
void MeasurementFrontEnd(ReceiverDsp& dsp)
{
    MeasurementInput& input = *dsp.measurementInput;
    dsp.measurementInputTakenUp = false;
    if (!dsp.ownMeasurementInput) {
        if (!input.requested) {
            std::copy(std::begin(input.block), std::end(input.block), input.previousBlock);
            return;
        }
        BasebandFrontEnd(input.frontEnd, input.previousBlock, input.baseband);
        dsp.ownMeasurementInput = true;
        dsp.measurementInputTakenUp = true;
        dsp.measurementDelaySamples = input.delaySamples;
    }
    BasebandFrontEnd(input.frontEnd, input.block, input.baseband);
    std::copy(input.baseband + 2 * HALF_FRAME_SAMPLES, input.baseband + BASEBAND_LENGTH, dsp.measurementBaseband);
}

// A path `ms` into the copy's frame arrived `delaySamples` earlier in the chain's, within 0..frame.
double EarlierInTheFrame(double ms, std::int32_t delaySamples, std::int32_t sampleRate)
{
    const double frameMs = FRAME_SAMPLES * 1000.0 / sampleRate;
    const double earlier = ms - delaySamples * 1000.0 / sampleRate;
    return earlier < 0 ? earlier + frameMs : earlier;
}

}  // namespace

void FrontStages(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    dsp.result.messageBoxSet = false;
    ++dsp.blockCount;
    std::fill(std::begin(dsp.result.equaliserOutputs), std::end(dsp.result.equaliserOutputs), Complex{});

    dsp.result.mixerShiftHz = dsp.frontEnd.shiftHz;
    BasebandFrontEnd(dsp.frontEnd, dsp.sampleBlock, dsp.basebandSignal);

    UndoHidingDerotation(dsp.derotationGuard, dsp.basebandSignal, dsp.equaliser.preambleReferenceRe);
    SearchFrame(dsp.search, dsp.basebandSignal, dsp.equaliser.preambleReferenceRe, dsp.correlogramTimeScale);
    dsp.result.framePos = dsp.search.framePos;
    dsp.result.peakPower = dsp.search.peakPower;
    if (dsp.result.peakPower > 0)
        dsp.syncPos = dsp.result.framePos;

    double step = 0.0;
    const double r = EstimateDoppler(dsp.basebandSignal, dsp.result.framePos, switches.dopplerBitsScale, step);
    step = 2 * step;  // −2r: per baseband sample
    KeepUnrotated(dsp.derotationGuard, dsp.basebandSignal, DopplerHz(r, dsp.sampleRate));
    DerotateFrame(dsp.doppler, dsp.basebandSignal, dsp.result.framePos, step);

    // The displays always show the block before's value.
    dsp.result.displayDopplerHz = dsp.result.dopplerHz;
    dsp.result.dopplerHz = DopplerHz(r, dsp.sampleRate);

    MeasurementFrontEnd(dsp);
}

void ShiftMixingFrequency(ReceiverDsp& dsp, double shiftHz)
{
    ShiftMixer(dsp.frontEnd, shiftHz, dsp.sampleRate);
    // The measurement's own copy (under a clock correction) is mixed alike.
    ShiftMixer(dsp.measurementInput->frontEnd, shiftHz, dsp.sampleRate);
    SetMixerShift(*dsp.measurementState, shiftHz);
}

void MeasureChannel(ReceiverDsp& dsp)
{
    if (!dsp.ownMeasurementInput) {
        // The newest 512 baseband samples are not yet derotated: the derotation reaches index 1022 at most.
        MeasureBlock(*dsp.measurementState, dsp.basebandSignal + 2 * HALF_FRAME_SAMPLES);
        dsp.result.measurement = dsp.measurementState->result;
        TakeChannelSnapshot(*dsp.measurementState, dsp.result.channelSnapshot);
        return;
    }
    // The paths' arrivals in the copy lie the delay later than before it was
    // taken up: the clock offset's straight line starts again.
    if (dsp.measurementInputTakenUp)
        RestartClockEstimate(*dsp.measurementState);
    MeasureBlock(*dsp.measurementState, dsp.measurementBaseband);
    dsp.result.measurement = dsp.measurementState->result;
    if (std::isfinite(dsp.result.measurement.timingMs))
        dsp.result.measurement.timingMs =
            EarlierInTheFrame(dsp.result.measurement.timingMs, dsp.measurementDelaySamples, dsp.sampleRate);
    TakeChannelSnapshot(*dsp.measurementState, dsp.result.channelSnapshot);
    ChannelSnapshot& snapshot = dsp.result.channelSnapshot;
    snapshot.firstTapMs = EarlierInTheFrame(snapshot.firstTapMs, dsp.measurementDelaySamples, dsp.sampleRate);
    snapshot.preambleBeforeEndSamples += dsp.measurementDelaySamples;
}

void TrainAndDecide(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    Equaliser& eq = dsp.equaliser;
    ResetWeights(eq);
    ResetCovariance(eq.kalman);
    TrainOnPreamble(eq, dsp.basebandSignal, dsp.result.framePos);

    if (switches.dfeEnabled == 1)
        DecideDataSymbols(dsp);

    if (dsp.filterDisplaySignal)
        DisplayFilter(dsp);
}

void EqualiseBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    ShiftPreambleReferences(dsp.equaliser);
    TrainAndDecide(dsp, switches);
}

void DecodeBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    // A foreign transmission's data is not a station message.
    if (switches.dfeEnabled == 1 && !dsp.result.measurement.foreign)
        dsp.result.messageBoxSet = DecodeMessage(dsp.decoder, dsp.result.bitDecisions, switches.dataBitAverage,
                                                 switches.crcEnabled, dsp.result.messageBoxText);
}

void ProcessBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    FrontStages(dsp, switches);
    MeasureChannel(dsp);
    EqualiseBlock(dsp, switches);
    DecodeBlock(dsp, switches);
}
