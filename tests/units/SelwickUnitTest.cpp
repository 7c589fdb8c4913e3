// SELWICK: exact bypass when flat, steady-state response against the cookbook
// formulas, the solo band-pass and its Q limits, and a clean start after the bypass.

#include "support/Signals.h"

#include "units/SelwickUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double pi = signals::pi;

// Host positions of physical settings (the inverse of the unit's maps).
double logPosition (double value, double lo, double hi) { return std::log (value / lo) / std::log (hi / lo); }
double bandPosition (double db) { return (db + 12.0) / 24.0; }
double outPosition (double db) { return (db + 12.0) / 18.0; }

// The host rows 68..78, in setParameters order.
struct HostValues
{
    double hpOn = 0.0, hp = logPosition (35.0, 20.0, 330.0);
    double lowOn = 1.0, low = 0.5;
    double midOn = 1.0, midHz = logPosition (740.0, 100.0, 8200.0), mid = 0.5, midQ = logPosition (1.1, 0.3, 8.0);
    double highOn = 1.0, high = 0.5;
    double out = 2.0 / 3.0;
};

void apply (SelwickUnit& unit, const HostValues& v)
{
    unit.setParameters (v.hpOn, v.hp, v.lowOn, v.low, v.midOn, v.midHz, v.mid, v.midQ, v.highOn, v.high, v.out);
}

void run (SelwickUnit& unit, std::vector<double>& left, std::vector<double>& right)
{
    for (size_t i = 0; i < left.size(); ++i)
        unit.process (left[i], right[i]);
}

std::vector<double> toDouble (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }

// Cookbook biquads written out here, apart from the unit's designer.
struct Coeffs
{
    double b0, b1, b2, a1, a2;

    double magnitude (double f, double fs) const { return signals::biquadMagnitude (b0, b1, b2, a1, a2, f, fs); }
};

Coeffs normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

Coeffs cookbookHighPass (double f0, double fs, double q)
{
    const double w0 = 2.0 * pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), cw = std::cos (w0);
    return normalised ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

Coeffs cookbookPeak (double f0, double fs, double q, double db)
{
    const double A = std::pow (10.0, db / 40.0);
    const double w0 = 2.0 * pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), cw = std::cos (w0);
    return normalised (1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
}

// Shelves with slope S = 1: alpha = sin(w0) / 2 x sqrt((A + 1/A)(1/S - 1) + 2) = sin(w0) / sqrt(2).
Coeffs cookbookShelf (bool high, double f0, double fs, double db)
{
    const double A = std::pow (10.0, db / 40.0);
    const double w0 = 2.0 * pi * f0 / fs, cw = std::cos (w0);
    constexpr double slope = 1.0;
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    if (high)
        return normalised (A * ((A + 1) + (A - 1) * cw + k),
                           -2 * A * ((A - 1) + (A + 1) * cw),
                           A * ((A + 1) + (A - 1) * cw - k),
                           (A + 1) - (A - 1) * cw + k,
                           2 * ((A - 1) - (A + 1) * cw),
                           (A + 1) - (A - 1) * cw - k);
    return normalised (A * ((A + 1) - (A - 1) * cw + k),
                       2 * A * ((A - 1) - (A + 1) * cw),
                       A * ((A + 1) - (A - 1) * cw - k),
                       (A + 1) + (A - 1) * cw + k,
                       -2 * ((A - 1) + (A + 1) * cw),
                       (A + 1) + (A - 1) * cw - k);
}

// Band-pass with 0 dB at the centre.
Coeffs cookbookBandPass (double f0, double fs, double q)
{
    const double w0 = 2.0 * pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), cw = std::cos (w0);
    return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

// Long enough for every glide to land (about ten 20 ms time constants) and every
// filter transient to die; the measurement window holds a whole number of cycles of
// each probe frequency.
constexpr double settleSeconds = 0.5;
constexpr double windowSeconds = 0.5;

