#include "channel/channel_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/pi.h"
#include "common/utc_time.h"

namespace {

// Taps of margin either side of the first frame's span: the receiver moves
// its span a tap at a time after the paths, and a clock offset slides it.
constexpr int MARGIN_TAPS = 8;
// Frames read at a time; the noise mask is taken over them.
constexpr std::int64_t BLOCK_FRAMES = 128;
// A tap is kept where its mean power over the block stands this far above
// the noise floor (6 dB), and its neighbours with it.
constexpr double MASK_THRESHOLD = 4.0;
// The Wiener division's floor, relative to the pulse spectrum's peak power:
// bins where the pulse (and so the beacon) holds less are let go.
constexpr double WIENER_FLOOR = 1e-3;
// Response samples under this share of the peak's power are left out of the sum.
constexpr double RESPONSE_FLOOR = 1e-6;

double Wrap(double x, double period) { return x - period * std::floor(x / period + 0.5); }

// The pulse's inverse per bin j = −n/2..n/2−1 of the span's spectrum.
void MakeWiener(ChannelPlayback& p)
{
    const ChannelRecordSettings& s = p.reader.settings;
    const int n = s.tapCount;
    std::vector<double> re(n), im(n);
    double peak = 0.0;
    for (int j = 0; j < n; ++j) {
        const int bin = j - n / 2;
        for (int k = 0; k < n; ++k) {
            const double angle = -2 * PI * bin * (k - s.pulseCentre) / n;
            re[j] += s.systemPulse[k] * std::cos(angle);
            im[j] += s.systemPulse[k] * std::sin(angle);
        }
        peak = std::max(peak, re[j] * re[j] + im[j] * im[j]);
    }
    p.wienerRe.resize(n);
    p.wienerIm.resize(n);
    for (int j = 0; j < n; ++j) {
        const double power = re[j] * re[j] + im[j] * im[j];
        p.wienerRe[j] = re[j] / (power + WIENER_FLOOR * peak);
        p.wienerIm[j] = -im[j] / (power + WIENER_FLOOR * peak);
    }
}

// Reads the next block of frames (from the start again when looping) and
// its noise mask; false at the end (p.ended) or on a read failure (p.error).
bool ReadBlock(ChannelPlayback& p)
{
    if (p.nextFrame >= p.reader.frames) {
        if (!p.options.loop) {
            p.ended = true;
            return false;
        }
        p.nextFrame = p.startFrame;
        p.loopSeconds +=
            p.reader.utcSeconds.back() - p.reader.utcSeconds[p.startFrame] + p.reader.settings.framePeriodS;
    }
    const std::int64_t count = std::min(BLOCK_FRAMES, p.reader.frames - p.nextFrame);
    if (!ReadChannelFrames(p.reader, p.nextFrame, count, p.block, p.error))
        return false;
    p.nextFrame += count;
    p.blockNext = 0;
    const int n = p.reader.settings.tapCount;
    std::vector<double> power(n, 0.0);
    double noise = 0.0;
    for (const ChannelFrame& f : p.block) {
        for (int k = 0; k < n; ++k)
            power[k] += Power(f.taps[k]);
        noise += f.noisePower;
    }
    p.mask.assign(n, false);
    for (int k = 0; k < n; ++k)
        if (power[k] > MASK_THRESHOLD * noise)
            for (int d = -1; d <= 1; ++d)
                p.mask[(k + d + n) % n] = true;
    return true;
}

// Frame `f`'s response on the sample grid, its carrier turn taken off.
void MakeReady(ChannelPlayback& p, const ChannelFrame& f, PlaybackFrame& out)
{
    const ChannelRecordSettings& s = p.reader.settings;
    const int n = s.tapCount;
    out.seconds = f.utcSeconds + p.loopSeconds - p.reader.utcSeconds[p.startFrame];
    if (p.framesPlayed > 0)
        p.runningPhase += PI * (p.lastReferenceHz + f.referenceHz) * (out.seconds - p.lastSeconds);
    p.lastReferenceHz = f.referenceHz;
    p.lastSeconds = out.seconds;
    out.phase = p.runningPhase;
    ++p.framesPlayed;
    // The span's spectrum over the pulse's: the channel alone, per bin.
    std::vector<double> gRe(n, 0.0), gIm(n, 0.0);
    for (int j = 0; j < n; ++j) {
        double hRe = 0.0, hIm = 0.0;
        for (int k = 0; k < n; ++k) {
            if (!p.mask[k])
                continue;
            const double c = p.dftCos[j * n + k], sn = p.dftSin[j * n + k];
            hRe += f.taps[k].re * c - f.taps[k].im * sn;
            hIm += f.taps[k].re * sn + f.taps[k].im * c;
        }
        gRe[j] = (hRe * p.wienerRe[j] - hIm * p.wienerIm[j]) / n;
        gIm[j] = (hRe * p.wienerIm[j] + hIm * p.wienerRe[j]) / n;
    }
    // The carrier's turn off: what is left changes as slowly as the fading.
    const double c = std::cos(out.phase), sn = std::sin(out.phase);
    for (int j = 0; j < n; ++j) {
        const double re = gRe[j] * c + gIm[j] * sn;
        gIm[j] = gIm[j] * c - gRe[j] * sn;
        gRe[j] = re;
    }
    // Its delays against the grid's: the span moves with the receiver's.
    const double periodMs = s.framePeriodS * 1e3;
    const double offsetMs = Wrap(f.firstTapMs - p.gridOriginMs, periodMs);
    const double spacingMs = s.tapSpacingS * 1e3;
    const double gridScale = 1.0 / (s.tapSpacingS * p.sampleRate);
    out.re.assign(p.gridLength, 0.0);
    out.im.assign(p.gridLength, 0.0);
    double peak = 0.0;
    std::vector<double> value(2 * p.gridLength, 0.0);
    for (int m = 0; m < p.gridLength; ++m) {
        const double tap = (m * 1e3 / p.sampleRate - offsetMs) / spacingMs;  // in taps from the frame's first
        if (tap < 0 || tap >= n)
            continue;
        // Σ_j g_j e^{2πi·bin_j·tap/n}, the turn stepped from bin to bin.
        double re = 0.0, im = 0.0;
        const double step = 2 * PI * tap / n;
        const double stepRe = std::cos(step), stepIm = std::sin(step);
        double turnRe = std::cos(step * (-n / 2)), turnIm = std::sin(step * (-n / 2));
        for (int j = 0; j < n; ++j) {
            re += gRe[j] * turnRe - gIm[j] * turnIm;
            im += gRe[j] * turnIm + gIm[j] * turnRe;
            const double nextRe = turnRe * stepRe - turnIm * stepIm;
            turnIm = turnRe * stepIm + turnIm * stepRe;
            turnRe = nextRe;
        }
        // To the carrier (the analytic signal passes through the channel
        // there), and per sample of the grid: a path of gain a sums to a
        // over the grid's samples, not over the taps'.
        const double carrier = 2 * PI * s.carrierHz * m / p.sampleRate;
        const double c = std::cos(carrier) * gridScale, sn = std::sin(carrier) * gridScale;
        value[2 * m] = re * c - im * sn;
        value[2 * m + 1] = re * sn + im * c;
        peak = std::max(peak, value[2 * m] * value[2 * m] + value[2 * m + 1] * value[2 * m + 1]);
    }
    out.first = p.gridLength;
    out.last = 0;
    for (int m = 0; m < p.gridLength; ++m) {
        if (value[2 * m] * value[2 * m] + value[2 * m + 1] * value[2 * m + 1] <= RESPONSE_FLOOR * peak)
            continue;
        out.re[p.gridLength - 1 - m] = value[2 * m];
        out.im[p.gridLength - 1 - m] = value[2 * m + 1];
        out.first = std::min(out.first, p.gridLength - 1 - m);
        out.last = std::max(out.last, p.gridLength - m);
    }
    if (out.first >= out.last)
        out.first = out.last = 0;
}

// The next frame made ready into `out`; false at the end or on a failure.
bool NextFrame(ChannelPlayback& p, PlaybackFrame& out)
{
    if (p.blockNext >= p.block.size() && !ReadBlock(p))
        return false;
    MakeReady(p, p.block[p.blockNext++], out);
    return true;
}

}  // namespace

