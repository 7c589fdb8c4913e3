// FOSKER: the oversampling filter, the preamp against a direct oversampling model,
// the plain-delay case, DC after the bias, the cabinet Off fade, the voicing
// crossfade and the unit's place in the rack's latency.

#include "support/EngineRig.h"
#include "support/Signals.h"

#include "units/FoskerUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Feeds noise, sines, impulses and silence to a unit built by makeUnit, then checks both the
// output and the unit's own public fields. Settings are plain fields, so order matters: written
// before prepare they are where the glides start, written later they are approached gradually. The
// tests on the FoskerRates fixture run at 44.1 and 48 kHz, and the last one sends audio through
// the whole rack engine. The preamp's expected samples come from a separate model that borrows
// only the unit's taps, which have a test of their own. The constant below is the delay, in
// base-rate samples, that the tests expect.
constexpr int latency = 16;

// A unit whose settings are written before prepare, so every glide starts on its target.
std::unique_ptr<FoskerUnit> makeUnit (double sampleRate, const std::function<void (FoskerUnit&)>& settings = {})
{
    auto unit = std::make_unique<FoskerUnit>();
    // The default argument is an empty std::function, and calling one throws, hence the check.
    if (settings)
        settings (*unit);
    unit->prepare (sampleRate);
    return unit;
}

// A preamp-only unit: no cabinet, flat shelves, 0 dB, all wet.
void preampOnly (FoskerUnit& u)
{
    u.preOn = 1;
    u.cabinetOn = 0;
    u.toneDb = 0.0;
    u.bassDb = 0.0;
    u.outDb = 0.0;
    u.blend = 1.0;
}

// Copies the inputs first because process works in place on a pair of samples. The inputs stay
// intact for later comparison. outL must not be the same vector as inR, since the first assignment
// would overwrite the right input before it is copied, and inR must be as long as inL.
void run (FoskerUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, std::vector<double>& outL,
          std::vector<double>& outR)
{
    outL = inL;
    outR = inR;
    for (size_t i = 0; i < inL.size(); ++i)
        unit.process (outL[i], outR[i]);
}

std::vector<double> toDouble (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }

// Sums the taps against a rotating unit phasor, which gives the filter's complex response at one
// frequency. The angle is per sample at the rate the taps run at, four times the base rate.
std::complex<double> tapResponse (const double* taps, int count, double radiansPerSample)
{
    std::complex<double> h = 0.0;
    for (int i = 0; i < count; ++i)
        h += taps[i] * std::polar (1.0, -radiansPerSample * i);
    return h;
}

// The preamp as a textbook oversampler: zero-stuff by 4, filter, tanh, filter, keep
// every fourth sample; the 38 Hz high-pass before and the 12 Hz DC blocker after.
std::vector<double> directPreampModel (const FoskerUnit& unit, const std::vector<double>& x, double sampleRate,
                                       double drive, double bias)
{
    constexpr int over = FoskerUnit::oversampling;
    constexpr int taps = FoskerUnit::numTaps;
    // Drive 0 gives a gain of 1.05 and drive 1 gives 16.05. The norm falls as the gain grows, from
    // about 0.599 to about 0.350, which offsets part of the added loudness.
    const double gain = 15.0 * std::pow (drive, 1.6) + 1.05;
    const double offset = 0.5 * bias;
    const double norm = 0.63 / (0.05 * gain + 1.0);

    BiquadSection highPass;
    designBiquad (HighPass, 38.0, sampleRate, std::sqrt (0.5), 0.0, highPass.coeffs);

    const size_t n = x.size();
    std::vector<double> stuffed (n * over, 0.0);
    for (size_t i = 0; i < n; ++i)
        stuffed[i * over] = highPass.process (x[i]);

    std::vector<double> shaped (n * over, 0.0);
    for (size_t j = 0; j < stuffed.size(); ++j)
    {
        double v = 0.0;
        // The second condition treats everything before the first sample as silence. It also keeps
        // the unsigned index from wrapping below zero.
        for (int k = 0; k < taps && (size_t) k <= j; ++k)
            v += stuffed[j - (size_t) k] * unit.fir[k];
        // Zero-stuffing leaves a quarter of the level, so the factor 4 restores it before the
        // curve. Taking away tanh (offset) makes zero in give exactly zero out, whatever the bias.
        shaped[j] = (std::tanh (over * v * gain + offset) - std::tanh (offset)) * norm;
    }

    // A one-pole DC blocker: the difference of successive inputs removes a constant, and the pole,
    // about 0.9984 at 48 kHz, sets how slowly that happens.
    const double pole = std::exp (-2.0 * signals::pi * 12.0 / sampleRate);
    std::vector<double> y (n, 0.0);
    double previousIn = 0.0, previousOut = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        double d = 0.0;
        // Filters only at the positions that are kept, i x 4, which equals filtering everything
        // and dropping three samples of four.
        for (int k = 0; k < taps && (size_t) k <= i * over; ++k)
            d += shaped[i * over - (size_t) k] * unit.fir[k];
        y[i] = d - previousIn + pole * previousOut;
        previousIn = d;
        previousOut = y[i];
    }
    return y;
}

