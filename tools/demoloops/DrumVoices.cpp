/*
 * Renders single drum hits as mono samples from decaying envelopes, phases, noise and small
 * filters. renderVoice picks a length from the instrument's slowest decay, hands the sized buffer
 * to one voice function, which fills it from first sample to last, and lets finish smooth both
 * ends. Envelopes, phases and filters are local to a hit; only the caller's Random carries over to
 * the next. The number and order of its draws are therefore part of the sound: a change in one
 * voice alters the noise of the voices after it.
 */
#include "DrumVoices.h"

#include <algorithm>
#include <cmath>

namespace demoloops
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr double ln2 = 0.69314718055994530942;
constexpr double tailTimeConstants = 8.0; // a voice ends at e^-8 (-70 dB) of its slowest envelope
constexpr double inaudible = 1.0e-6;      // a part of a voice below this is no longer computed
constexpr double endFadeSeconds = 0.004;  // closes every voice without a step
constexpr double attackSeconds = 0.0004;  // keeps a voice from starting on a step

// Decay times that both shape a voice and set its length.
constexpr double crossStickSeconds = 0.025, pedalHatSeconds = 0.018, rideSeconds = 0.6;
constexpr double shakerRiseSeconds = 0.007, shakerSeconds = 0.045;
constexpr double tambourineSeconds = 0.11, cowbellSeconds = 0.16;

// The number of entries must match the count that hat passes to Metal.
constexpr double hatRatios[] = { 1.0, 1.4827, 1.8003, 2.5460, 2.6303, 3.8967 };
constexpr double hatBaseHz = 205.3;

// Rounds to the nearest sample by adding a half and truncating, which holds only for times of zero
// or more: 0.004 s is 176.4 samples and gives 176.
int samplesOf (double seconds) { return (int) (seconds * renderRate + 0.5); }

// Natural length of a voice whose slowest envelope decays with this time.
int lengthFor (double slowestSeconds)
{
    return samplesOf (tailTimeConstants * slowestSeconds) + samplesOf (endFadeSeconds);
}

// A velocity of 1 plays at full level; softer hits fall faster than linearly, like a
// drummer's touch (a ghost note at 0.25 sits about 18 dB under a full hit).
double loudnessOf (double velocity) { return velocity * std::sqrt (velocity); }

// An envelope that returns its value before multiplying, so the first sample gets exactly 1. Each
// next() is one sample of time; skipping a call holds the envelope still.
struct Decay
{
    explicit Decay (double seconds) : factor (decayFactor (seconds)) {}

    double next() noexcept
    {
        const double v = value;
        value *= factor;
        return v;
    }

    double value = 1.0;
    double factor;
};

// A phase in turns, 0..1.
struct Phase
{
    // Returns the phase before the step, so a new oscillator starts at 0. A single subtraction
    // keeps the value below 1 as long as hz lies between 0 and renderRate.
    double advance (double hz) noexcept
    {
        const double p = value;
        value += hz / renderRate;
        if (value >= 1.0)
            value -= 1.0;
        return p;
    }

    double square (double hz) noexcept { return advance (hz) < 0.5 ? 1.0 : -1.0; }

    double value = 0.0;
};

// Moves a fixed share of the remaining distance towards the input each sample; the share comes
// from expOf to keep the result bit-identical across machines.
struct OnePoleLow
{
    explicit OnePoleLow (double hz) : coeff (1.0 - expOf (-twoPi * hz / renderRate)) {}

    double process (double x) noexcept
    {
        state += (x - state) * coeff;
        return state;
    }

    double coeff, state = 0.0;
};

Svf makeSvf (double hz, double damping)
{
    Svf f;
    f.setup (hz, damping);
    return f;
}

// Shapes a finished voice: a short rise and a short fade, so that neither its start
// nor a cut-off end (a choked hat) clicks.
void finish (std::vector<double>& out)
{
    // Both ramps are cut to the buffer's length, so even a one-sample voice stays in bounds.
    const int n = (int) out.size();
    const int rise = std::min (n, samplesOf (attackSeconds));
    for (int i = 0; i < rise; ++i)
        out[(size_t) i] *= (double) i / (double) rise;
    // Runs backwards from the last sample, which is multiplied by 0, so the voice ends in exact
    // silence.
    const int fade = std::min (n, samplesOf (endFadeSeconds));
    for (int i = 0; i < fade; ++i)
        out[(size_t) (n - 1 - i)] *= (double) i / (double) fade;
}

