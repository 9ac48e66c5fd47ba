/*
 * Runs the receiver's signal chain one frame-long block at a time: samples are gathered one by
 * one, and each full block goes through the front end to baseband, frame search and Doppler
 * derotation, channel measurement, equaliser training with optional symbol decisions, and message
 * decoding. ReceiverDsp carries all state between blocks. InitReceiverDsp must run first, and
 * ProcessBlock's stages keep a fixed order because each reads what the one before it wrote.
 */
#include "receive_pipeline.h"

#include <algorithm>

void InitReceiverDsp(ReceiverDsp& dsp, const Settings& settings)
{
    dsp.sampleRate = settings.sampleRate;
    // Carrier phase advance per input sample in radians, 2π·carrier/rate; the front end and the
    // channel measurement both start from it.
    dsp.carrierPhaseStep =
        static_cast<double>(2 * RECEIVER_PI * settings.carrierFrequency / settings.sampleRate);
    dsp.correlogramTimeScale = std::max<std::int32_t>(1, settings.correlogramTimeScale);
    // Clamped so the equaliser never gets a length beyond MAX_KALMAN_LENGTH, which sizes
    // FilterDisplaySignal's stack buffers.
    const int kalmanLength = std::clamp(settings.kalmanLength, MIN_KALMAN_LENGTH, MAX_KALMAN_LENGTH);
    InitEqualiser(dsp.equaliser, kalmanLength);
    InitFrontEnd(dsp.frontEnd, dsp.carrierPhaseStep);
    dsp.measurementState = std::make_shared<ChannelMeasurement>();
    InitChannelMeasurement(*dsp.measurementState, dsp.sampleRate, dsp.carrierPhaseStep);
    // Copies the result InitChannelMeasurement cleared, so the pipeline holds an empty measurement
    // before any block.
    dsp.measurement = dsp.measurementState->result;
}

bool CollectSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample)
{
    // The index advances before the store, so the block is full at FRAME_SAMPLES − 1, and the next
    // sample wraps to 0 and starts a new block.
    dsp.blockIndex = (dsp.blockIndex + 1) % FRAME_SAMPLES;
    dsp.sampleBlock[dsp.blockIndex] = static_cast<double>(switches.inputGain) * sample;
    return dsp.blockIndex == FRAME_SAMPLES - 1;
}

bool ProcessSample(ReceiverDsp& dsp, const OperatorSwitches& switches, double sample)
{
    if (!CollectSample(dsp, switches, sample))
        return false;
    ProcessBlock(dsp, switches);
    return true;
}

namespace {

void DecideDataSymbols(ReceiverDsp& dsp)
{
    // Data symbols follow the preamble; positions count baseband samples, two per symbol, hence
    // 2·PREAMBLE_LENGTH and the step of 2.
    int p = dsp.framePos + 2 * PREAMBLE_LENGTH;
    for (int symbolIndex = 1; symbolIndex <= FRAME_DATA_SYMBOLS; ++symbolIndex) {
        const SymbolDecision d = DecideSymbol(dsp.equaliser, p, dsp.basebandSignal, symbolIndex);
        dsp.equaliserOutputs[symbolIndex] = d.output;
        dsp.bitDecisions[symbolIndex] = d.bit;
        p += 2;
    }
}

// The block through the feed-forward weights as the last training or decision
// left them. Each output sums its taps in order of i; the loops run over i
// outside and the outputs inside, so that neighbouring outputs' sums run side
// by side in vector lanes (the same additions in the same order per output).
__attribute__((target_clones("avx2", "default")))
void FilterDisplaySignal(const Complex* __restrict signal, const Complex* __restrict w, int taps,
                         Complex* __restrict out)
{
    constexpr int N = 2 * HALF_FRAME_SAMPLES;
    double xRe[N + MAX_KALMAN_LENGTH], xIm[N + MAX_KALMAN_LENGTH];
    // Each output reads taps − 1 samples past its own, so N + taps − 1 are copied; more than
    // MAX_KALMAN_LENGTH + 1 taps would overrun these buffers.
    for (int k = 0; k < N + taps - 1; ++k)
        xRe[k] = signal[k].re, xIm[k] = signal[k].im;
    double re[N], im[N];
    for (int k = 0; k < N; ++k)
        re[k] = 0.0, im[k] = 0.0;
    for (int i = 0; i < taps; ++i) {
        const double wRe = w[i].re, wIm = w[i].im;
        const double* __restrict a = xRe + i;
        const double* __restrict b = xIm + i;
        for (int k = 0; k < N; ++k) {
            re[k] += a[k] * wRe - b[k] * wIm;
            im[k] += a[k] * wIm + b[k] * wRe;
        }
    }
    for (int k = 0; k < N; ++k)
        out[k] = {re[k], im[k]};
}

void DisplayFilter(ReceiverDsp& dsp)
{
    FilterDisplaySignal(dsp.basebandSignal, dsp.equaliser.weights.data(), dsp.equaliser.taps, dsp.displaySignal);
}

}  // namespace