bool InitChannelPlayback(ChannelPlayback& p, const PlaybackOptions& options, double sampleRate, std::string& error)
{
    FreeChannelPlayback(p);
    p.options = options;
    p.sampleRate = sampleRate;
    if (!OpenChannelRecordReader(p.reader, options.path, error))
        return false;
    const ChannelRecordSettings& s = p.reader.settings;
    const std::vector<double>& utc = p.reader.utcSeconds;
    const double top = s.carrierHz + 0.5 / s.tapSpacingS;
    if (p.reader.frames < 2) {
        error = options.path + " holds " + std::to_string(p.reader.frames) + " frames: playback needs two or more";
    } else if (sampleRate < 2 * top) {
        error = "the channel of " + options.path + " reaches " + std::to_string(std::lround(top)) +
                " Hz: the input's rate of " + std::to_string(std::lround(sampleRate)) + " Hz cannot carry it";
    } else if (options.startGiven && (options.startUtcSeconds < utc.front() - s.framePeriodS ||
                                      options.startUtcSeconds > utc.back() - s.framePeriodS)) {
        error = "--start " + FormatUtcIso(std::llround(options.startUtcSeconds * 1e3)) + " lies outside " +
                options.path + ", which runs from " + FormatUtcIso(std::llround(utc.front() * 1e3)) + " to " +
                FormatUtcIso(std::llround(utc.back() * 1e3));
    }
    if (!error.empty()) {
        FreeChannelPlayback(p);
        return false;
    }
    if (options.startGiven)
        p.startFrame = std::lower_bound(utc.begin(), utc.end(), options.startUtcSeconds) - utc.begin();
    p.nextFrame = p.startFrame;
    const int n = s.tapCount;
    p.dftCos.resize(static_cast<std::size_t>(n) * n);
    p.dftSin.resize(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            const double angle = -2 * PI * static_cast<double>((j - n / 2) * k % n) / n;
            p.dftCos[j * n + k] = std::cos(angle);
            p.dftSin[j * n + k] = std::sin(angle);
        }
    MakeWiener(p);
    const double spacingMs = s.tapSpacingS * 1e3;
    p.gridLength = static_cast<int>(std::ceil((n + 2 * MARGIN_TAPS) * s.tapSpacingS * sampleRate));
    if (!ReadBlock(p) || p.block.empty()) {
        error = p.error.empty() ? options.path + " holds no frame from the start" : p.error;
        FreeChannelPlayback(p);
        return false;
    }
    // The delays' origin from the first tracking frame: before it the
    // receiver's span may lie anywhere.
    const auto tracking = std::find_if(p.block.begin(), p.block.end(),
                                       [](const ChannelFrame& f) { return f.state == ChannelFrameState::Tracking; });
    p.gridOriginMs = (tracking != p.block.end() ? *tracking : p.block.front()).firstTapMs - MARGIN_TAPS * spacingMs;
    if (!NextFrame(p, p.a) || !NextFrame(p, p.b)) {
        error = p.error.empty() ? options.path + " holds a single frame from the start: playback needs two" : p.error;
        FreeChannelPlayback(p);
        return false;
    }
    InitAnalyticSignal(p.analytic, sampleRate);
    p.latency = p.analytic.halfLength;
    p.historyRe.assign(p.gridLength - 1, 0.0);
    p.historyIm.assign(p.gridLength - 1, 0.0);
    return true;
}

