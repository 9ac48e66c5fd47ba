#include "channel/radio_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "channel/analytic_signal.h"
#include "common/number_text.h"
#include "common/pi.h"

namespace {

using Cx = std::complex<double>;

// A 2.4 kHz filter is a common SSB width; 2.7 kHz the wide one; 1.8 kHz a
// narrow one that cuts the beacon on both sides.
const std::vector<RadioFilterShape> SHAPES = {
    {"ssb-2.4k-fir", 300.0, 2700.0, RadioFilterKind::Fir}, {"ssb-2.7k-fir", 300.0, 3000.0, RadioFilterKind::Fir},
    {"ssb-2.4k-iir", 300.0, 2700.0, RadioFilterKind::Iir}, {"ssb-2.7k-iir", 300.0, 3000.0, RadioFilterKind::Iir},
    {"ssb-1.8k-iir", 900.0, 2700.0, RadioFilterKind::Iir},
};

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(PI * x) / (PI * x); }

// Kaiser-windowed sinc band-pass: the ideal band-pass (a difference of two
// low-passes) under a Kaiser window whose beta and length give 60 dB of
// stop band FIR_TRANSITION_HZ beyond each edge (Kaiser's formulas); each
// edge sits at the response's -6 dB point.
void DesignFir(RadioFilter& filter)
{
    const double beta = 0.1102 * (FIR_STOPBAND_DB - 8.7);
    const double width = 2.0 * PI * FIR_TRANSITION_HZ / filter.sampleRate;
    int taps = static_cast<int>(std::ceil((FIR_STOPBAND_DB - 8.0) / (2.285 * width))) + 1;
    taps |= 1;  // odd: a whole-sample group delay
    const double f1 = filter.shape.lowHz / filter.sampleRate;
    const double f2 = filter.shape.highHz / filter.sampleRate;
    const double middle = (taps - 1) / 2.0;
    filter.taps.resize(static_cast<std::size_t>(taps));
    for (int n = 0; n < taps; ++n) {
        const double m = n - middle;
        const double r = m / middle;
        const double window = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
        filter.taps[static_cast<std::size_t>(n)] =
            window * (2.0 * f2 * Sinc(2.0 * f2 * m) - 2.0 * f1 * Sinc(2.0 * f1 * m));
    }
    filter.history.assign(2 * filter.taps.size(), 0.0);
    filter.position = 0;
}

// The analogue biquad (b2 s² + b1 s + b0)/(s² + a1 s + a0) through the
// bilinear transform s = 2·rate·(1 − z⁻¹)/(1 + z⁻¹).
Biquad Bilinear(double b2, double b1, double b0, double a1, double a0, double rate)
{
    const double k = 2.0 * rate;
    const double k2 = k * k;
    const double norm = k2 + a1 * k + a0;
    Biquad q;
    q.b0 = (b2 * k2 + b1 * k + b0) / norm;
    q.b1 = 2.0 * (b0 - b2 * k2) / norm;
    q.b2 = (b2 * k2 - b1 * k + b0) / norm;
    q.a1 = 2.0 * (a0 - k2) / norm;
    q.a2 = (k2 - a1 * k + a0) / norm;
    return q;
}

// Chebyshev type I prototype poles (upper half plane) of an even order:
// p_k = −sinh(μ) sin θ_k + j cosh(μ) cos θ_k, θ_k = π(2k − 1)/(2N),
// μ = asinh(1/ε)/N, ε² = 10^(ripple/10) − 1.
std::vector<Cx> ChebyshevPoles(int order)
{
    const double epsilon = std::sqrt(std::pow(10.0, IIR_RIPPLE_DB / 10.0) - 1.0);
    const double mu = std::asinh(1.0 / epsilon) / order;
    std::vector<Cx> poles;
    for (int k = 1; k <= order / 2; ++k) {
        const double theta = PI * (2.0 * k - 1.0) / (2.0 * order);
        poles.emplace_back(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
    }
    return poles;
}

// Low-pass at the upper edge and high-pass at the lower edge (s → Ωc/s on
// the prototype), each edge prewarped; an even-order Chebyshev filter sits
// at the ripple's bottom at DC: sections of unit gain at DC (or at half the
// rate) would put the ripple's top 0.5 dB above 0 dB in each half, so the
// gain is lowered by that for each.
void DesignIir(RadioFilter& filter)
{
    const double rate = filter.sampleRate;
    const double high = 2.0 * rate * std::tan(PI * filter.shape.highHz / rate);
    const double low = 2.0 * rate * std::tan(PI * filter.shape.lowHz / rate);
    filter.sections.clear();
    for (const Cx& p : ChebyshevPoles(IIR_LOW_PASS_ORDER)) {
        const double w2 = std::norm(p) * high * high;
        filter.sections.push_back(Bilinear(0.0, 0.0, w2, -2.0 * p.real() * high, w2, rate));
    }
    for (const Cx& p : ChebyshevPoles(IIR_HIGH_PASS_ORDER)) {
        const double w2 = low * low / std::norm(p);
        filter.sections.push_back(Bilinear(1.0, 0.0, 0.0, -2.0 * p.real() * low / std::norm(p), w2, rate));
    }
    const double lower = std::pow(10.0, -2.0 * IIR_RIPPLE_DB / 20.0);  // both halves are of even order
    filter.sections.front().b0 *= lower;
    filter.sections.front().b1 *= lower;
    filter.sections.front().b2 *= lower;
}

Cx Response(const RadioFilter& filter, double hz)
{
    const double w = 2.0 * PI * hz / filter.sampleRate;
    const Cx z1 = std::polar(1.0, -w);
    if (filter.shape.kind == RadioFilterKind::Fir) {
        Cx sum = 0.0, zn = 1.0;
        for (double tap : filter.taps) {
            sum += tap * zn;
            zn *= z1;
        }
        return sum;
    }
    Cx h = 1.0;
    for (const Biquad& q : filter.sections)
        h *= (q.b0 + q.b1 * z1 + q.b2 * z1 * z1) / (1.0 + q.a1 * z1 + q.a2 * z1 * z1);
    return h;
}

bool ParseEdges(const std::string& text, RadioFilterShape& shape)
{
    std::string edges = text;
    shape.kind = RadioFilterKind::Fir;
    if (const auto comma = text.find(','); comma != std::string::npos) {
        if (text.substr(comma + 1) != "iir")
            return false;
        shape.kind = RadioFilterKind::Iir;
        edges = text.substr(0, comma);
    }
    const auto dash = edges.find('-');
    if (dash == std::string::npos || dash == 0)
        return false;
    shape.name = text;
    return ParseNumber(edges.substr(0, dash), shape.lowHz) && ParseNumber(edges.substr(dash + 1), shape.highHz);
}

}  // namespace