// Steady-state gain of the left channel at f. The right channel carries -0.5 x the
// same sine and must come out as -0.5 x the left: the channels keep separate states.
double measuredGain (SelwickUnit& unit, double f, double fs)
{
    const int settle = (int) (settleSeconds * fs), window = (int) (windowSeconds * fs);
    const auto sine = toDouble (signals::sine (settle + window, f, fs, 0.5));
    std::vector<double> left = sine, right (sine.size());
    for (size_t i = 0; i < sine.size(); ++i)
        right[i] = -0.5 * sine[i];
    run (unit, left, right);

    double worst = 0.0;
    for (size_t i = (size_t) settle; i < left.size(); ++i)
        worst = std::max (worst, std::abs (right[i] + 0.5 * left[i]));
    EXPECT_LT (worst, 1.0e-12) << "channels differ at " << f << " Hz";

    return signals::goertzel (left.data() + settle, window, f, fs) / 0.5;
}

TEST (SelwickUnit, FlatSettingsPassTheSignalBitForBit)
{
    struct Case
    {
        const char* name;
        HostValues values;
    };
    HostValues nearZeroLow;
    nearZeroLow.low = 0.5002; // +0.0048 dB: below 0.01 dB counts as flat
    HostValues bandsOff;
    bandsOff.lowOn = bandsOff.midOn = bandsOff.highOn = 0.0;
    bandsOff.low = 1.0;
    bandsOff.mid = 0.0;
    bandsOff.high = 1.0;
    HostValues nearZeroOut;
    nearZeroOut.out = 2.0 / 3.0 + 0.0005; // +0.009 dB

    const Case cases[] = { { "host defaults", HostValues() },
                           { "low shelf at +0.005 dB", nearZeroLow },
                           { "every band off at full gain", bandsOff },
                           { "output at +0.009 dB", nearZeroOut } };

    for (double fs : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) fs));
            SelwickUnit unit;
            unit.prepare (fs);
            apply (unit, c.values);
            auto left = toDouble (signals::noise ((int) fs, 0.9f, 5));
            auto right = toDouble (signals::noise ((int) fs, 0.9f, 6));
            const auto inL = left, inR = right;
            run (unit, left, right);
            EXPECT_TRUE (left == inL);
            EXPECT_TRUE (right == inR);
        }
}

TEST (SelwickUnit, SteadyStateGainsMatchTheCookbookResponse)
{
    // What the unit should design from each case's host values.
    struct Expected
    {
        bool hpOn;
        double hpHz, lowDb, midHz, midDb, midQ, highDb, outDb;
    };
    struct Case
    {
        const char* name;
        double fs;
        HostValues host;
        Expected expected;
        std::vector<double> probes;
    };

    HostValues boosts;
    boosts.hpOn = 1.0;
    boosts.hp = logPosition (100.0, 20.0, 330.0);
    boosts.low = bandPosition (6.0);
    boosts.midHz = logPosition (1000.0, 100.0, 8200.0);
    boosts.mid = bandPosition (-9.0);
    boosts.midQ = logPosition (2.0, 0.3, 8.0);
    boosts.high = bandPosition (4.0);
    boosts.out = outPosition (-3.0);

    HostValues cuts; // the high-pass frequency is set but the high-pass is off
    cuts.hp = 1.0;
    cuts.low = 0.0;
    cuts.midHz = logPosition (3000.0, 100.0, 8200.0);
    cuts.mid = 1.0;
    cuts.midQ = logPosition (0.5, 0.3, 8.0);
    cuts.high = bandPosition (-7.5);
    cuts.out = 1.0;

    HostValues limits; // positions beyond 0..1 clamp; the 8200 Hz peak lies above 0.45 fs
    limits.hpOn = 1.0;
    limits.hp = -0.5;
    limits.midHz = 1.0;
    limits.mid = 1.0;
    limits.midQ = 1.0;
    limits.high = 0.0;
    limits.out = 1.5;

    const Case cases[] = {
        { "boosts with high-pass", 48000.0, boosts, { true, 100.0, 6.0, 1000.0, -9.0, 2.0, 4.0, -3.0 },
          { 30.0, 100.0, 160.0, 1000.0, 4200.0, 12000.0 } },
        { "cuts, high-pass off", 44100.0, cuts, { false, 330.0, -12.0, 3000.0, 12.0, 0.5, -7.5, 6.0 },
          { 40.0, 160.0, 3000.0, 4200.0, 10000.0 } },
        { "limits at 16 kHz", 16000.0, limits, { true, 20.0, 0.0, 0.45 * 16000.0, 12.0, 8.0, -12.0, 6.0 },
          { 20.0, 1000.0, 7000.0, 7200.0 } },
    };

    for (const auto& c : cases)
        for (double f : c.probes)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (f) + " Hz");
            SelwickUnit unit;
            unit.prepare (c.fs);
            apply (unit, c.host);

            const auto& e = c.expected;
            double expected = signals::fromDb (e.outDb);
            if (e.hpOn)
                expected *= cookbookHighPass (e.hpHz, c.fs, std::sqrt (0.5)).magnitude (f, c.fs);
            expected *= cookbookShelf (false, 160.0, c.fs, e.lowDb).magnitude (f, c.fs);
            expected *= cookbookPeak (e.midHz, c.fs, e.midQ, e.midDb).magnitude (f, c.fs);
            expected *= cookbookShelf (true, 4200.0, c.fs, e.highDb).magnitude (f, c.fs);

            EXPECT_NEAR (signals::toDb (measuredGain (unit, f, c.fs)), signals::toDb (expected), 0.01);
        }
}

