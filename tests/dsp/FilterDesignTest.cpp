// The biquad designers against the audio-EQ cookbook's closed-form gains, their
// frequency limits and stability, the section's transposed direct form II, and the
// state-variable filter against its analogue prototype.

#include "dsp/BiquadFilter.h"
#include "dsp/SvfFilter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
// Absolute at DC and half the rate; at the corner expectGains widens it with the expected gain, so
// a corner gain of 2 may be off by 3.0e-9.
constexpr double gainTolerance = 1.0e-9;

// The coefficients are normalised, with a0 taken as 1, so five numbers describe the whole section.
double magnitude (const BiquadCoeffs& c, double frequency, double sampleRate)
{
    return signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, frequency, sampleRate);
}

// Poles strictly inside the unit circle (the stability triangle of 1 + a1 z^-1 + a2 z^-2).
bool stable (const BiquadCoeffs& c) { return std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2; }

// Exact comparison, bit for bit in effect: two designs match only if a limited or ignored
// parameter led to identical arithmetic. A NaN in either set makes it false.
bool same (const BiquadCoeffs& x, const BiquadCoeffs& y)
{
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// Every field is a double, so a swapped pair would still compile. The frequency comes before the
// rate here and in designBiquad, but after it in designPeak and the shelf designers.
struct Design
{
    double frequency, sampleRate, q, gainDb;
};

const Design designs[] = {
    { 1000.0, 48000.0, 0.707, 6.0 },
    { 80.0, 44100.0, 2.0, -9.0 },
    { 15000.0, 96000.0, 0.5, 12.0 },
};

// Closed-form gains at DC, at the corner and at half the rate, with A = 10^(gainDb / 40).
struct ExpectedGains
{
    // Linear magnitudes, not decibels.
    double dc, corner, nyquist;
};

ExpectedGains cookbookGains (int shape, const Design& d)
{
    // A is the square root of the linear gain: 6 dB gives A = 10^0.15, about 1.4125, and A * A is
    // about 1.9953. A shelf therefore passes its corner at half its gain in decibels, here 3 dB.
    const double a = std::pow (10.0, d.gainDb / 40.0);
    switch (shape)
    {
        // At s = j the terms s * s and 1 cancel, which leaves a magnitude of exactly q for the
        // high and low pass. With q = 0.707 that is the familiar -3 dB.
        case HighPass: return { 0.0, d.q, 1.0 };
        case LowPass: return { 1.0, d.q, 0.0 };
        case BandPass: return { 0.0, 1.0, 0.0 };
        case Peak: return { 1.0, a * a, 1.0 };
        case LowShelf: return { a * a, a, 1.0 };
        default: return { 1.0, a, a * a };
    }
}

void expectGains (const BiquadCoeffs& c, const Design& d, const ExpectedGains& expected)
{
    EXPECT_NEAR (magnitude (c, 0.0, d.sampleRate), expected.dc, gainTolerance);
    // The tolerance has a relative and an absolute part, because the corner gain ranges from well
    // below 1 for a cut to almost 4 for the 12 dB peak.
    EXPECT_NEAR (magnitude (c, d.frequency, d.sampleRate), expected.corner, gainTolerance * expected.corner + gainTolerance);
    EXPECT_NEAR (magnitude (c, 0.5 * d.sampleRate, d.sampleRate), expected.nyquist, gainTolerance);
}

// The cookbook's analogue prototypes, H(s) with s normalised to the corner. The shelves
// use slope 1, that is Q = 1 / sqrt(2).
std::complex<double> prototype (int shape, std::complex<double> s, double q, double gainDb)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double shelfQ = 1.0 / std::sqrt (2.0);
    // Equals sqrt (2 A), about 1.68 for 6 dB. It is the middle coefficient of both shelves, which
    // is why their cases never read q.
    const double r = std::sqrt (a) / shelfQ;
    switch (shape)
    {
        case HighPass: return s * s / (s * s + s / q + 1.0);
        case LowPass: return 1.0 / (s * s + s / q + 1.0);
        case BandPass: return (s / q) / (s * s + s / q + 1.0);
        // At the corner only the middle terms remain, and (a / q) / (1 / (a * q)) is a * a, the
        // full gain whatever q is.
        case Peak: return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
        // At s = 0 this is a * a and for large s it tends to 1. The high shelf below is the same
        // expression with s replaced by 1 / s, so its two ends change places.
        case LowShelf: return a * (s * s + r * s + a) / (a * s * s + r * s + 1.0);
        default: return a * (a * s * s + r * s + 1.0) / (s * s + r * s + a);
    }
}