double PlaybackSeconds(const ChannelPlayback& p)
{
    const std::vector<double>& utc = p.reader.utcSeconds;
    return utc.back() - utc[p.startFrame] + p.reader.settings.framePeriodS;
}

namespace {

double Median(std::vector<double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t h = values.size() / 2;
    return values.size() % 2 ? values[h] : 0.5 * (values[h - 1] + values[h]);
}

}  // namespace

bool RecordedReadings(ChannelPlayback& p, double seconds, double& snrDb, double& spreadHz, std::string& error)
{
    const std::vector<double>& utc = p.reader.utcSeconds;
    std::vector<double> snr, spread;
    std::vector<ChannelFrame> frames;
    for (std::int64_t f = p.startFrame; f < p.reader.frames && utc[f] - utc[p.startFrame] < seconds;) {
        const std::int64_t count = std::min<std::int64_t>(1024, p.reader.frames - f);
        if (!ReadChannelFrames(p.reader, f, count, frames, error))
            return false;
        for (const ChannelFrame& frame : frames) {
            if (frame.state != ChannelFrameState::Tracking || frame.utcSeconds - utc[p.startFrame] >= seconds)
                continue;
            if (std::isfinite(frame.snrDb))
                snr.push_back(frame.snrDb);
            if (std::isfinite(frame.dopplerSpreadHz))
                spread.push_back(frame.dopplerSpreadHz);
        }
        f += count;
    }
    snrDb = Median(snr);
    spreadHz = Median(spread);
    return true;
}