// The parameter is the sample rate in Hz, so expected times and frequencies must be derived from
// GetParam rather than written as sample counts.
class FoskerRates : public testing::TestWithParam<double>
{
};

INSTANTIATE_TEST_SUITE_P (FoskerUnit, FoskerRates, testing::Values (44100.0, 48000.0));

TEST_P (FoskerRates, OversamplingTapsAreALinearPhaseHalfBandOfTheBaseRate)
{
    const auto unit = makeUnit (GetParam());
    const double* fir = unit->fir;

    double total = 0.0;
    for (int i = 0; i < FoskerUnit::numTaps; ++i)
    {
        // Mirror symmetry is what makes the phase linear: every frequency is delayed equally, so
        // the preamp path can be described by one latency.
        EXPECT_DOUBLE_EQ (fir[i], fir[FoskerUnit::numTaps - 1 - i]) << "tap " << i;
        total += fir[i];
    }
    EXPECT_NEAR (total, 1.0, 1e-12);

    // Each interpolation phase carries a quarter of the gain (hence the 4 before the tanh).
    for (int p = 0; p < FoskerUnit::oversampling; ++p)
    {
        // Takes every fourth tap from p, the ones that meet non-zero samples at that position
        // after zero-stuffing. Unequal sums would turn a constant input into a ripple repeating at
        // the base rate.
        double phaseSum = 0.0;
        for (int i = p; i < FoskerUnit::numTaps; i += FoskerUnit::oversampling)
            phaseSum += fir[i];
        EXPECT_NEAR (phaseSum, 0.25, 1e-4) << "phase " << p;
    }

    // Frequencies in fractions of the base rate, seen at four times the rate.
    auto responseDb = [&] (double baseFraction) {
        return signals::toDb (std::abs (tapResponse (fir, FoskerUnit::numTaps, 2.0 * signals::pi * baseFraction / 4.0)));
    };
    for (double f : { 0.0, 0.05, 0.1, 0.2, 0.3 })
        EXPECT_NEAR (responseDb (f), 0.0, 0.01) << f;
    EXPECT_NEAR (responseDb (0.45), -6.02, 0.05); // a windowed sinc is at half amplitude at its cutoff
    // 2.0 is the Nyquist limit of the fourfold rate, so the sweep covers the stopband up to the
    // top, where images of the input and harmonics that would alias lie.
    for (double f = 0.7; f <= 2.0; f += 0.01)
        EXPECT_LT (responseDb (f), -75.0) << f;
}