// The single-shape designers by shape (peak and shelves only).
void designSingle (int shape, BiquadCoeffs& out, const Design& d)
{
    // The shelf designers take no q, so d.q is dropped for them. The last branch takes every other
    // number, so callers pass only Peak, LowShelf or HighShelf.
    if (shape == Peak)
        designPeak (out, d.sampleRate, d.frequency, d.gainDb, d.q);
    else if (shape == LowShelf)
        designLowShelf (out, d.sampleRate, d.frequency, d.gainDb);
    else
        designHighShelf (out, d.sampleRate, d.frequency, d.gainDb);
}
} // namespace

TEST (FilterDesign, EveryShapeMeetsTheCookbookGainsAtDcCornerAndNyquist)
{
    // The loop relies on the shape constants being consecutive, with HighPass first and HighShelf
    // last.
    for (int shape = HighPass; shape <= HighShelf; ++shape)
    {
        for (const auto& d : designs)
        {
            SCOPED_TRACE (testing::Message() << "shape " << shape << " at " << d.frequency << " Hz, fs " << d.sampleRate);
            BiquadCoeffs c;
            designBiquad (shape, d.frequency, d.sampleRate, d.q, d.gainDb, c);
            expectGains (c, d, cookbookGains (shape, d));

            // Peak and the shelves are numbered after the three pass shapes, and only they have
            // single-shape designers. Those must meet the same gains as the general one.
            if (shape >= Peak)
            {
                BiquadCoeffs single;
                designSingle (shape, single, d);
                expectGains (single, d, cookbookGains (shape, d));
            }
        }
    }
}

TEST (FilterDesign, EveryShapeFollowsItsAnaloguePrototypeThroughTheBilinearTransform)
{
    // The bilinear transform maps the digital frequency f to tan (pi f / fs) / tan (pi fc / fs).
    for (int shape = HighPass; shape <= HighShelf; ++shape)
    {
        for (const auto& d : designs)
        {
            BiquadCoeffs c;
            designBiquad (shape, d.frequency, d.sampleRate, d.q, d.gainDb, c);
            for (double ratio : { 0.013, 0.1, 0.37, 0.7, 1.6, 3.1 })
            {
                // The cap keeps the reading below half the rate, where the tangent has its pole.
                // The highest reading, 3.1 * 15000 = 46500 Hz, stays just under 0.49 * 96000 =
                // 47040 Hz.
                const double f = std::min (ratio * d.frequency, 0.49 * d.sampleRate);
                // Dividing by the corner's own tangent puts omega at 1 when f is the corner. Far
                // above it the axis is strongly warped: 46500 Hz against a 15000 Hz corner at 96
                // kHz gives about 38, not 3.1.
                const double omega = std::tan (signals::pi * f / d.sampleRate)
                                     / std::tan (signals::pi * d.frequency / d.sampleRate);
                const double expected = std::abs (prototype (shape, { 0.0, omega }, d.q, d.gainDb));
                EXPECT_NEAR (magnitude (c, f, d.sampleRate), expected, 1.0e-9 * (1.0 + expected))
                    << "shape " << shape << " designed at " << d.frequency << " Hz, read at " << f << " Hz";
            }
        }
    }
}