// A sine whose pitch falls from kickStartHz to kickEndHz, plus a very short burst of filtered
// noise, both driven into the clipper. With the default kit the pitch starts at 150 Hz and has
// dropped to about 87 Hz after one sweep time of 15 ms.
void kick (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    // A short, damped kick: a long boom would keep the rack's hit detector firing.
    Decay amp (kit.kickDecaySeconds), sweep (kit.kickSweepSeconds), click (0.0015);
    OnePoleLow clickTone (2200.0);
    Phase phase;
    // Dividing by softClip of the drive makes an input of 1 come out at the hit's loudness
    // whatever the drive, so kickDrive changes the colour more than the level. It must not be 0.
    const double gain = loudnessOf (velocity) / softClip (kit.kickDrive);
    for (auto& y : out)
    {
        const double hz = kit.kickEndHz + (kit.kickStartHz - kit.kickEndHz) * sweep.next();
        const double body = sinTurns (phase.advance (hz)) * amp.next();
        const double snap = clickTone.process (random.bipolar()) * click.next() * kit.kickClick;
        y = gain * softClip (kit.kickDrive * (body + snap));
    }
}

// Three falling sine modes for the shell and band-limited noise for the wires. The noise is drawn
// on each sample, outside the test for the shell, so the number of random draws depends only on
// the voice's length.
void snare (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    // The modes of a struck membrane above its fundamental.
    constexpr double secondModeRatio = 1.59, thirdModeRatio = 2.14;
    // The upper modes decay faster than the first, which is why testing body1 alone below is
    // enough to drop all three.
    Decay body1 (kit.snareBodySeconds), body2 (0.7 * kit.snareBodySeconds), body3 (0.5 * kit.snareBodySeconds);
    // A softer hit has shorter and duller wires: at velocity 0.25 the noise decay is 0.66 of the
    // kit's and the low-pass cutoff 0.7. Up to velocity 1 the decay never exceeds
    // snareNoiseSeconds, the value slowestDecayOf relies on.
    Decay pitch (0.008), noiseEnv (kit.snareNoiseSeconds * (0.55 + 0.45 * velocity));
    Svf noiseHigh = makeSvf (kit.snareNoiseLowHz, 1.2);
    Svf noiseLow = makeSvf (kit.snareBrightHz * (0.6 + 0.4 * velocity), 1.3);
    Phase p1, p2, p3;
    const double gain = loudnessOf (velocity);
    for (auto& y : out)
    {
        double tone = 0.0;
        // The limit is reached after about 13.8 time constants: with the default 0.05 s body, some
        // 0.69 s into a voice that lasts 1.12 s when it is not cut.
        if (body1.value > inaudible) // the shell has died away long before the wires
        {
            const double hz = kit.snareHz * (1.0 + 0.35 * pitch.next());
            tone = sinTurns (p1.advance (hz)) * body1.next()
                   + 0.6 * sinTurns (p2.advance (hz * secondModeRatio)) * body2.next()
                   + 0.4 * sinTurns (p3.advance (hz * thirdModeRatio)) * body3.next();
        }
        // High-pass first, then low-pass, which leaves the noise between the two cutoffs.
        const double wires = noiseLow.process (noiseHigh.process (random.bipolar()).high).low * noiseEnv.next();
        y = gain * (kit.snareBody * tone + 0.9 * wires);
    }
}

// Band-passed noise for the strike and two decaying sines for the stick and rim. percTune moves
// the sines but not the strike's filter.
void crossStick (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    Decay click (0.0012), wood (crossStickSeconds), rim (0.012);
    Svf clickBand = makeSvf (2200.0, 0.8);
    Phase p1, p2;
    const double gain = loudnessOf (velocity);
    for (auto& y : out)
    {
        const double c = clickBand.process (random.bipolar()).band * click.next();
        const double t = 0.6 * sinTurns (p1.advance (460.0 * kit.percTune)) * wood.next()
                         + 0.4 * sinTurns (p2.advance (1650.0 * kit.percTune)) * rim.next();
        y = gain * (1.6 * c + t);
    }
}

// Detuned square waves at inharmonic ratios: the classic recipe for a metallic tone.
struct Metal
{
    // The ratios array must hold at least count entries; beyond maxPartials they are ignored.
    // Random starting phases, one draw per partial, keep the squares from all switching together
    // and make each hit a little different.
    Metal (double baseHz, const double* ratios, int count, Random& random)
        : numPartials (std::min (count, maxPartials))
    {
        for (int i = 0; i < numPartials; ++i)
        {
            hz[i] = baseHz * ratios[i];
            phases[i].value = random.unit();
        }
    }