TEST_P (FoskerRates, PreampMatchesADirectOversamplingModel)
{
    const double fs = GetParam();
    struct Setting
    {
        double drive, bias, amplitude;
    };
    // From clean to fully driven: the gain rises from 1.05 through about 6.0 to 16.05, with bias
    // and input level rising alongside.
    for (const Setting s : { Setting { 0.0, 0.0, 0.3 }, Setting { 0.5, 0.6, 0.5 }, Setting { 1.0, 1.0, 0.9 } })
    {
        SCOPED_TRACE (testing::Message() << "drive " << s.drive << " bias " << s.bias);
        auto unit = makeUnit (fs, [&] (FoskerUnit& u) {
            preampOnly (u);
            u.drive = s.drive;
            u.bias = s.bias;
        });
        // Different seeds give the channels different noise, so swapped or mixed channels would
        // fail.
        const auto inL = toDouble (signals::noise (3000, (float) s.amplitude, 5));
        const auto inR = toDouble (signals::noise (3000, (float) s.amplitude, 6));
        const auto expectedL = directPreampModel (*unit, inL, fs, s.drive, s.bias);
        const auto expectedR = directPreampModel (*unit, inR, fs, s.drive, s.bias);

        std::vector<double> outL, outR;
        run (*unit, inL, inR, outL, outR);
        for (size_t i = 0; i < inL.size(); ++i)
        {
            ASSERT_NEAR (outL[i], expectedL[i], 1e-12) << "sample " << i;
            ASSERT_NEAR (outR[i], expectedR[i], 1e-12) << "sample " << i;
        }
    }
}

