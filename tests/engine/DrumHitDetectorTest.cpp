// The drum-hit detector on synthesised drums: each drum fires its own band soon
// after its onset, silence never fires, the hold-off, reset, and the strength that
// rises linearly in decibels of the envelope.

#include "engine/DrumHitDetector.h"
#include "dsp/BiquadFilter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using signals::pi;

// The bands are one-pole splits and overlap: a kick's fundamental reaches the snare
// band at about a quarter of its level, a snare's noise the hat band at about a fifth.
// These levels keep each drum clear of the 0.012 floor in the neighbouring bands.
constexpr double kickLevel = 0.04;
constexpr double snareLevel = 0.25;
constexpr double hatLevel = 0.15;
// Long enough for the slowest decay to die away: after 0.3 s the kick's 30 ms envelope is at
// exp(-10), about 0.00005 of its start.
constexpr double drumSeconds = 0.3;
constexpr double onsetWindowSeconds = 0.006; // the kick's two 160 Hz poles take about 4 ms

using Signal = std::vector<double>;

// 40 Hz body with a pitch drop from 60 Hz, 30 ms decay.
Signal kick (double fs, double amplitude)
{
    Signal x ((size_t) (drumSeconds * fs));
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        // The phase is summed step by step because the frequency moves: 60 Hz at the onset, about
        // 47 Hz after 20 ms, then towards 40 Hz. Multiplying the current frequency by t would give
        // a wrong pitch during the drop.
        phase += 2.0 * pi * (40.0 + 20.0 * std::exp (-t / 0.02)) / fs;
        x[i] = amplitude * std::exp (-t / 0.03) * std::sin (phase);
    }
    return x;
}

// Noise band-limited around 900 Hz with a faint 200 Hz tone, 20 ms decay.
Signal snare (double fs, double amplitude)
{
    const auto n = signals::noise ((int) (drumSeconds * fs), 1.0f, 12345u);
    BiquadSection first, second;
    designBiquad (BandPass, 900.0, fs, 0.7, 0.0, first.coeffs);
    // Only the coefficients are copied. Each section keeps its own state, so the two run in series
    // and give steeper sides than one.
    second.coeffs = first.coeffs;
    Signal x (n.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        const double band = second.process (first.process (n[i]));
        // The decay is applied after the filters, so they cannot smear its shape.
        x[i] = amplitude * std::exp (-t / 0.02) * (band + 0.03 * std::sin (2.0 * pi * 200.0 * t));
    }
    return x;
}

// Noise high-passed at 12 kHz, 15 ms decay.
Signal hat (double fs, double amplitude)
{
    const auto n = signals::noise ((int) (drumSeconds * fs), 1.0f, 777u);
    BiquadSection first, second;
    designBiquad (HighPass, 12000.0, fs, 0.7, 0.0, first.coeffs);
    // Two second-order high-passes in series fall at about 24 dB per octave, which keeps the hat's
    // noise out of the lower bands.
    second.coeffs = first.coeffs;
    Signal x (n.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * std::exp (-(double) i / fs / 0.015) * second.process (first.process (n[i]));
    return x;
}

void addAt (Signal& target, const Signal& drum, size_t offset)
{
    for (size_t i = 0; i < drum.size() && offset + i < target.size(); ++i)
        target[offset + i] += drum[i];
}

// One firing of one band. The band number is also the number of its bit in the mask that detect
// returns.
struct Hit
{
    long sample;
    int band; // 0 kick, 1 snare, 2 hat
};

// Runs a prepared detector over x; calls between (sample, detector) before each sample.
template <typename BeforeSample>
std::vector<Hit> hitsOf (DrumHitDetector& d, const Signal& x, BeforeSample before)
{
    std::vector<Hit> hits;
    DrumHitDetector::HitStrengths out;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Called ahead of detect, so a reset made at sample i already applies to sample i.
        before ((long) i, d);
        const int mask = d.detect (x[i], out);
        // Bands can fire on the same sample, and each gets its own entry: a mask of 5 gives a kick
        // and a hat.
        for (int band = 0; band < 3; ++band)
            if ((mask & (1 << band)) != 0)
                hits.push_back ({ (long) i, band });
    }
    return hits;
}