    double next() noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < numPartials; ++i)
            sum += phases[i].square (hz[i]);
        // The average keeps the sum within -1 .. 1 however many partials there are.
        return sum / (double) numPartials;
    }

    static constexpr int maxPartials = 8;
    int numPartials;
    double hz[maxPartials] {};
    Phase phases[maxPartials];
};


// One voice for three hats, which differ in decay, level and, for the pedal, a darker band. The
// band-pass and then the 6000 Hz high-pass remove the low fundamentals of the squares and leave
// mostly their upper harmonics and noise.
void hat (Instrument instrument, double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    const bool pedal = instrument == Instrument::pedalHat;
    // Softer closed hats are shorter: at velocity 0.5 the decay is 0.85 of the kit's. It does not
    // exceed hatClosedSeconds up to velocity 1, so the length from slowestDecayOf covers it.
    const double seconds = instrument == Instrument::openHat ? kit.hatOpenSeconds
                           : pedal                           ? pedalHatSeconds
                                                             : kit.hatClosedSeconds * (0.7 + 0.3 * velocity);
    const double level = instrument == Instrument::openHat ? 0.8 : pedal ? 0.55 : 1.0;
    Metal metal (hatBaseHz * kit.hatTune, hatRatios, 6, random);
    Svf band = makeSvf (kit.hatBrightHz * (pedal ? 0.75 : 1.0), 0.9);
    Svf high = makeSvf (6000.0, 1.4);
    Decay env (seconds);
    const double gain = level * loudnessOf (velocity);
    for (auto& y : out)
    {
        const double src = 0.6 * metal.next() + 0.5 * random.bipolar();
        y = gain * 1.8 * high.process (band.process (src).band).high * env.next();
    }
}

// Filtered metal and noise under two envelopes, a short ping for the stick and a long wash, with
// three sine partials on top for the bell.
void ride (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    constexpr double rideRatios[] = { 1.0, 1.34, 1.71, 2.13, 2.49, 2.87, 3.32 };
    constexpr double bellRatios[] = { 1.0, 2.08, 3.29 };
    Metal metal (340.0 * kit.hatTune, rideRatios, 7, random);
    Svf band = makeSvf (5200.0, 1.2);
    Svf high = makeSvf (3000.0, 1.4);
    Decay wash (rideSeconds), ping (0.05), bell (0.35);
    Phase bells[3];
    const double gain = loudnessOf (velocity);
    for (auto& y : out)
    {
        const double src = 0.7 * metal.next() + 0.3 * random.bipolar();
        // All three envelopes advance on each sample, whether or not the bell is computed, so they
        // stay in step.
        const double w = wash.next(), p = ping.next(), b = bell.next();
        double tone = 0.0;
        if (b > inaudible)
            for (int i = 0; i < 3; ++i)
                tone += sinTurns (bells[i].advance (620.0 * kit.hatTune * bellRatios[i])) / (double) (i + 1);
        y = gain * (high.process (band.process (src).band).high * (0.7 * w + 0.8 * p) + 0.12 * tone * b);
    }
}

void shaker (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    // 309 samples at this rate. Until the ramp is over env.next() is not called, so the decay
    // starts from 1 just where the ramp arrives and there is no step between them.
    const int rise = samplesOf (shakerRiseSeconds);
    Svf band = makeSvf (6500.0 * kit.percTune, 1.1);
    Svf high = makeSvf (4000.0, 1.4);
    Decay env (shakerSeconds * (0.7 + 0.3 * velocity));
    const double gain = loudnessOf (velocity);
    int i = 0;
    for (auto& y : out)
    {
        // The beads swell before they fall: the attack is a ramp, not a strike.
        const double swell = i < rise ? (double) i / (double) rise : env.next();
        y = gain * 1.6 * high.process (band.process (random.bipolar()).band).high * swell;
        ++i;
    }
}

// Squares between 4100 and about 8300 Hz, before tuning, mixed with noise and high-passed. The two
// envelope weights add up to 1: a quick strike and a quieter, longer jingle.
void tambourine (double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    constexpr double jingleRatios[] = { 1.0, 1.378, 1.683, 2.024 };
    Metal jingles (4100.0 * kit.percTune, jingleRatios, 4, random);
    Svf high = makeSvf (5000.0, 1.0);
    Decay fast (0.012), slow (tambourineSeconds);
    const double gain = loudnessOf (velocity);
    for (auto& y : out)
    {
        const double src = 0.5 * jingles.next() + 0.6 * random.bipolar();
        y = gain * high.process (src).high * (0.6 * fast.next() + 0.4 * slow.next());
    }
}