TEST_P (FoskerRates, PreampPathPeaksSixteenSamplesLate)
{
    auto unit = makeUnit (GetParam(), [] (FoskerUnit& u) {
        preampOnly (u);
        u.drive = 0.0;
        u.bias = 0.0;
    });
    std::vector<double> in (200, 0.0), out, unused;
    // Small enough to keep tanh practically linear: at a gain of 1.05 the cubic term is near
    // 4e-13. The output is then the response of the two filters in a row, whose symmetric taps
    // delay by numTaps - 1 samples at the fourfold rate, a quarter of that at the base rate.
    in[0] = 1e-4;
    run (*unit, in, in, out, unused);
    // Compares magnitudes, so a negative peak would count too.
    const auto largest = std::max_element (out.begin(), out.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (largest - out.begin(), latency);
}

TEST_P (FoskerRates, PreampAndCabinetOffIsAnExactDelayAtZeroDb)
{
    const auto inL = toDouble (signals::noise (2000, 0.8f, 7));
    const auto inR = toDouble (signals::noise (2000, 0.8f, 8));
    for (double outDb : { 6.0, -18.0 })
        for (double blend : { 1.0, 0.4, 0.0 })
        {
            SCOPED_TRACE (testing::Message() << "outDb " << outDb << " blend " << blend);
            auto unit = makeUnit (GetParam(), [&] (FoskerUnit& u) {
                u.preOn = 0;
                u.cabinetOn = 0;
                // Level, blend, drive and bias are all set away from neutral on purpose: with both
                // stages off none of them may reach the signal, so 6 dB must not make it louder.
                u.outDb = outDb;
                u.blend = blend;
                u.drive = 1.0;
                u.bias = 1.0;
            });
            std::vector<double> outL, outR;
            run (*unit, inL, inR, outL, outR);
            for (size_t i = 0; i < inL.size(); ++i)
            {
                // The comparison comes first so that i - latency is never computed below zero in
                // unsigned arithmetic. ASSERT_EQ allows no rounding, so even a gain a hair off 1
                // would fail.
                const double wantL = i < latency ? 0.0 : inL[i - latency];
                const double wantR = i < latency ? 0.0 : inR[i - latency];
                ASSERT_EQ (outL[i], wantL) << "sample " << i;
                ASSERT_EQ (outR[i], wantR) << "sample " << i;
            }
        }
}

TEST_P (FoskerRates, BiasAddsEvenHarmonicsButNoDc)
{
    const double fs = GetParam();
    const double f0 = 220.0;
    // Two seconds let the slow high-pass and DC blocker die away; at 12 Hz the blocker's time
    // constant is about 13 ms.
    const int settle = (int) (2.0 * fs);
    const int window = (int) fs; // 220 whole periods
    for (double bias : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE (testing::Message() << "bias " << bias);
        // No cabinet, whose own high-pass would hide any DC.
        auto unit = makeUnit (fs, [&] (FoskerUnit& u) {
            preampOnly (u);
            u.drive = 0.8;
            u.bias = bias;
        });
        const auto in = toDouble (signals::sine (settle + window, f0, fs, 0.5));
        std::vector<double> out, unused;
        run (*unit, in, in, out, unused);

        const double* tail = out.data() + settle;
        double mean = 0.0, energy = 0.0;
        for (int i = 0; i < window; ++i)
        {
            // Over whole periods the sine and its harmonics sum to zero, so what remains in the
            // mean is DC.
            mean += tail[i];
            energy += tail[i] * tail[i];
        }
        mean /= window;
        const double rms = std::sqrt (energy / window);
        EXPECT_LT (std::abs (mean), 1e-4 * rms);

        // An unbiased tanh is odd and makes only odd harmonics. The bias shifts the working point
        // off centre, and the second harmonic then measures the asymmetry: below -80 dB without
        // bias, above about -34 dB with it.
        const double secondOverFirst = signals::goertzel (tail, window, 2.0 * f0, fs) / signals::goertzel (tail, window, f0, fs);
        if (bias == 0.0)
        {
            EXPECT_LT (secondOverFirst, 1e-4); // a symmetric curve
        }
        else
        {
            EXPECT_GT (secondOverFirst, 0.02);
        }
    }
}

TEST_P (FoskerRates, SilenceStaysExactlySilentAtAnyBias)
{
    auto unit = makeUnit (GetParam(), [] (FoskerUnit& u) {
        u.drive = 1.0;
        u.bias = 1.0;
        u.outDb = 6.0;
    });
    // Start the bias from 0 so that its smoothing runs while the input is silent.
    unit->bias = 0.0;
    // Reset must come between the two writes: it settles the glide on 0, so the later 1.0 has to
    // be approached during the run.
    unit->reset();
    unit->bias = 1.0;
    const std::vector<double> silence (4000, 0.0);
    std::vector<double> outL, outR;
    run (*unit, silence, silence, outL, outR);
    for (size_t i = 0; i < silence.size(); ++i)
    {
        // Exact zero needs the same smoothed bias inside the tanh and in the term subtracted from
        // it. A lag between the two would leak the moving bias as a thump.
        ASSERT_EQ (outL[i], 0.0) << "sample " << i;
        ASSERT_EQ (outR[i], 0.0) << "sample " << i;
    }
}

TEST_P (FoskerRates, CabinetOffFadesOverTheGlideAndKeepsTheVoicing)
{
    const double fs = GetParam();
    auto unit = makeUnit (fs, [] (FoskerUnit& u) { u.cabinet = 1; });
    // Copied by value, to compare with the coefficients after the fade.
    const BiquadCoeffs lowPassBefore = unit->cabinetStage[3].coeffs;

    // "Off" as the engine writes it: cabinetOn cleared, cabinet untouched.
    unit->cabinetOn = 0;
    const auto in = toDouble (signals::noise ((int) (0.6 * fs), 0.3f, 9));
    // 1200 samples at 48 kHz; at 44.1 kHz 1102.5 rounds to 1103.
    const int glideSamples = (int) std::lround (0.025 * fs);
    double previous = 1.0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        double l = in[i], r = in[i];
        unit->process (l, r);
        ASSERT_LE (unit->currentCabinetOn, previous);
        previous = unit->currentCabinetOn;
        if ((int) i == glideSamples)
        {
            EXPECT_NEAR (unit->currentCabinetOn, std::exp (-1.0), 0.01); // one 25 ms time constant
        }
    }
    // 0.6 s is 24 time constants, where a pure exponential would still stand near 4e-11. Exact
    // zero therefore requires the glide to snap to its target at the end.
    EXPECT_EQ (unit->currentCabinetOn, 0.0);
    EXPECT_EQ (unit->activeCabinet, 1);
    EXPECT_EQ (unit->cabinetFade, 1.0);
    EXPECT_EQ (unit->cabinetStage[3].coeffs.b0, lowPassBefore.b0);
    EXPECT_EQ (unit->cabinetStage[3].coeffs.a1, lowPassBefore.a1);

    // Back on with the same voicing: no crossfade to start.
    unit->cabinetOn = 1;
    // Longer than the 32 samples a control step may take, so the unit has had time to notice the
    // switch.
    for (int i = 0; i < 64; ++i)
    {
        double l = 0.0, r = 0.0;
        unit->process (l, r);
    }
    EXPECT_EQ (unit->activeCabinet, 1);
    EXPECT_EQ (unit->cabinetFade, 1.0);
    EXPECT_GT (unit->currentCabinetOn, 0.0);
}