std::vector<Hit> hitsOf (DrumHitDetector& d, const Signal& x)
{
    return hitsOf (d, x, [] (long, DrumHitDetector&) {});
}

// Keeps the time order, so callers can take the first entry as the earliest and subtract
// neighbours to get the gaps.
std::vector<Hit> ofBand (const std::vector<Hit>& hits, int band)
{
    std::vector<Hit> result;
    for (const auto& h : hits)
        if (h.band == band)
            result.push_back (h);
    return result;
}

DrumHitDetector preparedAt (double fs)
{
    DrumHitDetector d;
    d.prepare (fs);
    return d;
}
} // namespace

TEST (DrumHitDetector, EachDrumFiresOnlyItsOwnBandSoonAfterItsOnset)
{
    struct Drum
    {
        const char* name;
        Signal (*make) (double, double);
        double level;
        int band;
    };
    const Drum drums[] = { { "kick", kick, kickLevel, 0 }, { "snare", snare, snareLevel, 1 }, { "hat", hat, hatLevel, 2 } };

    for (double fs : { 44100.0, 48000.0 })
    {
        for (const auto& drum : drums)
        {
            SCOPED_TRACE (testing::Message() << drum.name << " at " << fs << " Hz");
            // Silence comes first, so a firing before the onset would show. At 48 kHz the onset is
            // sample 4800 and the window allows 288 samples after it.
            const size_t onset = (size_t) (0.1 * fs);
            Signal x ((size_t) (0.5 * fs), 0.0);
            addAt (x, drum.make (fs, drum.level), onset);

            auto d = preparedAt (fs);
            const auto hits = hitsOf (d, x);
            // Exactly one hit in the whole half second rules out both a neighbouring band and a
            // second firing on the drum's own tail.
            ASSERT_EQ (hits.size(), 1u);
            EXPECT_EQ (hits[0].band, drum.band);
            EXPECT_GE (hits[0].sample, (long) onset);
            EXPECT_LE (hits[0].sample, (long) onset + (long) (onsetWindowSeconds * fs));
        }
    }
}

TEST (DrumHitDetector, SilenceAndNoiseBelowTheFloorNeverFire)
{
    constexpr double fs = 48000.0;
    // Ten seconds of zeros, with ten seconds of noise appended after them, so the noise meets a
    // detector at rest. Its peak of 0.004 is a third of the 0.012 floor.
    Signal x ((size_t) (10.0 * fs), 0.0);
    for (float n : signals::noise ((int) (10.0 * fs), 0.004f)) // about -48 dBFS
        x.push_back (n);

    auto d = preparedAt (fs);
    EXPECT_TRUE (hitsOf (d, x).empty());
}

TEST (DrumHitDetector, SustainedToneStopsFiringOnceItsAverageCatchesUp)
{
    constexpr double fs = 44100.0;
    // The tone lasts 3 s but may fire only in its first half second. After that its level has not
    // changed, so there is no onset left to report.
    const auto tone = signals::sine ((int) (3.0 * fs), 1000.0, fs, 0.5);
    auto d = preparedAt (fs);
    const auto hits = hitsOf (d, Signal (tone.begin(), tone.end()));
    ASSERT_FALSE (hits.empty());
    EXPECT_LT (hits.front().sample, (long) (0.01 * fs));
    for (const auto& h : hits)
        EXPECT_LT (h.sample, (long) (0.5 * fs)) << "band " << h.band;
}