// Two squares about a fifth apart through one band-pass. It draws no random numbers, so a cowbell
// leaves the noise of later voices as it was.
void cowbell (double velocity, const Kit& kit, Random&, std::vector<double>& out)
{
    Phase a, b;
    Svf band = makeSvf (1000.0 * kit.percTune, 0.6);
    Decay fast (0.02), slow (cowbellSeconds);
    const double gain = loudnessOf (velocity);
    for (auto& y : out)
    {
        const double src = a.square (562.0 * kit.percTune) + b.square (845.0 * kit.percTune);
        y = gain * 0.5 * band.process (src).band * (0.7 * fast.next() + 0.3 * slow.next());
    }
}

// The pitch starts at hz * (1 + bendDepth) and settles to hz with time bendSeconds; slap is the
// level of the noise burst at the strike.
struct DrumTuning
{
    double hz, decaySeconds, bendDepth, bendSeconds, slap;
};

// The default is the low tom, so an instrument that reaches here by mistake sounds like one.
DrumTuning tuningOf (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::congaHigh: return { 330.0, 0.12, 0.25, 0.010, 0.45 };
        case Instrument::congaLow: return { 220.0, 0.16, 0.25, 0.010, 0.40 };
        case Instrument::tomHigh: return { 150.0, 0.25, 0.40, 0.020, 0.25 };
        default: return { 105.0, 0.32, 0.40, 0.020, 0.25 };
    }
}

// Congas and toms: a bending sine, an overtone that dies sooner and a 4 ms noise slap, softly
// clipped. The high conga starts at 330 * 1.25 = 412.5 Hz before percTune. As in the kick, the
// gain divides out what the clipper does to an input of 1.
void drum (Instrument instrument, double velocity, const Kit& kit, Random& random, std::vector<double>& out)
{
    constexpr double membraneRatio = 1.59;
    const DrumTuning t = tuningOf (instrument);
    Decay amp (t.decaySeconds), overtone (0.4 * t.decaySeconds), bend (t.bendSeconds), slapEnv (0.004);
    Svf slapBand = makeSvf (1800.0, 1.0);
    Phase p1, p2;
    const double gain = loudnessOf (velocity) / softClip (1.2);
    for (auto& y : out)
    {
        const double hz = t.hz * kit.percTune * (1.0 + t.bendDepth * bend.next());
        const double tone = sinTurns (p1.advance (hz)) * amp.next()
                            + 0.25 * sinTurns (p2.advance (hz * membraneRatio)) * overtone.next();
        const double slap = t.slap * slapBand.process (random.bipolar()).band * slapEnv.next();
        y = gain * softClip (1.2 * (tone + slap));
    }
}

// Must match the envelopes inside the voices: one that decays more slowly than the time given here
// would be cut by the closing fade. The shaker adds its rise because its decay starts only after
// it.
double slowestDecayOf (Instrument instrument, const Kit& kit)
{
    switch (instrument)
    {
        case Instrument::kick: return kit.kickDecaySeconds;
        case Instrument::snare: return std::max (kit.snareBodySeconds, kit.snareNoiseSeconds);
        case Instrument::crossStick: return crossStickSeconds;
        case Instrument::closedHat: return kit.hatClosedSeconds;
        case Instrument::openHat: return kit.hatOpenSeconds;
        case Instrument::pedalHat: return pedalHatSeconds;
        case Instrument::ride: return rideSeconds;
        case Instrument::shaker: return shakerSeconds + shakerRiseSeconds;
        case Instrument::tambourine: return tambourineSeconds;
        case Instrument::cowbell: return cowbellSeconds;
        default: return tuningOf (instrument).decaySeconds;
    }
}
} // namespace

double sinTurns (double turns) noexcept
{
    // Drops the whole turns, so the argument must fit a 64-bit integer. For 1.9 this leaves 0.9,
    // which becomes -0.1; 0.4 stays and is then folded to 0.1, which has the same sine.
    double t = turns - (double) (int64_t) turns; // -1 .. 1
    if (t >= 0.5)
        t -= 1.0;
    else if (t < -0.5)
        t += 1.0;
    // sin (pi - x) = sin (x): fold into a quarter turn either side of zero.
    if (t > 0.25)
        t = 0.5 - t;
    else if (t < -0.25)
        t = -0.5 - t;
    const double x = twoPi * t, x2 = x * x;
    // The series up to x^13, nested so that it needs only products and sums. Regrouping it can
    // change the rounding, and with that the rendered bytes.
    return x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 + x2 * (-1.0 / 39916800.0 + x2 * (1.0 / 6227020800.0)))))));
}