TEST (FilterDesign, GainMattersOnlyToPeakAndShelvesAndQNotToShelves)
{
    const Design d = designs[0];
    for (int shape = HighPass; shape <= BandPass; ++shape)
    {
        // The gains of 0 and 18 dB must leave the pass shapes identical to the last bit, so the
        // gain may not enter their arithmetic at all.
        BiquadCoeffs flat, boosted;
        designBiquad (shape, d.frequency, d.sampleRate, d.q, 0.0, flat);
        designBiquad (shape, d.frequency, d.sampleRate, d.q, 18.0, boosted);
        EXPECT_TRUE (same (flat, boosted)) << "shape " << shape;
    }
    for (int shape : { LowShelf, HighShelf })
    {
        // The shelves have a fixed slope, so even a q of 0.3 against 8 must not change a single
        // coefficient.
        BiquadCoeffs narrow, wide;
        designBiquad (shape, d.frequency, d.sampleRate, 0.3, d.gainDb, narrow);
        designBiquad (shape, d.frequency, d.sampleRate, 8.0, d.gainDb, wide);
        EXPECT_TRUE (same (narrow, wide)) << "shape " << shape;
    }

    // Any shape number above 4 is a high shelf.
    BiquadCoeffs five, nine;
    designBiquad (HighShelf, d.frequency, d.sampleRate, d.q, d.gainDb, five);
    designBiquad (9, d.frequency, d.sampleRate, d.q, d.gainDb, nine);
    EXPECT_TRUE (same (five, nine));
}

TEST (FilterDesign, ZeroGainPeakAndShelvesAreIdentityFilters)
{
    // At 0 dB A is 1, and each of the three prototypes then has the same numerator and
    // denominator. The q of 1.3 is there to show that a peak's width does not matter either.
    const Design d { 2500.0, 48000.0, 1.3, 0.0 };
    const auto input = signals::noise (512, 0.8f);

    for (int shape : { Peak, LowShelf, HighShelf })
    {
        for (bool single : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "shape " << shape << (single ? " (single-shape designer)" : ""));
            BiquadSection section;
            if (single)
                designSingle (shape, section.coeffs, d);
            else
                designBiquad (shape, d.frequency, d.sampleRate, d.q, 0.0, section.coeffs);

            // With b0 = 1, b1 = a1 and b2 = a2 the transfer function is 1, although the poles are
            // still there. The checks allow for rounding in the normalisation.
            EXPECT_NEAR (section.coeffs.b0, 1.0, 1.0e-12);
            EXPECT_NEAR (section.coeffs.b1, section.coeffs.a1, 1.0e-12);
            EXPECT_NEAR (section.coeffs.b2, section.coeffs.a2, 1.0e-12);
            // The section still runs its recursion, so this also shows that the feedforward and
            // feedback parts cancel in the states over all 512 samples.
            for (float x : input)
                ASSERT_NEAR (section.process (x), x, 1.0e-9);
        }
    }
}

TEST (FilterDesign, GeneralDesignerLimitsTheFrequencyToPoint45OfTheRate)
{
    constexpr double fs = 44100.0;
    for (int shape = HighPass; shape <= HighShelf; ++shape)
    {
        BiquadCoeffs atLimit, above, farAbove, below;
        // The limit is 19845 Hz here. The exact comparisons below hold only if the designer's own
        // limit comes out as the same double as 0.45 * fs.
        designBiquad (shape, 0.45 * fs, fs, 0.707, 6.0, atLimit);
        designBiquad (shape, 0.6 * fs, fs, 0.707, 6.0, above);
        designBiquad (shape, 3.0 * fs, fs, 0.707, 6.0, farAbove);
        designBiquad (shape, 0.44 * fs, fs, 0.707, 6.0, below);
        EXPECT_TRUE (same (atLimit, above)) << "shape " << shape;
        EXPECT_TRUE (same (atLimit, farAbove)) << "shape " << shape;
        // Without this check a limit set lower than 0.45 would go unnoticed, since all the other
        // designs would still agree.
        EXPECT_FALSE (same (atLimit, below)) << "shape " << shape;
        EXPECT_TRUE (stable (above)) << "shape " << shape;
    }
}