TEST (DrumHitDetector, HoldLengthIsSeventyMillisecondsRounded)
{
    struct Case
    {
        double sampleRate;
        int holdLength;
    };
    // The expected values are 0.07 times the rate, for example 0.07 * 44100 = 3087. Since 0.07 has
    // no exact binary form, such a product can land just under a whole number, where cutting off
    // the fraction would lose a sample.
    for (const auto& c : { Case { 44100.0, 3087 }, Case { 48000.0, 3360 }, Case { 96000.0, 6720 } })
        EXPECT_EQ (preparedAt (c.sampleRate).holdLength, c.holdLength) << c.sampleRate << " Hz";
}

TEST (DrumHitDetector, AFiredBandHoldsOffForHoldLengthSamplesWhileTheOthersStayFree)
{
    constexpr double fs = 48000.0;
    Signal x ((size_t) (0.5 * fs), 0.0);
    addAt (x, kick (fs, kickLevel), 0);
    addAt (x, hat (fs, hatLevel), (size_t) (0.03 * fs));
    // This lands at sample 2880, inside the hold of 3360 samples that starts when the first kick
    // fires. It is still sounding when the hold ends, so a later kick hit is allowed.
    addAt (x, kick (fs, 0.9), (size_t) (0.06 * fs)); // loud, 60 ms after the first

    auto d = preparedAt (fs);
    const auto hits = hitsOf (d, x);
    const auto kicks = ofBand (hits, 0);
    ASSERT_FALSE (kicks.empty());
    const long firstKick = kicks[0].sample;
    // An early first hit is what places the loud kick inside the hold.
    ASSERT_LT (firstKick, (long) (onsetWindowSeconds * fs));

    // One kick within the hold, however loud the second; any later one comes after it.
    for (size_t k = 1; k < kicks.size(); ++k)
        EXPECT_GT (kicks[k].sample - kicks[k - 1].sample, (long) d.holdLength);

    // The hat band is independent of the kick's hold.
    const auto hats = ofBand (hits, 2);
    // The hat starts near sample 1440, while the kick band is still held, so a hold shared by the
    // bands would delay it past the window.
    ASSERT_FALSE (hats.empty());
    EXPECT_GE (hats[0].sample, (long) (0.03 * fs));
    EXPECT_LE (hats[0].sample, (long) ((0.03 + onsetWindowSeconds) * fs));
}

TEST (DrumHitDetector, ResetClearsTheHoldSoTheNextOnsetFiresAtOnce)
{
    constexpr double fs = 48000.0;
    // Sample 960 is after the first kick has fired and before the second starts at 1440. Without a
    // reset the hold lasts beyond sample 3360, well past the second kick's window, which ends near
    // 1728.
    const long resetAt = (long) (0.02 * fs);
    const long secondKickAt = (long) (0.03 * fs);
    Signal x ((size_t) (0.2 * fs), 0.0);
    addAt (x, kick (fs, kickLevel), 0);
    addAt (x, kick (fs, kickLevel), (size_t) secondKickAt);

    for (bool resetBetween : { false, true })
    {
        SCOPED_TRACE (resetBetween ? "with reset" : "without reset");
        // A fresh detector for each pass, so that nothing carries over from the run without a
        // reset.
        auto d = preparedAt (fs);
        const auto kicks = ofBand (hitsOf (d, x, [&] (long i, DrumHitDetector& det) {
                                       if (resetBetween && i == resetAt)
                                           det.reset();
                                   }),
                                   0);
        ASSERT_FALSE (kicks.empty());
        EXPECT_LT (kicks[0].sample, resetAt);

        bool firedSoonAfterReset = false;
        // Counting starts at the reset and not at the second kick, because the first kick is still
        // at about half its level then (exp(-20/30)) and may fire the cleared detector by itself.
        for (const auto& k : kicks)
            firedSoonAfterReset |= k.sample >= resetAt && k.sample <= secondKickAt + (long) (onsetWindowSeconds * fs);
        EXPECT_EQ (firedSoonAfterReset, resetBetween);
        EXPECT_EQ (d.holdLength, 3360); // reset keeps the hold length
    }
}