TEST (SelwickUnit, SoloPlaysABandPassOfTheInputWithItsQLimited)
{
    constexpr double fs = 48000.0, centre = 1000.0;
    struct Case
    {
        double midQ, bandQ;
    };
    const Case cases[] = {
        { 0.3, 4.0 },  // 2 x 0.3 = 0.6, raised to 4
        { 3.0, 6.0 },  // inside the limits: twice the peak's Q
        { 8.0, 16.0 }, // 2 x 8 = 16, the upper limit itself
    };

    for (const auto& c : cases)
        for (double f : { centre, 1250.0, 500.0, 4000.0 })
        {
            SCOPED_TRACE ("peak Q " + std::to_string (c.midQ) + ", " + std::to_string (f) + " Hz");
            SelwickUnit unit;
            unit.prepare (fs);
            HostValues v;
            v.hpOn = 1.0;
            v.hp = 1.0;
            v.low = 1.0;
            v.midHz = logPosition (centre, 100.0, 8200.0);
            v.mid = 1.0;
            v.midQ = logPosition (c.midQ, 0.3, 8.0);
            v.out = 0.0;
            apply (unit, v);
            unit.soloTarget = 1.0;

            // The bands and the output gain do not reach the solo: it listens to the input.
            const double expected = cookbookBandPass (centre, fs, c.bandQ).magnitude (f, fs);
            EXPECT_NEAR (signals::toDb (measuredGain (unit, f, fs)), signals::toDb (expected), 0.01);
        }
}

TEST (SelwickUnit, LeavingTheBypassStartsFromClearedFilters)
{
    constexpr double fs = 44100.0;
    constexpr int stretch = 32 * 1000; // whole glide steps, so both units step in phase
    const auto noise = toDouble (signals::noise (stretch, 0.8f, 17));

    HostValues loud;
    loud.hpOn = 1.0;
    loud.hp = 0.8;
    loud.low = 0.9;
    loud.mid = 0.1;
    loud.high = 0.8;
    loud.out = 0.3;

    // A unit that filtered loud noise with solo on, then went flat while the noise went on.
    SelwickUnit used;
    used.prepare (fs);
    apply (used, loud);
    used.soloTarget = 1.0;
    auto l = noise, r = noise;
    run (used, l, r);
    apply (used, HostValues());
    used.soloTarget = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        l = noise;
        r = noise;
        run (used, l, r);
    }
    ASSERT_TRUE (used.flat);

    // A fresh unit that has only ever been flat.
    SelwickUnit fresh;
    fresh.prepare (fs);
    apply (fresh, HostValues());
    l = noise;
    r = noise;
    run (fresh, l, r);

    apply (used, loud);
    apply (fresh, loud);
    auto usedL = noise, usedR = noise, freshL = noise, freshR = noise;
    run (used, usedL, usedR);
    run (fresh, freshL, freshR);
    EXPECT_TRUE (usedL == freshL);
    EXPECT_TRUE (usedR == freshR);
    EXPECT_FALSE (usedL == noise); // the bands really run again
}
} // namespace
