/*
 * Turns a shape, frequency, Q and gain into biquad coefficients. Every designer ends in the same
 * two steps: rawCoeffs evaluates the cookbook form with its a0, then normalise divides a0 out. The
 * designers differ in how they limit the frequency beforehand. Nothing is stored here, and the z1
 * and z2 of a running section are left alone, so a redesign does not clear its history.
 */
#include "BiquadFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double generalFrequencyLimit = 0.45;
constexpr double singleShapeFrequencyLimit = 0.49;

struct RawCoeffs
{
    double b0, b1, b2, a0, a1, a2;
};

// Needs a nonzero a0: for the pass and peak shapes it exceeds 1 with a positive q and a frequency
// between 0 and half the sample rate.
void normalise (const RawCoeffs& r, BiquadCoeffs& out) noexcept
{
    out.b0 = r.b0 / r.a0;
    out.b1 = r.b1 / r.a0;
    out.b2 = r.b2 / r.a0;
    out.a1 = r.a1 / r.a0;
    out.a2 = r.a2 / r.a0;
}

RawCoeffs rawCoeffs (int shape, double f, double fs, double q, double gainDb) noexcept
{
    const double w = 2.0 * pi * f / fs;
    const double c = std::cos (w);
    const double s = std::sin (w);
    const double alpha = s / (2.0 * q);
    // A is the square root of the linear gain, since a peak applies it twice at its centre: +12 dB
    // gives A = 1.995 and a centre gain of A squared, 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double shelf = std::sqrt (2.0) * std::sqrt (A) * s; // 2 sqrt(A) beta with slope 1

    switch (shape)
    {
        case HighPass: return { (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha };
        case LowPass: return { (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha };
        case BandPass: return { alpha, 0.0, -alpha, 1 + alpha, -2 * c, 1 - alpha };
        case Peak: return { 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A };
        case LowShelf:
            return { A * ((A + 1) - (A - 1) * c + shelf),
                     2 * A * ((A - 1) - (A + 1) * c),
                     A * ((A + 1) - (A - 1) * c - shelf),
                     (A + 1) + (A - 1) * c + shelf,
                     -2 * ((A - 1) + (A + 1) * c),
                     (A + 1) + (A - 1) * c - shelf };
        default:
            return { A * ((A + 1) + (A - 1) * c + shelf),
                     -2 * A * ((A - 1) + (A + 1) * c),
                     A * ((A + 1) + (A - 1) * c - shelf),
                     (A + 1) - (A - 1) * c + shelf,
                     2 * ((A - 1) - (A + 1) * c),
                     (A + 1) - (A - 1) * c - shelf };
    }
}

void designSingleShape (int shape, BiquadCoeffs& out, double fs, double f, double gainDb, double q) noexcept
{
    normalise (rawCoeffs (shape, std::min (f, singleShapeFrequencyLimit * fs), fs, q, gainDb), out);
}
} // namespace

void designBiquad (int shape, double frequency, double sampleRate, double q, double gainDb, BiquadCoeffs& out) noexcept
{
    // At 48 kHz a request for 23 kHz is designed at 21.6 kHz.
    designBiquadAt (shape, std::min (frequency, generalFrequencyLimit * sampleRate), sampleRate, q, gainDb, out);
}

void designBiquadAt (int shape, double frequency, double sampleRate, double q, double gainDb, BiquadCoeffs& out) noexcept
{
    normalise (rawCoeffs (shape, frequency, sampleRate, q, gainDb), out);
}

void designLowShelf (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb) noexcept
{
    // The Q of 1.0 only fills the argument: shelf forms take their slope from the shelf term, not
    // from alpha.
    designSingleShape (LowShelf, out, sampleRate, frequency, gainDb, 1.0);
}

void designHighShelf (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb) noexcept
{
    designSingleShape (HighShelf, out, sampleRate, frequency, gainDb, 1.0);
}

void designPeak (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb, double q) noexcept
{
    designSingleShape (Peak, out, sampleRate, frequency, gainDb, q);
}
