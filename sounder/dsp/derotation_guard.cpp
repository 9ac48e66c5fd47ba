/*
 * Detects and undoes a derotation that keeps hiding a stronger preamble. Before each block's
 * derotation, KeepUnrotated copies the samples the next search will read, if the step is large.
 * Before the next search, UndoHidingDerotation compares the correlation peak on the derotated
 * history with the peak on that copy joined to the newest untouched samples. The copy is written
 * back only after HIDDEN_BLOCKS blocks in a row show a clearly stronger peak at a steady,
 * different lag.
 */
#include "sounder/dsp/derotation_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "sounder/dsp/frame_search.h"

void InitDerotationGuard(DerotationGuard& guard) { guard = DerotationGuard{}; }

void KeepUnrotated(DerotationGuard& guard, const Complex* basebandSignal, double stepHz)
{
    // A block with a small step also ends any streak, so the hidden blocks must follow one another
    // with large steps.
    guard.kept = std::fabs(stepHz) >= HIDING_STEP_HZ;
    if (!guard.kept) {
        guard.hiddenBlocks = 0;
        return;
    }
    std::copy(basebandSignal + HALF_FRAME_SAMPLES, basebandSignal + 3 * HALF_FRAME_SAMPLES, guard.unrotated);
}

bool UndoHidingDerotation(DerotationGuard& guard, Complex* basebandSignal, const double* preambleReferenceRe)
{
    if (!guard.kept)
        return false;
    int foundLag = 0, unrotatedLag = 0;
    const double found = PeakCorrelationPower(basebandSignal, preambleReferenceRe, foundLag);
    // The search reads samples 0..669: the kept ones, and the newest block's
    // first 158, which no derotation has reached.
    Complex history[BASEBAND_LENGTH];
    std::copy(std::begin(guard.unrotated), std::end(guard.unrotated), history);
    std::copy(basebandSignal + 2 * HALF_FRAME_SAMPLES, basebandSignal + BASEBAND_LENGTH,
              history + 2 * HALF_FRAME_SAMPLES);
    const double unrotated = PeakCorrelationPower(history, preambleReferenceRe, unrotatedLag);
    const bool hidden = unrotated > HIDDEN_PEAK_RATIO * found && std::abs(unrotatedLag - foundLag) > HIDDEN_LAG_SLACK;
    if (!hidden) {
        guard.hiddenBlocks = 0;
        return false;
    }
    // The streak grows only while the stronger peak stays within HIDDEN_LAG_SLACK of its previous
    // lag; a jump restarts it at 1.
    const bool sameLag = guard.hiddenBlocks > 0 && std::abs(unrotatedLag - guard.hiddenLag) <= HIDDEN_LAG_SLACK;
    guard.hiddenBlocks = sameLag ? guard.hiddenBlocks + 1 : 1;
    guard.hiddenLag = unrotatedLag;
    if (guard.hiddenBlocks < HIDDEN_BLOCKS)
        return false;
    std::copy(std::begin(guard.unrotated), std::end(guard.unrotated), basebandSignal);
    guard.hiddenBlocks = 0;
    ++guard.undone;
    return true;
}
