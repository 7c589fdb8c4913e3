// SKERRIN's kit detector against what it must do, measured from outside: its hop and
// onset spacing from the rate, the references its first decision takes (each band's
// level computed here with the cookbook filters), the reference half-life, synthetic
// kick, snare and hat opening their own gates, and the gates opening before the
// drums reach the stations where the look-ahead allows it.

#include "units/SkerrinDetector.h"
#include "units/SkerrinUnit.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace skerrin;

constexpr double pi = signals::pi;
constexpr double rate = 48000.0;

int samples (double seconds) { return (int) (seconds * rate); }

// Synthetic drums, each with its own part of the spectrum.
struct Drums
{
    double fs = rate;
    uint32_t state = 0x2545f491u;

    int samplesOf (double seconds) const { return (int) (seconds * fs); }

    double noise()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) state / 2147483648.0 - 1.0;
    }

    // A sine falling from 150 Hz to 50 Hz.
    void kick (std::vector<double>& x, int at, double level = 0.8)
    {
        double phase = 0.0;
        for (int i = 0; i < samplesOf (0.3) && at + i < (int) x.size(); ++i)
        {
            const double t = i / fs;
            phase += 2.0 * pi * (50.0 + 100.0 * std::exp (-t / 0.02)) / fs;
            x[(size_t) (at + i)] += level * std::sin (phase) * std::exp (-t / 0.08);
        }
    }

    // A 200 Hz body and a band of noise around 1.5 kHz, kept below 4 kHz.
    void snare (std::vector<double>& x, int at, double level = 0.6)
    {
        BiquadSection band, low[2];
        designBiquad (BandPass, 1500.0, fs, 1.0, 0.0, band.coeffs);
        for (auto& s : low)
            designBiquad (LowPass, 4000.0, fs, 0.707, 0.0, s.coeffs);
        for (int i = 0; i < samplesOf (0.25) && at + i < (int) x.size(); ++i)
        {
            const double t = i / fs;
            const double hiss = low[1].process (low[0].process (band.process (noise())));
            x[(size_t) (at + i)] += level * (0.4 * std::sin (2.0 * pi * 200.0 * t) + hiss) * std::exp (-t / 0.05);
        }
    }

    // Noise above 8 kHz.
    void hat (std::vector<double>& x, int at, double level = 0.8)
    {
        BiquadSection high[2];
        for (auto& s : high)
            designBiquad (HighPass, 8000.0, fs, 0.707, 0.0, s.coeffs);
        for (int i = 0; i < samplesOf (0.08) && at + i < (int) x.size(); ++i)
        {
            const double t = i / fs;
            x[(size_t) (at + i)] += level * high[1].process (high[0].process (noise())) * std::exp (-t / 0.015);
        }
    }

    void add (int drum, std::vector<double>& x, int at)
    {
        if (drum == kickDrum)
            kick (x, at);
        else if (drum == snareDrum)
            snare (x, at);
        else
            hat (x, at);
    }
};

struct Decision
{
    int drum;
    int64_t onset;   // the onset's sample (the detector runs with absolute sample indices)
    int64_t decided; // the sample it was decided on
};

struct Recorder : HitSink
{
    std::vector<Decision> decisions;
    int64_t now = 0;
    void hit (int drum, double, int64_t offset) override { decisions.push_back ({ drum, offset, now }); }
};

// Runs the detector over x; gives every sample's four gates, the decided hits and the
// sample of the first decision (when the references became warm).
struct Run
{
    std::vector<std::vector<double>> gates = std::vector<std::vector<double>> (numDrums + 1);
    Recorder recorder;
    int firstDecision = -1;
};

Run runDetector (Detector& d, const std::vector<double>& x)
{
    Run run;
    for (auto& g : run.gates)
        g.resize (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double g[numDrums + 1];
        run.recorder.now = (int64_t) i;
        d.run (x[i], (int) i, g, &run.recorder);
        if (run.firstDecision < 0 && d.warm[subBand])
            run.firstDecision = (int) i;
        for (int c = 0; c <= numDrums; ++c)
            run.gates[(size_t) c][i] = g[c];
    }
    return run;
}

std::unique_ptr<Detector> preparedDetector (double sampleRate = rate)
{
    auto d = std::make_unique<Detector>();
    d->prepare (sampleRate);
    return d;
}

// Warm-up bars that teach the references every drum: kick, hat, snare, hat, 0.3 s apart.
constexpr double warmUpSpacing = 0.3;
constexpr int warmUpRounds = 3;

std::vector<double> warmUp (Drums& drums, double seconds)
{
    std::vector<double> x ((size_t) drums.samplesOf (seconds), 0.0);
    const int pattern[] = { kickDrum, hatDrum, snareDrum, hatDrum };
    int at = 0;
    for (int round = 0; round < warmUpRounds; ++round)
        for (int drum : pattern)
        {
            drums.add (drum, x, at);
            at += drums.samplesOf (warmUpSpacing);
        }
    return x;
}