void FrontStages(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    // Cleared each block, so the box counts as set only when DecodeBlock decodes this block.
    dsp.messageBoxSet = false;
    ++dsp.blockCount;
    // Zeroed so that with decisions off no older block's outputs remain.
    std::fill(std::begin(dsp.equaliserOutputs), std::end(dsp.equaliserOutputs), Complex{});

    dsp.mixerShiftHz = dsp.frontEnd.shiftHz;
    BasebandFrontEnd(dsp.frontEnd, dsp.sampleBlock, dsp.basebandSignal);

    SearchFrame(dsp.search, dsp.basebandSignal, dsp.equaliser.preambleReferenceRe, dsp.correlogramTimeScale);
    dsp.framePos = dsp.search.framePos;
    dsp.peakPower = dsp.search.peakPower;
    // With no peak, the last synchronised position stays.
    if (dsp.peakPower > 0)
        dsp.syncPos = dsp.framePos;

    double step = 0.0;
    const double r = EstimateDoppler(dsp.basebandSignal, dsp.framePos, switches.dopplerBitsScale, step);
    step = 2 * step;  // −2r: per baseband sample
    DerotateFrame(dsp.doppler, dsp.basebandSignal, dsp.framePos, step);

    // The displays always show the block before's value.
    dsp.displayDopplerHz = dsp.dopplerHz;
    dsp.dopplerHz = DopplerHz(r, dsp.sampleRate);
}

void ShiftMixingFrequency(ReceiverDsp& dsp, double shiftHz)
{
    ShiftMixer(dsp.frontEnd, shiftHz, dsp.sampleRate);
    SetMixerShift(*dsp.measurementState, shiftHz);
}

void MeasureChannel(ReceiverDsp& dsp)
{
    // The newest 512 baseband samples are not yet derotated: the derotation reaches index 1022 at most.
    MeasureBlock(*dsp.measurementState, dsp.basebandSignal + 2 * HALF_FRAME_SAMPLES);
    dsp.measurement = dsp.measurementState->result;
}

void TrainAndDecide(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    Equaliser& eq = dsp.equaliser;
    // Weights and covariance restart every block, so each block's equaliser learns from its own
    // preamble alone.
    ResetWeights(eq);
    ResetCovariance(eq.kalman);
    TrainOnPreamble(eq, dsp.basebandSignal, dsp.framePos);

    if (switches.dfeEnabled == 1)
        DecideDataSymbols(dsp);

    // The display filter uses the weights as training, and decisions if on, left them.
    if (dsp.filterDisplaySignal)
        DisplayFilter(dsp);
}

void EqualiseBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    // Shifted after FrontStages' search has already used the references.
    ShiftPreambleReferences(dsp.equaliser);
    TrainAndDecide(dsp, switches);
}

void DecodeBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    // With the equaliser off no bits were decided, so nothing is decoded and messageBoxSet stays
    // false.
    if (switches.dfeEnabled == 1)
        dsp.messageBoxSet = DecodeMessage(dsp.decoder, dsp.bitDecisions, switches.dataBitAverage,
                                          switches.crcEnabled, dsp.messageBoxText);
}

void ProcessBlock(ReceiverDsp& dsp, const OperatorSwitches& switches)
{
    // FrontStages fills the baseband and frame position that the later stages read, and decoding
    // needs EqualiseBlock's bit decisions.
    FrontStages(dsp, switches);
    MeasureChannel(dsp);
    EqualiseBlock(dsp, switches);
    DecodeBlock(dsp, switches);
}