TEST (FilterDesign, SingleShapeDesignersLimitTheFrequencyToPoint49OfTheRateAndStayStable)
{
    constexpr double fs = 48000.0;
    for (int shape : { Peak, LowShelf, HighShelf })
    {
        BiquadCoeffs atLimit;
        // Every ratio below is past the limit, so with the same q and gain each must reproduce
        // this design exactly.
        designSingle (shape, atLimit, { 0.49 * fs, fs, 0.707, 9.0 });

        // At and above half the rate the cookbook forms would put the poles on the unit circle.
        for (double ratio : { 0.5, 0.6, 1.0, 7.0 })
        {
            SCOPED_TRACE (testing::Message() << "shape " << shape << " at " << ratio << " fs");
            BiquadCoeffs c;
            designSingle (shape, c, { ratio * fs, fs, 0.707, 9.0 });
            EXPECT_TRUE (same (c, atLimit));
            for (double gainDb : { -24.0, -6.0, 6.0, 24.0 })
            {
                // The q reaches only the peak; for the shelves these three rounds repeat one
                // design.
                for (double q : { 0.3, 0.707, 4.0 })
                {
                    designSingle (shape, c, { ratio * fs, fs, q, gainDb });
                    EXPECT_TRUE (stable (c)) << "gain " << gainDb << " q " << q;
                }
            }
        }

        // Below the limit nothing changes: same as the general designer, and no clamp at 0.45.
        const Design inside { 0.3 * fs, fs, 0.9, -7.0 };
        // 0.3 of the rate is 14400 Hz, below the limits of both designers, so neither alters the
        // frequency and the coefficients must agree exactly.
        BiquadCoeffs single, general;
        designSingle (shape, single, inside);
        designBiquad (shape, inside.frequency, fs, inside.q, inside.gainDb, general);
        EXPECT_TRUE (same (single, general)) << "shape " << shape;

        // 23040 Hz lies between the general limit of 21600 Hz and this one of 23520 Hz. The corner
        // gain is met only if the corner really sits there: about 0.447 for the peak and 0.668 for
        // the shelves at -7 dB.
        const Design nearLimit { 0.48 * fs, fs, 0.9, -7.0 };
        designSingle (shape, single, nearLimit);
        EXPECT_NEAR (magnitude (single, nearLimit.frequency, fs), cookbookGains (shape, nearLimit).corner, 1.0e-7)
            << "shape " << shape;
    }
}

TEST (FilterDesign, ZeroHertzLowPassOutputsSilence)
{
    // With all three b coefficients zero no input enters the section, and its states never leave
    // their starting zero. That is why the output is compared exactly.
    BiquadSection section;
    designBiquad (LowPass, 0.0, 48000.0, 0.707, 0.0, section.coeffs);
    EXPECT_EQ (section.coeffs.b0, 0.0);
    EXPECT_EQ (section.coeffs.b1, 0.0);
    EXPECT_EQ (section.coeffs.b2, 0.0);
    for (float x : signals::noise (1000, 1.0f))
        ASSERT_EQ (section.process (x), 0.0);
}