double cosTurns (double turns) noexcept { return sinTurns (turns + 0.25); }

double expOf (double x) noexcept
{
    // Below this the result is under 1e-304; returning 0 keeps the halving loop short and out of
    // the subnormal range.
    if (x < -700.0)
        return 0.0;
    // x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its series, then times 2^k.
    const double kReal = x / ln2;
    // Rounds to the nearest integer on either side of zero. For x = -2, k is -3 and r about
    // 0.0794; the series gives 1.0827, and three halvings make 0.1353.
    const int64_t k = (int64_t) (kReal < 0.0 ? kReal - 0.5 : kReal + 0.5);
    const double r = x - (double) k * ln2;
    // With r at most about 0.347 in size, the terms after the fourteenth are too small to change a
    // double.
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 14; ++n)
    {
        term *= r / (double) n;
        sum += term;
    }
    // Doubling and halving are exact here, so this loop adds no rounding error.
    const double two = k < 0 ? 0.5 : 2.0;
    for (int64_t i = 0; i < (k < 0 ? -k : k); ++i)
        sum *= two;
    return sum;
}

// For 0.1 s the factor is about 0.999773. A time of 0 gives minus infinity, which expOf turns into
// 0, an envelope of a single sample.
double decayFactor (double seconds) noexcept { return expOf (-1.0 / (seconds * renderRate)); }

double softClip (double x) noexcept { return x / std::sqrt (1.0 + x * x); }

// The state must not be 0, which the shifts would leave at 0 for good; the constructor replaces
// such a seed. The multiplication scrambles only the output, not the stored state, and the upper
// 32 bits are returned.
uint32_t Random::next() noexcept
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (uint32_t) ((state * 0x2545f4914f6cdd1dull) >> 32);
}

// Divides by 2^32, which is exact in a double; the largest result is just below 1, so it can serve
// as a Phase value directly.
double Random::unit() noexcept { return (double) next() / 4294967296.0; }

double Random::bipolar() noexcept { return 2.0 * unit() - 1.0; }

// Must run before process, since the default coefficients are zeros. It leaves ic1 and ic2 alone,
// so the filter's memory survives a change of cutoff.
void Svf::setup (double cutoff, double damping) noexcept
{
    // The limit of 19845 Hz keeps the tangent finite: it grows without bound as the cutoff nears
    // half the sample rate.
    const double turns = std::min (cutoff, 0.45 * renderRate) / (2.0 * renderRate);
    const double g = sinTurns (turns) / cosTurns (turns); // tan (pi f / fs)
    k = damping;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

// Solves both integrators for the current sample at once, then stores their new states in ic1 and
// ic2. The three outputs satisfy low + k * band + high = x.
Svf::Outputs Svf::process (double x) noexcept
{
    const double v3 = x - ic2;
    const double band = a1 * ic1 + a2 * v3;
    const double low = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0 * band - ic1;
    ic2 = 2.0 * low - ic2;
    return { low, band, x - k * band - low };
}

void renderVoice (Instrument instrument, double velocity, const Kit& kit, Random& random,
                  int maxLength, std::vector<double>& out)
{
    // At least one sample, even for a maxLength of 0 or less, so the result is never empty. The
    // length also sets how many noise values most voices draw, so a hit choked earlier changes the
    // noise of those that follow.
    const int length = std::max (1, std::min (maxLength, lengthFor (slowestDecayOf (instrument, kit))));
    out.assign ((size_t) length, 0.0);
    switch (instrument)
    {
        case Instrument::kick: kick (velocity, kit, random, out); break;
        case Instrument::snare: snare (velocity, kit, random, out); break;
        case Instrument::crossStick: crossStick (velocity, kit, random, out); break;
        case Instrument::closedHat:
        case Instrument::openHat:
        case Instrument::pedalHat: hat (instrument, velocity, kit, random, out); break;
        case Instrument::ride: ride (velocity, kit, random, out); break;
        case Instrument::shaker: shaker (velocity, kit, random, out); break;
        case Instrument::tambourine: tambourine (velocity, kit, random, out); break;
        case Instrument::cowbell: cowbell (velocity, kit, random, out); break;
        case Instrument::congaHigh:
        case Instrument::congaLow:
        case Instrument::tomHigh:
        case Instrument::tomLow: drum (instrument, velocity, kit, random, out); break;
    }
    // Comes last because the closing fade has to sit at the actual end, whether the voice ran out
    // or was cut by maxLength.
    finish (out);
}
} // namespace demoloops