namespace {

// Recorded spreads beyond this are warned of: a Gaussian Doppler spectrum of
// 2σ = 3 Hz reaches 3σ at the frames' Nyquist limit, ±4.7 Hz at 9600 Hz.
constexpr double MAX_PLAYED_SPREAD_HZ = 3.0;

std::string OneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

bool PreparePlayback(const PlaybackOptions& options, double sampleRate, std::int64_t inputSamples, bool snrGiven,
                     double& snrDb, std::vector<std::string>& notes, std::string& error)
{
    ChannelPlayback playback;
    if (!InitChannelPlayback(playback, options, sampleRate, error))
        return false;
    const double seconds = static_cast<double>(inputSamples) / sampleRate;
    const double held = PlaybackSeconds(playback);
    double recordedSnrDb = 0.0, spreadHz = 0.0;
    bool ok = RecordedReadings(playback, seconds, recordedSnrDb, spreadHz, error);
    if (ok && !options.loop && seconds > held) {
        error = "the input lasts " + OneDecimal(seconds) + " s but " + options.path + " holds " + OneDecimal(held) +
                " s from the start (--loop repeats it)";
        ok = false;
    } else if (ok && !snrGiven && !std::isfinite(recordedSnrDb)) {
        error = options.path + " has no tracking frame with an SNR in the part played: give --snr";
        ok = false;
    }
    if (ok && !snrGiven) {
        snrDb = recordedSnrDb;
        notes.push_back("noise at the recorded SNR, " + OneDecimal(snrDb) + " dB (median of the tracking frames)");
    }
    if (ok && spreadHz > MAX_PLAYED_SPREAD_HZ)
        notes.push_back("warning: the recorded Doppler spread of " + OneDecimal(spreadHz) + " Hz is more than frames " +
                        OneDecimal(playback.reader.settings.framePeriodS * 1e3) + " ms apart can hold (up to " +
                        OneDecimal(MAX_PLAYED_SPREAD_HZ) + " Hz): the playback fades slower than the channel did");
    FreeChannelPlayback(playback);
    return ok;
}

bool ProcessChannelPlayback(ChannelPlayback& p, const double* in, double* out, std::size_t count)
{
    std::vector<Complex> analytic(count);
    ProcessAnalyticSignal(p.analytic, in, analytic.data(), count);
    const std::size_t kept = static_cast<std::size_t>(p.gridLength - 1);
    p.historyRe.resize(kept + count);
    p.historyIm.resize(kept + count);
    for (std::size_t i = 0; i < count; ++i) {
        p.historyRe[kept + i] = analytic[i].re;
        p.historyIm[kept + i] = analytic[i].im;
    }
    for (std::size_t i = 0; i < count; ++i, ++p.sample) {
        const double t = std::max(0.0, static_cast<double>(p.sample - p.latency) / p.sampleRate);
        while (!p.ended && t >= p.b.seconds) {
            p.a = std::move(p.b);
            if (!NextFrame(p, p.b)) {
                if (!p.error.empty())
                    return false;
                p.b = p.a;  // no loop: the last frame is held
            }
        }
        const double span = p.b.seconds - p.a.seconds;
        const double u = span > 0 ? std::clamp((t - p.a.seconds) / span, 0.0, 1.0) : 1.0;
        const int first = std::min(p.a.first, p.b.first), last = std::max(p.a.last, p.b.last);
        const double* xRe = p.historyRe.data() + i;
        const double* xIm = p.historyIm.data() + i;
        double aRe = 0.0, aIm = 0.0, bRe = 0.0, bIm = 0.0;
        for (int q = first; q < last; ++q) {
            aRe += p.a.re[q] * xRe[q] - p.a.im[q] * xIm[q];
            aIm += p.a.re[q] * xIm[q] + p.a.im[q] * xRe[q];
            bRe += p.b.re[q] * xRe[q] - p.b.im[q] * xIm[q];
            bIm += p.b.re[q] * xIm[q] + p.b.im[q] * xRe[q];
        }
        const double re = (1 - u) * aRe + u * bRe, im = (1 - u) * aIm + u * bIm;
        const double phase = p.a.phase + u * (p.b.phase - p.a.phase) + 2 * PI * p.options.frequencyOffsetHz * t;
        out[i] = re * std::cos(phase) - im * std::sin(phase);
    }
    std::copy(p.historyRe.end() - static_cast<std::ptrdiff_t>(kept), p.historyRe.end(), p.historyRe.begin());
    std::copy(p.historyIm.end() - static_cast<std::ptrdiff_t>(kept), p.historyIm.end(), p.historyIm.begin());
    p.historyRe.resize(kept);
    p.historyIm.resize(kept);
    return true;
}

void FreeChannelPlayback(ChannelPlayback& p)
{
    CloseChannelRecordReader(p.reader);
    p = ChannelPlayback{};
}