TEST (FilterDesign, SectionRunsTheDifferenceEquationAndStartsAsIdentity)
{
    // The second sample shows that nothing of the first one was kept: -1.5 comes out unchanged
    // after 0.37.
    BiquadSection fresh;
    EXPECT_EQ (fresh.process (0.37), 0.37);
    EXPECT_EQ (fresh.process (-1.5), -1.5);

    // Transposed direct form II gives the same output as direct form I.
    BiquadSection section;
    designBiquad (Peak, 700.0, 44100.0, 3.0, 10.0, section.coeffs);
    const BiquadCoeffs c = section.coeffs;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float xf : signals::noise (2000, 1.0f, 77u))
    {
        const double x = xf;
        // The reference keeps two past inputs and two past outputs. The feedback terms are
        // subtracted because a1 and a2 belong to the denominator 1 + a1 z^-1 + a2 z^-2.
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        ASSERT_NEAR (section.process (x), y, 1.0e-12);
        // The older value moves first; the other order would copy the newest sample into both
        // places.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

TEST (FilterDesign, SvfLimitsItsCutoffTo10HzAndPoint45OfTheRateAndKeepsItsStates)
{
    constexpr double fs = 48000.0;
    // Each call starts from a fresh filter, so the comparisons depend on the cutoff alone.
    auto designed = [] (double cutoff) {
        SvfFilter f;
        f.setup (fs, cutoff, 0.8);
        return f;
    };
    auto sameCoefficients = [] (const SvfFilter& x, const SvfFilter& y) {
        return x.g == y.g && x.k == y.k && x.a1 == y.a1 && x.a2 == y.a2 && x.a3 == y.a3;
    };

    EXPECT_TRUE (sameCoefficients (designed (5.0), designed (10.0)));
    EXPECT_TRUE (sameCoefficients (designed (-100.0), designed (10.0)));
    EXPECT_FALSE (sameCoefficients (designed (11.0), designed (10.0)));
    EXPECT_TRUE (sameCoefficients (designed (0.6 * fs), designed (0.45 * fs)));
    EXPECT_TRUE (sameCoefficients (designed (5.0 * fs), designed (0.45 * fs)));
    EXPECT_FALSE (sameCoefficients (designed (0.44 * fs), designed (0.45 * fs)));
    // The third argument of setup is the damping k itself, stored as given, not a Q to be
    // inverted.
    EXPECT_EQ (designed (1000.0).k, 0.8);

    SvfFilter running;
    // Setup on a running filter replaces the coefficients only. Clearing the states would make the
    // output jump each time the cutoff moves.
    running.ic1 = 0.25;
    running.ic2 = -0.5;
    running.setup (fs, 3000.0, 1.2);
    EXPECT_EQ (running.ic1, 0.25);
    EXPECT_EQ (running.ic2, -0.5);
}

TEST (FilterDesign, SvfLowPassPassesDcAndEveryOutputHasGainOneOverKAtTheCutoff)
{
    SvfFilter dc;
    dc.setup (44100.0, 500.0, 1.414);
    SvfFilter::Outputs out {};
    // One second at 500 Hz lets the transient die away far below the 1.0e-9 tolerance before the
    // last output is read.
    for (int i = 0; i < 44100; ++i)
        out = dc.process (1.0);
    EXPECT_NEAR (out.low, 1.0, 1.0e-9);
    EXPECT_NEAR (out.band, 0.0, 1.0e-9);
    EXPECT_NEAR (out.high, 0.0, 1.0e-9);

    // The prototype 1 / (s^2 + k s + 1), prewarped at the cutoff: |H(j)| = 1 / k for the
    // low, band and high outputs alike.
    struct Case
    {
        double sampleRate, cutoff, k;
    };
    // All three cutoffs are inside the filter's limits, so each is used as given; 19200 Hz is 0.2
    // of its rate.
    for (const Case& c : { Case { 48000.0, 1000.0, 0.5 }, Case { 44100.0, 441.0, 1.414 }, Case { 96000.0, 19200.0, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.cutoff << " Hz, k " << c.k);
        SvfFilter f;
        f.setup (c.sampleRate, c.cutoff, c.k);
        // One second of input is run and thrown away, so that only the steady state is measured.
        const int warmUp = (int) c.sampleRate;
        const int measured = (int) c.sampleRate / 2; // a whole number of periods
        const auto input = signals::sine (warmUp + measured, c.cutoff, c.sampleRate);
        std::vector<double> low, band, high;
        for (int i = 0; i < warmUp + measured; ++i)
        {
            const auto o = f.process (input[(size_t) i]);
            if (i >= warmUp)
            {
                low.push_back (o.low);
                band.push_back (o.band);
                high.push_back (o.high);
            }
        }
        // For k = 0.5 all three outputs must reach 2, within 0.002. They agree because |s| is 1 at
        // the cutoff, so the numerators 1, s and s * s have the same magnitude.
        const double expected = 1.0 / c.k;
        EXPECT_NEAR (signals::goertzel (low.data(), measured, c.cutoff, c.sampleRate), expected, 1.0e-3 * expected);
        EXPECT_NEAR (signals::goertzel (band.data(), measured, c.cutoff, c.sampleRate), expected, 1.0e-3 * expected);
        EXPECT_NEAR (signals::goertzel (high.data(), measured, c.cutoff, c.sampleRate), expected, 1.0e-3 * expected);
    }
}
