#pragma once

// Biquad coefficients, the section that runs them and the RBJ cookbook designers.
// Sections run in transposed direct form II:
//   y = b0 x + z1;  z1 = b1 x - a1 y + z2;  z2 = b2 x - a2 y

struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // already divided by a0
};

enum BiquadShape
{
    HighPass = 0,
    LowPass = 1,
    BandPass = 2, // constant 0 dB peak gain
    Peak = 3,
    LowShelf = 4,
    HighShelf = 5 // any value above 4 designs a high shelf
};

struct BiquadSection
{
    BiquadCoeffs coeffs;
    double z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const double y = coeffs.b0 * x + z1;
        z1 = coeffs.b1 * x - coeffs.a1 * y + z2;
        z2 = coeffs.b2 * x - coeffs.a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0; }
};

// One set of coefficients run on two channels, each with its own two states.
struct StereoBiquad
{
    BiquadCoeffs coeffs;
    double z1[2] = {}, z2[2] = {};

    double process (double x, int channel) noexcept
    {
        const double y = coeffs.b0 * x + z1[channel];
        z1[channel] = coeffs.b1 * x - coeffs.a1 * y + z2[channel];
        z2[channel] = coeffs.b2 * x - coeffs.a2 * y;
        return y;
    }

    void reset() noexcept { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }
};

// The general designer: the frequency is limited to at most 0.45 x sampleRate.
void designBiquad (int shape, double frequency, double sampleRate, double q, double gainDb, BiquadCoeffs& out) noexcept;

// The same cookbook forms at exactly the frequency given, for units that apply limits
// of their own (most open their low-passes up to 0.49 x sampleRate).
void designBiquadAt (int shape, double frequency, double sampleRate, double q, double gainDb, BiquadCoeffs& out) noexcept;

// Single-shape designers (shelves with slope 1). Their frequency is limited to at
// most 0.49 x sampleRate, where the cookbook forms are still stable.
void designLowShelf (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb) noexcept;
void designHighShelf (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb) noexcept;
void designPeak (BiquadCoeffs& out, double sampleRate, double frequency, double gainDb, double q) noexcept;