TEST_P (FoskerRates, VoicingChangeCrossfadesAndALaterRequestWaits)
{
    const double fs = GetParam();
    auto unit = makeUnit (fs, [] (FoskerUnit& u) { u.cabinet = 1; });
    auto steady = makeUnit (fs, [] (FoskerUnit& u) { u.cabinet = 1; });
    const auto in = toDouble (signals::sine ((int) fs, 180.0, fs, 0.5));

    size_t i = 0;
    // Feeds one input sample to both units and moves the shared position on, so the steady unit
    // shows what the old voicing would have played at that instant.
    auto step = [&] (double& outSwitched, double& outSteady) {
        double l = in[i], r = in[i];
        unit->process (l, r);
        outSwitched = l;
        l = in[i], r = in[i];
        steady->process (l, r);
        outSteady = l;
        ++i;
    };

    double a = 0.0, b = 0.0;
    for (int n = 0; n < 1000; ++n)
        step (a, b);
    ASSERT_EQ (a, b);

    unit->cabinet = 3; // "2x12" after "1x8"
    const size_t asked = i;
    // The bound makes a switch that never comes fail the assertion below instead of running past
    // the input.
    while (unit->activeCabinet == 1 && i < asked + 64)
        step (a, b);
    ASSERT_EQ (unit->activeCabinet, 3);
    EXPECT_LE (i - asked, 32u); // noticed at the next control step
    EXPECT_EQ (unit->previousCabinet, 1);
    // The fade starts from the old voicing with its state: no jump on the first sample.
    EXPECT_LT (std::abs (a - b), 2.0 * unit->cabinetFadeStep * 2.0);
    EXPECT_GT (unit->cabinetFade, 0.0);

    // step has already moved i on, so the sample that began the fade is i - 1. That sample counts,
    // since the fade is already above 0 after it.
    const size_t fadeStart = i - 1;
    unit->cabinet = 2; // asked for while the fade runs
    while (unit->cabinetFade < 1.0 && i < in.size())
    {
        step (a, b);
        // The sample that completes the fade is left out, because from then on the waiting request
        // may be taken.
        if (unit->cabinetFade < 1.0)
        {
            ASSERT_EQ (unit->activeCabinet, 3) << "switched during the fade";
        }
    }
    const double fadeSamples = (double) (i - fadeStart);
    // 1440 samples at 48 kHz and 1323 at 44.1 kHz.
    EXPECT_NEAR (fadeSamples, 0.03 * fs, 2.0); // 30 ms

    const size_t fadeEnd = i;
    while (unit->activeCabinet == 3 && i < fadeEnd + 64)
        step (a, b);
    EXPECT_EQ (unit->activeCabinet, 2);
    EXPECT_EQ (unit->previousCabinet, 3);
    EXPECT_LE (i - fadeEnd, 32u);
}