constexpr double probeAt = 4.0; // after the warm-up has faded

TEST (SkerrinDetector, HopDoublesAboveSeventyKilohertzAndOnsetsKeepFortyFiveMillisecondsApart)
{
    struct Case
    {
        double sampleRate;
        int hop;
    };
    for (const auto& c : { Case { 44100.0, 256 }, Case { 48000.0, 256 }, Case { 70000.0, 256 }, Case { 88200.0, 512 },
                           Case { 96000.0, 512 } })
    {
        auto d = preparedDetector (c.sampleRate);
        EXPECT_EQ (d->hop, c.hop) << c.sampleRate;
        EXPECT_EQ (d->minGap, (int) (0.045 * c.sampleRate)) << c.sampleRate;
    }

    // Clicks 30 ms apart make one onset; 60 ms apart, two.
    for (const double gap : { 0.03, 0.06 })
    {
        SCOPED_TRACE ("gap " + std::to_string (gap));
        auto d = preparedDetector();
        Drums drums;
        std::vector<double> x ((size_t) samples (0.5), 0.0);
        drums.snare (x, samples (0.1));
        drums.snare (x, samples (0.1 + gap));
        const auto run = runDetector (*d, x);
        std::vector<int64_t> onsets;
        for (const auto& decision : run.recorder.decisions)
        {
            if (onsets.empty() || onsets.back() != decision.onset)
                onsets.push_back (decision.onset);
        }
        ASSERT_EQ (onsets.size(), gap < 0.045 ? 1u : 2u);
        if (onsets.size() == 2)
        {
            EXPECT_GE (onsets[1] - onsets[0], d->minGap);
        }
    }
}

// The RMS of a band of x over [from, to), the band's filters run from the start here.
double bandLevel (const std::vector<double>& x, int from, int to, std::initializer_list<std::pair<int, double>> stages)
{
    std::vector<BiquadSection> filters;
    for (const auto& [shape, hz] : stages)
    {
        BiquadSection s;
        designBiquad (shape, hz, rate, 0.707, 0.0, s.coeffs);
        filters.push_back (s);
    }
    double sum = 0.0;
    for (int i = 0; i < to; ++i)
    {
        double y = x[(size_t) i];
        for (auto& f : filters)
            y = f.process (y);
        if (i >= from)
            sum += y * y;
    }
    return std::sqrt (sum / (to - from));
}

struct BandLevels
{
    double v[numVoicingBands];
};

// The four voicing levels of the 12 ms measured up to the decision on sample `decided`.
BandLevels voicingLevels (const std::vector<double>& x, int decided, int measureLength)
{
    const int from = decided - measureLength + 1, to = decided + 1;
    return { { bandLevel (x, from, to, { { LowPass, 110.0 }, { LowPass, 110.0 }, { HighPass, 30.0 } }),
               bandLevel (x, from, to, { { HighPass, 120.0 }, { LowPass, 550.0 } }),
               bandLevel (x, from, to, { { HighPass, 900.0 }, { LowPass, 5000.0 } }),
               bandLevel (x, from, to, { { HighPass, 6000.0 }, { HighPass, 6000.0 } }) } };
}

TEST (SkerrinDetector, TheFirstDecisionSetsEveryReferenceToItsOwnLevels)
{
    for (int drum = 0; drum < numDrums; ++drum)
    {
        SCOPED_TRACE ("first drum " + std::to_string (drum));
        auto d = preparedDetector();
        Drums drums;
        std::vector<double> x ((size_t) samples (0.5), 0.0);
        drums.add (drum, x, samples (0.1));
        const auto run = runDetector (*d, x);
        ASSERT_GE (run.firstDecision, 0);

        const auto level = voicingLevels (x, run.firstDecision, d->measureLength);
        const double loudest = *std::max_element (std::begin (level.v), std::end (level.v));
        for (int b = 0; b < numVoicingBands; ++b)
        {
            EXPECT_TRUE (d->warm[b]) << b;
            EXPECT_NEAR (d->ref[b], level.v[b], 1.0e-9 * loudest) << "band " << b;
        }

        // So each band reads full, or nothing below 1.2 % of the loudest: a gate opens
        // for each drum whose bands are there (when its picker lets it stand).
        const auto heard = [&] (int band) { return level.v[band] >= 0.012 * loudest; };
        const double total = level.v[subBand] + level.v[bodyBand] + level.v[crackBand] + level.v[airBand];
        const bool opened[numDrums] = { heard (subBand), heard (crackBand),
                                        heard (airBand) && level.v[airBand] / total >= 0.04 };
        bool decided[numDrums] = {};
        for (const auto& decision : run.recorder.decisions)
            if (decision.decided == run.firstDecision)
                decided[decision.drum] = true;
        // (A first kick reaches the hat picker first, through its faint highs: that
        // picker lets only a hat stand, and the kick's air reads nothing.)
        if (drum != kickDrum)
        {
            EXPECT_TRUE (decided[drum]) << "its own drum";
        }
        for (int c = 0; c < numDrums; ++c)
        {
            if (decided[c])
            {
                EXPECT_TRUE (opened[c]) << "drum " << c << " opened with its bands below 1.2 %";
            }
        }
    }
}