TEST (DrumHitDetector, StrengthRisesLinearlyInDecibelsFromTheFloorToOne)
{
    struct Case
    {
        double envelope, strength;
    };
    auto db = signals::fromDb;
    // The rows follow (dB + 36) / 30, held between 0.15 and 1: -27 dB gives 9 / 30 = 0.3, and -12
    // dB gives 24 / 30 = 0.8. The line meets the lower limit at -31.5 dB and the upper one at -6
    // dB.
    const Case cases[] = {
        { 0.012, 0.15 },     // the firing floor, about -38.4 dBFS
        { 0.02, 0.15 },      // about -34 dBFS, still below the -31.5 dBFS of the floor strength
        { db (-31.5), 0.15 },
        { db (-27.0), 0.3 },
        { db (-21.0), 0.5 },
        { db (-12.0), 0.8 },
        { db (-6.0), 1.0 },
        { 0.6, 1.0 },
        { 1.5, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DrumHitDetector::strengthOf (c.envelope), c.strength, 1.0e-7) << "envelope " << c.envelope;
}

TEST (DrumHitDetector, AFiringBandWritesOnlyItsOwnStrengthTakenFromItsEnvelope)
{
    // A steady 40 Hz bed lifts the kick's average, so a step up fires the kick band
    // well above the floor strength.
    constexpr double fs = 48000.0;
    const auto bed = signals::sine ((int) fs, 40.0, fs, 0.05);
    const auto loud = signals::sine ((int) (0.2 * fs), 40.0, fs, 0.8);
    Signal x (bed.begin(), bed.end());
    x.insert (x.end(), loud.begin(), loud.end());

    auto d = preparedAt (fs);
    // No strength can be negative, so -1 marks a field that has not been written yet.
    DrumHitDetector::HitStrengths out { -1.0, -1.0, -1.0 };
    double strongestKick = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Copied before the call, since detect writes into the same object and leaves the fields
        // of silent bands as they were.
        const DrumHitDetector::HitStrengths before = out;
        const int mask = d.detect (x[i], out);
        // Read after detect, so these are the envelopes that this sample's strengths came from.
        const double envelopes[3] = { d.kickEnv, d.snareEnv, d.hatEnv };
        // Member pointers in the order of the mask bits let one loop pick the matching field by
        // band number.
        const double DrumHitDetector::HitStrengths::*member[3] = { &DrumHitDetector::HitStrengths::kick,
                                                                    &DrumHitDetector::HitStrengths::snare,
                                                                    &DrumHitDetector::HitStrengths::hat };
        for (int band = 0; band < 3; ++band)
        {
            if ((mask & (1 << band)) == 0)
            {
                // ASSERT ends the test at the first mismatch; otherwise one fault could be
                // reported for tens of thousands of samples.
                ASSERT_EQ (out.*member[band], before.*member[band]) << "sample " << i << " band " << band;
                continue;
            }
            // The formula is written out again here instead of calling strengthOf, so detect is
            // checked against an independent value.
            const double expected = std::clamp ((signals::toDb (envelopes[band]) + 36.0) / 30.0, 0.15, 1.0);
            ASSERT_NEAR (out.*member[band], expected, 1.0e-6) << "sample " << i << " band " << band;
            // Hits during the bed do not count, because its own start may fire the band too.
            if (band == 0 && i >= bed.size())
                strongestKick = std::max (strongestKick, out.kick);
        }
    }
    // Above 0.3 the envelope was over -27 dB, so the strength really followed the envelope and did
    // not just rest at 0.15.
    EXPECT_GT (strongestKick, 0.3);
}