const std::vector<RadioFilterShape>& RadioFilterShapes() { return SHAPES; }

bool ParseRadioFilter(const std::string& text, RadioFilterShape& shape, std::string& error)
{
    for (const RadioFilterShape& named : SHAPES)
        if (text == named.name) {
            shape = named;
            return true;
        }
    if (!ParseEdges(text, shape)) {
        error = "--rx-filter needs a shape (see --list-radios) or edges LO-HI[,iir] in Hz, not '" + text + "'";
        return false;
    }
    if (!(shape.lowHz >= 50.0 && shape.highHz >= shape.lowHz + 300.0)) {
        error = "--rx-filter edges must be 50 Hz or more and at least 300 Hz apart, not '" + text + "'";
        return false;
    }
    return true;
}

bool DesignRadioFilter(RadioFilter& filter, const RadioFilterShape& shape, double sampleRate, std::string& error)
{
    if (shape.highHz + FIR_TRANSITION_HZ >= sampleRate / 2.0) {
        char text[160];
        std::snprintf(text, sizeof text, "--rx-filter %s needs a sample rate above %.0f Hz", shape.name.c_str(),
                      2.0 * (shape.highHz + FIR_TRANSITION_HZ));
        error = text;
        return false;
    }
    filter = RadioFilter{};
    filter.shape = shape;
    filter.sampleRate = sampleRate;
    if (shape.kind == RadioFilterKind::Fir)
        DesignFir(filter);
    else
        DesignIir(filter);
    return true;
}

void ProcessRadioFilter(RadioFilter& filter, double* samples, std::size_t count)
{
    if (filter.shape.kind == RadioFilterKind::Iir) {
        for (Biquad& q : filter.sections)
            for (std::size_t i = 0; i < count; ++i) {
                const double x = samples[i];
                const double y = q.b0 * x + q.s1;
                q.s1 = q.b1 * x - q.a1 * y + q.s2;
                q.s2 = q.b2 * x - q.a2 * y;
                samples[i] = y;
            }
        return;
    }
    // The history is kept twice, so the newest taps.size() inputs always lie
    // in one run from `position`.
    const std::size_t n = filter.taps.size();
    for (std::size_t i = 0; i < count; ++i) {
        filter.position = filter.position == 0 ? n - 1 : filter.position - 1;
        filter.history[filter.position] = filter.history[filter.position + n] = samples[i];
        const double* x = filter.history.data() + filter.position;
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            sum += filter.taps[k] * x[k];
        samples[i] = sum;
    }
}

double RadioFilterGainDb(const RadioFilter& filter, double hz)
{
    return 20.0 * std::log10(std::abs(Response(filter, hz)));
}

double RadioFilterGroupDelayMs(const RadioFilter& filter, double hz)
{
    const double step = 0.5;  // [Hz]
    const double turn = std::arg(Response(filter, hz + step) / Response(filter, hz - step));
    return -turn / (2.0 * PI * 2.0 * step) * 1000.0;
}

std::string RadioFilterTable()
{
    // Each number alone, so that a "-0.00" made "0.00" keeps the columns.
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        std::snprintf(text, sizeof text, "%7s", WithoutNegativeZeros(text).c_str());
        return std::string(text);
    };
    std::string text = "receive filter   edges [Hz]   kind                   gain at 600/1800/2600 Hz [dB]"
                       "   group delay at 600/1800/2600 Hz [ms]\n";
    for (const RadioFilterShape& shape : SHAPES) {
        RadioFilter filter;
        std::string error;
        DesignRadioFilter(filter, shape, 9600.0, error);
        char line[128];
        std::snprintf(line, sizeof line, "%-16s %4.0f-%-4.0f    %-21s", shape.name.c_str(), shape.lowHz, shape.highHz,
                      shape.kind == RadioFilterKind::Fir ? "FIR, Kaiser sinc" : "IIR, Chebyshev 0.5 dB");
        text += line;
        for (double hz : {600.0, 1800.0, 2600.0})
            text += number(RadioFilterGainDb(filter, hz));
        text += "         ";
        for (double hz : {600.0, 1800.0, 2600.0})
            text += number(RadioFilterGroupDelayMs(filter, hz));
        text += "\n";
    }
    return text;
}