TEST_P (FoskerRates, MicAndDistanceShapePresenceAndLowPass)
{
    const double fs = GetParam();
    struct Case
    {
        int voicing;
        double mic, distance, presenceDb, lowPassHz;
    };
    // Expected values follow straight lines. Presence runs from 2.8 dB at mic 0 to -0.5 dB at mic
    // 1, so mic 0.5 gives 1.15. The low-pass factor runs from 1.2 to 0.64, giving 0.92 halfway,
    // and distance scales it from 1 to 0.72, giving 0.93 at 0.25. The last row thus lands near
    // 4791 Hz.
    const Case cases[] = {
        { 1, 0.0, 0.0, 2.8, 1.2 * 3100.0 },
        { 2, 1.0, 0.0, -0.5, 0.64 * 4650.0 },
        { 3, 1.0, 1.0, -0.5, 0.64 * 5600.0 * 0.72 },
        { 3, 0.5, 0.25, 1.15, 0.92 * 5600.0 * 0.93 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "voicing " << c.voicing << " mic " << c.mic << " distance " << c.distance);
        const auto unit = makeUnit (fs, [&] (FoskerUnit& u) {
            u.cabinet = c.voicing;
            u.mic = c.mic;
            u.distance = c.distance;
        });
        auto magnitude = [&] (int stage, double f) {
            const auto& k = unit->cabinetStage[stage].coeffs;
            return signals::biquadMagnitude (k.b0, k.b1, k.b2, k.a1, k.a2, f, fs);
        };
        // A peak filter has its gain at its centre; a cookbook low-pass has |H| = Q at its corner.
        EXPECT_NEAR (signals::toDb (magnitude (2, 1350.0)), c.presenceDb, 1e-6);
        EXPECT_NEAR (magnitude (3, c.lowPassHz), 0.74, 1e-6);
    }
}

TEST (FoskerUnit, InTheRackKeepsTheLatencyAndTheDryPathInTime)
{
    constexpr double fs = 48000.0;
    const auto inL = signals::noise (6000, 0.5f, 13);
    const auto inR = signals::noise (6000, 0.5f, 14);

    for (double mix : { 1.0, 0.0, 0.5 })
    {
        SCOPED_TRACE (testing::Message() << "rackMix " << mix);
        EngineRig rig (fs);
        rig.setChain ({ RackEngine::nettickId, RackEngine::foskerId });
        rig.param (HostParameterTable::foskerOn + 1) = 0.0; // Preamp off
        rig.param (HostParameterTable::foskerOn + 6) = 0.0; // Cabinet "Off"
        rig.param (HostParameterTable::nettickOn) = 0.0;    // in a slot but switched off
        rig.param (HostParameterTable::rackMix) = mix;
        // A block of zero samples lets the engine take in the new parameters without rendering. It
        // has to precede reset, which can only settle on settings already taken in.
        rig.engine->process (nullptr, nullptr, nullptr, nullptr, 0, 0.0, rig.bpm);
        rig.engine->reset(); // start with the new settings settled

        std::vector<float> outL, outR;
        // Mixed block sizes show that the delay does not depend on how the host slices the audio.
        rig.render (inL, inR, outL, outR, { 1, 7, 512 });
        EXPECT_EQ (rig.engine->latencySamples, latency);
        for (size_t i = 0; i < inL.size(); ++i)
        {
            // At mix 0.5 the halves add up to the input only if dry and wet are equally late; a
            // dry path 16 samples early would comb-filter instead.
            ASSERT_EQ (outL[i], i < latency ? 0.0f : inL[i - latency]) << "sample " << i;
            ASSERT_EQ (outR[i], i < latency ? 0.0f : inR[i - latency]) << "sample " << i;
        }
    }
}
} // namespace
