/*
 * Makes repeatable test signals and measures rendered ones with plain textbook formulas. The noise
 * variants all draw on one float generator, so equal seeds give the same sequence at different
 * scales or precisions. Both goertzel overloads share one template, which works in double whatever
 * the sample type.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace signals
{
std::vector<float> noise (int length, float amplitude, uint32_t seed)
{
    std::vector<float> out ((size_t) length);
    // Xorshift never leaves state zero, so seed 0 gives the same noise as seed 1.
    uint32_t state = seed == 0 ? 1u : seed;
    for (auto& s : out)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the state around its midpoint: 2147483648 gives 0, and 3221225472 gives half the
        // amplitude.
        s = amplitude * (float) ((double) state / 2147483648.0 - 1.0);
    }
    return out;
}

std::vector<double> noiseInDoubles (int length, uint32_t seed, float amplitude)
{
    const auto x = noise (length, amplitude, seed);
    return { x.begin(), x.end() };
}

std::vector<double> whisper (int length, uint32_t seed)
{
    // The scaling has to happen in double, since 1e-300 would be zero in float.
    auto x = noiseInDoubles (length, seed, 1.0f);
    for (auto& v : x)
        v *= 1e-300;
    return x;
}

std::vector<float> sine (int length, double frequency, double sampleRate, double amplitude, double phase)
{
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate + phase));
    return out;
}

template <typename Sample>
static double goertzelOf (const Sample* x, int length, double frequency, double sampleRate)
{
    const double w = 2.0 * pi * frequency / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double s0 = (double) x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A sine of amplitude a over whole cycles has magnitude a * length / 2 here, hence the factor
    // 2 / length below. A constant signal read at frequency 0 therefore gives twice its value.
    // Rounding can push a tiny power below zero, which the max catches before the root.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt (std::max (power, 0.0)) / length;
}

double goertzel (const float* x, int length, double frequency, double sampleRate)
{
    return goertzelOf (x, length, frequency, sampleRate);
}

double goertzel (const double* x, int length, double frequency, double sampleRate)
{
    return goertzelOf (x, length, frequency, sampleRate);
}

double rms (const float* x, int length)
{
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += (double) x[i] * x[i];
    return length > 0 ? std::sqrt (sum / length) : 0.0;
}

double peak (const float* x, int length)
{
    double p = 0.0;
    for (int i = 0; i < length; ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}

bool allFinite (const float* x, int length)
{
    for (int i = 0; i < length; ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}

// A gain of 0.1 gives -20 dB, and a gain of 0 gives minus infinity.
double toDb (double gain) { return 20.0 * std::log10 (gain); }
double fromDb (double db) { return std::pow (10.0, db / 20.0); }

double biquadMagnitude (double b0, double b1, double b2, double a1, double a2, double frequency, double sampleRate)
{
    // z1 is a delay of one sample at this frequency. At frequency 0 it is 1, leaving (b0 + b1 +
    // b2) / (1 + a1 + a2).
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
} // namespace signals