TEST (DrumHitDetector, ASampleThatIsNoNumberReadsAsSilenceAndTheDetectorKeepsWorking)
{
    const double fs = 48000.0;
    for (const double bad : { std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        SCOPED_TRACE (bad);
        auto d = preparedAt (fs);
        Signal x ((size_t) (0.5 * fs), 0.0);
        // A recursive filter that took in this value would keep it: NaN stays NaN, and an infinity
        // can turn into NaN when subtracted. The drums come much later, at 0.2 s and 0.35 s, and
        // must still be heard.
        x[100] = bad;
        addAt (x, kick (fs, kickLevel), (size_t) (0.2 * fs));
        addAt (x, snare (fs, snareLevel), (size_t) (0.35 * fs));

        const auto hits = hitsOf (d, x);
        for (const double state : { d.kickLow1, d.kickLow2, d.snareHigh, d.snareLow, d.hatLow, d.kickEnv, d.snareEnv,
                                    d.hatEnv, d.kickAverage, d.snareAverage, d.hatAverage })
            EXPECT_TRUE (std::isfinite (state));
        // Counted over the whole signal, so the bad sample must not fire the band either.
        EXPECT_EQ (ofBand (hits, 0).size(), 1u);
        EXPECT_EQ (ofBand (hits, 1).size(), 1u);
    }
}

// A slice at a time, in either register width, the detector is the sample-by-sample
// detector: the same hits with the same strengths at the same samples, the same state.
TEST (DrumHitDetector, ARunInEitherWidthIsDetectSampleBySample)
{
    const double fs = 44100.0;
    Signal x;
    for (int bar = 0; bar < 4; ++bar)
        for (const Signal& drum : { kick (fs, 0.6), hat (fs, 0.3), snare (fs, 0.5), hat (fs, 0.1) })
            x.insert (x.end(), drum.begin(), drum.end());
    const auto noise = signals::noise ((int) x.size(), 0.05f, 77);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += noise[i];
    // Falls in the fourth slice of 300 at index 100, so the run form has to treat a bad value in
    // mid-slice as detect does.
    x[1000] = std::nan ("");

    // Hides the outer Hit and adds the strength. The comparison is exact, with no tolerance,
    // because both forms must give the same bits.
    struct Hit
    {
        int sample, band;
        double strength;
        bool operator== (const Hit& o) const { return sample == o.sample && band == o.band && strength == o.strength; }
    };
    DrumHitDetector reference;
    reference.prepare (fs);
    std::vector<Hit> expected;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        // Fresh for every sample, which is enough because only the strengths of bands that fired
        // are read.
        DrumHitDetector::HitStrengths out;
        const int mask = reference.detect (x[(size_t) i], out);
        const double strength[3] = { out.kick, out.snare, out.hat };
        for (int band = 0; band < 3; ++band)
            if ((mask & (1 << band)) != 0)
                expected.push_back ({ i, band, strength[band] });
    }
    // Without enough hits, the comparison below could pass on nearly empty lists.
    ASSERT_GT (expected.size(), 10u);

    for (const bool wide : { false, true })
    {
        DrumHitDetector d;
        d.prepare (fs);
        if (wide && ! d.useAvx2)
            continue; // this processor has only the pair form
        // Setting the flag to false makes a processor that has the wide form run the narrow one
        // too, so both are covered there.
        d.useAvx2 = wide;
        std::vector<Hit> hits;
        // Filter state, averages and holds must carry over from slice to slice. The last slice may
        // be shorter than 300.
        for (size_t start = 0; start < x.size(); start += 300)
        {
            const int n = (int) std::min<size_t> (300, x.size() - start);
            // The callback counts from the start of its slice, so start is added: index 100 in the
            // slice at 900 is sample 1000.
            d.detectRun (x.data() + start, n, [&] (int i, int band, double s) { hits.push_back ({ (int) start + i, band, s }); });
        }
        EXPECT_TRUE (hits == expected) << (wide ? "four lanes" : "two lanes");
        for (const auto& [a, b] : { std::pair { d.kickEnv, reference.kickEnv }, { d.snareAverage, reference.snareAverage },
                                    { d.hatLow, reference.hatLow }, { d.kickLow2, reference.kickLow2 } })
            EXPECT_EQ (a, b);
        // An equal hold counter means the two would also agree on when the hat band may next fire.
        EXPECT_EQ (d.hatHold, reference.hatHold);
    }
}