TEST (SkerrinDetector, ReferencesFallWithATwelveSecondHalfLifeBetweenDecisions)
{
    // A loud snare, then twelve seconds later one a tenth as loud: the references have
    // fallen by half in the time between the two decisions.
    auto d = preparedDetector();
    Drums drums;
    std::vector<double> x ((size_t) samples (12.6), 0.0);
    drums.snare (x, samples (0.1), 0.8);
    const auto first = runDetector (*d, std::vector<double> (x.begin(), x.begin() + samples (0.5)));
    ASSERT_GE (first.firstDecision, 0);
    const auto firstLevel = voicingLevels (x, first.firstDecision, d->measureLength);

    auto quiet = x;
    drums.snare (quiet, samples (12.1), 0.08);
    auto again = preparedDetector();
    const auto run = runDetector (*again, quiet);
    ASSERT_FALSE (run.recorder.decisions.empty());
    const auto& second = run.recorder.decisions.back();
    ASSERT_GT (second.onset, samples (12.0));

    const double elapsed = (double) (second.decided - first.firstDecision) / rate;
    const auto secondLevel = voicingLevels (quiet, (int) second.decided, d->measureLength);
    for (int b = 0; b < numVoicingBands; ++b)
    {
        const double expected = std::max (secondLevel.v[b], firstLevel.v[b] * std::pow (0.5, elapsed / 12.0));
        EXPECT_NEAR (again->ref[b], expected, 1.0e-6 * firstLevel.v[b]) << "band " << b;
    }
    EXPECT_LT (again->ref[bodyBand], 0.51 * firstLevel.v[bodyBand]);
}

// The drums one at a time after the warm-up: each opens its own gate and no other.
TEST (SkerrinDetector, KickSnareAndHatOpenTheirOwnGates)
{
    for (int drum = 0; drum < numDrums; ++drum)
    {
        SCOPED_TRACE ("drum " + std::to_string (drum));
        auto d = preparedDetector();
        Drums drums;
        auto x = warmUp (drums, probeAt + 0.5);
        const int probe = samples (probeAt);
        drums.add (drum, x, probe);
        const auto run = runDetector (*d, x);

        const int window = samples (0.1);
        for (int c = 0; c < numDrums; ++c)
        {
            const auto& gate = run.gates[(size_t) c];
            const double peak = *std::max_element (gate.begin() + probe, gate.begin() + probe + window);
            if (c == drum)
            {
                EXPECT_GT (peak, 0.9) << "its own gate";
            }
            else
            {
                EXPECT_LT (peak, 0.1) << "the gate of drum " << c;
            }
        }
    }
}

// The unit reads the gates lookaheadSamples - 1 samples after the detector wrote
// them. A drum is found at the hop boundary after the hop that holds its onset (when
// that hop holds enough of it: its first half or so), then measured for 12 ms, then
// its gate rises to 0.5 in about 0.7 x 1.2 ms: in time for onsets from
// 2 hop + 12 ms + rise - look-ahead into a hop (72 samples at 48 kHz, 108 at
// 44.1 kHz) to about half a hop. Earlier onsets wait for the next frame, and onsets
// later in the hop peak in the following one: there the gates open up to about 5 ms
// after the drum.
TEST (SkerrinDetector, GatesOpenBeforeTheirDrumReachesTheStationsWhereTheLookAheadAllowsIt)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SkerrinUnit unit;
        unit.prepare (sampleRate);
        const int arrivalDelay = unit.lookaheadSamples - 1;
        auto probeDetector = preparedDetector (sampleRate);
        const int rise = (int) std::ceil (std::log (2.0) * 0.0012 * sampleRate);
        const int earliest = 2 * probeDetector->hop + probeDetector->measureLength + rise - unit.lookaheadSamples;
        const int latest = probeDetector->hop / 2;
        ASSERT_LT (earliest, latest);

        for (int drum = 0; drum < numDrums; ++drum)
        {
            for (int phase = earliest; phase <= latest; phase += 8)
            {
                SCOPED_TRACE (std::to_string ((int) sampleRate) + " Hz, drum " + std::to_string (drum) + ", phase "
                              + std::to_string (phase));
                auto d = preparedDetector (sampleRate);
                Drums drums { sampleRate };
                auto x = warmUp (drums, probeAt + 0.5);
                const int probe = d->hop * (int) (probeAt * sampleRate / d->hop) + phase;
                drums.add (drum, x, probe);
                const auto run = runDetector (*d, x);

                const auto& gate = run.gates[(size_t) drum];
                const auto open = std::find_if (gate.begin() + probe, gate.end(), [] (double g) { return g >= 0.5; });
                ASSERT_NE (open, gate.end());
                EXPECT_LE (open - gate.begin(), probe + arrivalDelay);
            }
        }
    }
}
} // namespace
