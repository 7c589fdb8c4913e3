/*
 * Turns a stereo slice, in place, into a formant voice: the input is driven through a tanh curve
 * at twice the rate, sung through three band-passes, joined by a high-passed and a low-passed
 * share of the undriven input, and mixed with the dry signal. A position (tongue and jaw) sets the
 * formants and is recomputed once per control tick of 16 samples, moved by the settings, a bar
 * pattern or a random kick from a hit. Between ticks the filter designs stand still while the
 * gains glide per sample. Call prepare first, since the coefficients depend on the rate;
 * setParameters then only moves targets, and process does the gliding. The tick counter carries
 * over between calls, so the slice length does not shift the control grid.
 */
#include "HarrickUnit.h"

#include "../dsp/Glide.h"
#include "../dsp/SectionPair.h"
#include "../dsp/StereoPair.h"
#include "LaneCurves.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// In the row order of setParameters, whose settings array and the one in prepare must list the
// members in this same order. A row that is NaN takes its value from here.
constexpr double defaults[HarrickUnit::numSettings] = { 0.5, 0.5, 0.5, 0.5, 0.2, 0.25, 1.0, 0.5, 1.0 };
constexpr double defaultTempo = 120.0;
constexpr double slowestTempo = 1.0; // tempos at or below it keep the last one

// Time constants: a glide covers about 63% of its distance in this time. At 48 kHz the mix glide
// moves 1/960 of the remaining way per sample.
constexpr double mixGlideSeconds = 0.02;
constexpr double formantFreqGlideSeconds = 0.012;
constexpr double formantQGlideSeconds = 0.03;
constexpr int controlInterval = 16; // samples per control tick
constexpr double glideSnapDistance = 1.0e-9;     // lands the per-sample gains exactly
constexpr double positionSnapDistance = 1.0e-12; // lands the position exactly
constexpr double quietKick = 1.0e-12;            // a kick this small has died away
// Filter states below this are silence (-400 dBFS). Cleared every control tick, they
// never reach the subnormal range: the fastest section loses at most 10^-12 per tick.
constexpr double quietState = 1.0e-20;

// The fixed filters.
constexpr double airFrequency = 6000.0;
constexpr double bodyFrequency = 90.0;
// Just under half the rate, so that no filter is designed at or above the Nyquist frequency.
constexpr double highestFrequencyRatio = 0.49; // x sampleRate
constexpr double lowestFrequency = 10.0;
constexpr double airBodyQ = 1.1220184543019633; // 10^(1/20)
constexpr double oversampling = 2.0;
constexpr double oversampledCutoffRatio = 0.45; // x sampleRate, designed at the oversampled rate
constexpr double oversampledQ[2] = { 0.70794578438413791, 1.4125375446227544 }; // 10^(-3/20), 10^(3/20)

// The drive stage.
constexpr double driveSpan = 14.0;
constexpr double growlGainSpan = 0.5;
// Every second oversampled step is a zero, which halves the level of the band that is kept; this
// gain restores it.
constexpr double zeroStuffingGain = 2.0;
constexpr double breathSpan = 1.2;

// The mix of the voice.
constexpr double formant1Level = 1.4, formant2Level = 1.1, formant3Level = 0.6, bodyLevel = 0.7;

// The formant map from the position.
constexpr double f1Open = 560.0, f1Base = 270.0;
constexpr double qSpan = 22.0, qBase = 2.0, upperQShare = 0.8;
constexpr double f2Front = 2300.0, f2TongueSpan = 1550.0, f2OpenSpan = 250.0, f2FloorOpen = 560.0, f2FloorBase = 520.0;
constexpr double f3Front = 2900.0, f3TongueSpan = 500.0;

// Movement.
constexpr double kickDecayBase = 2.0, kickDecaySpan = 10.0;   // per second
// With speed at 0.5 the position follows at 4 + 0.5 * 26 = 17 per second, and a kick dies away at
// 2 + 0.5 * 10 = 7 per second.
constexpr double followBase = 4.0, followSpan = 26.0;         // per second
constexpr double kickThreshold = 0.35;
constexpr double kickReach = 0.45;
constexpr double kickTurn = 6.28; // a draw of 0..1 as an angle
constexpr double beatsPerBar = 4.0;

struct Point
{
    double x, y;
};

// Only the first numPoints entries are played; the rest are padding that controlTick never
// reaches.
struct Pattern
{
    int numPoints;
    Point points[3];
};

// Chatter 2, 3 and 4: the points of one bar, equal steps.
constexpr Pattern patterns[] = {
    { 2, { { 0.78, 0.06 }, { 0.96, 0.95 }, { 0.0, 0.0 } } },
    { 3, { { 0.04, 0.95 }, { 0.24, 0.36 }, { 0.30, 0.06 } } },
    { 3, { { 0.90, 0.66 }, { 0.50, 0.50 }, { 0.96, 0.95 } } },
};

// Must not be 0: the generator only multiplies, so a zero seed would stay zero for good.
constexpr uint32_t resetSeed = 5;
constexpr uint64_t minstdMultiplier = 16807;
constexpr uint64_t minstdModulus = 2147483647;

// The NaN test comes first because a clamp lets NaN through; infinities simply land on 0 or 1.
double unitValue (double v, double fallback) noexcept { return std::isnan (v) ? fallback : std::clamp (v, 0.0, 1.0); }

// Keeps a bad input sample out of the recursive filters, where it would stay in the states long
// after it had passed.
double finiteOrZero (double v) noexcept { return std::isfinite (v) ? v : 0.0; }

void flush (double& state) noexcept
{
    if (std::abs (state) < quietState)
        state = 0.0;
}

void flush (BiquadSection& section) noexcept
{
    flush (section.z1);
    flush (section.z2);
}

// The band-pass of constant 0 dB peak gain, written out for the control tick.
BiquadCoeffs bandPass (double frequency, double q, double sampleRate) noexcept
{
    // With b1 at zero and b2 = -b0 the response is zero at DC and at Nyquist, and the gain at the
    // centre is 1 whatever q is, so a higher resonance narrows a formant without lifting its peak.
    // q must not be 0; the map from the position keeps it above 1.
    const double w = 2.0 * pi * frequency / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    BiquadCoeffs c;
    c.b0 = alpha / a0;
    c.b1 = 0.0;
    c.b2 = -alpha / a0;
    c.a1 = -2.0 * std::cos (w) / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

// Where the bar is, 0..1: negative beats wrap like positive ones, no number is 0.
double barPhase (double beat) noexcept
{
    // Beat -1 gives -0.25 bars, less its floor of -1, so 0.75. A very small negative beat can
    // round to exactly 1.0, which controlTick allows for.
    const double bars = beat / beatsPerBar;
    return std::isfinite (bars) ? bars - std::floor (bars) : 0.0;
}
} // namespace

void HarrickUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;
    // The mix coefficient is a step per sample, while the two formant coefficients are steps per
    // control tick, hence controlInterval in their exponents.
    mixCoeff = 1.0 - std::exp (-1.0 / (mixGlideSeconds * fs));
    formantFreqCoeff = 1.0 - std::exp (-controlInterval / (formantFreqGlideSeconds * fs));
    formantQCoeff = 1.0 - std::exp (-controlInterval / (formantQGlideSeconds * fs));

    BiquadCoeffs air, body;
    designBiquadAt (HighPass, std::min (highestFrequencyRatio * fs, airFrequency), fs, airBodyQ, 0.0, air);
    designBiquadAt (LowPass, std::min (highestFrequencyRatio * fs, bodyFrequency), fs, airBodyQ, 0.0, body);
    airL.coeffs = airR.coeffs = air;
    bodyL.coeffs = bodyR.coeffs = body;

    const double overRate = oversampling * fs;
    double cutoff = oversampledCutoffRatio * fs;
    if (cutoff < lowestFrequency)
        cutoff = lowestFrequency;
    // The lower and upper bounds are applied in this order so that at a very low rate the Nyquist
    // limit has the last word.
    cutoff = std::min (cutoff, highestFrequencyRatio * overRate);
    for (int s = 0; s < 2; ++s)
    {
        BiquadCoeffs lowPass;
        designBiquadAt (LowPass, cutoff, overRate, oversampledQ[s], 0.0, lowPass);
        upL[s].coeffs = upR[s].coeffs = downL[s].coeffs = downR[s].coeffs = lowPass;
    }

    // A copy of the current settings, sent through setParameters again so that everything derived
    // from them is rebuilt without changing what was set.
    const double own[numSettings] = { x, y, throat, resonance, growl, breath, chatter, speed, mix };
    ready = false;
    setParameters (own, bpm);
    // Cleared again because the call above has just set it: the first setParameters after prepare
    // then lands at once instead of gliding from the old values.
    ready = false;
    reset();
}

// Every recursive section of the unit. Clearing, flushing and recovery all walk this list, so a
// section left out of it would keep its state through all three.
std::array<BiquadSection*, HarrickUnit::numSections> HarrickUnit::sections() noexcept
{
    return { &formant1L, &formant1R, &formant2L, &formant2R, &formant3L, &formant3R, &airL,     &airR,     &bodyL,
             &bodyR,     &upL[0],    &upL[1],    &upR[0],    &upR[1],    &downL[0],  &downL[1], &downR[0], &downR[1] };
}

void HarrickUnit::clearFilters() noexcept
{
    for (auto* section : sections())
        section->reset();
}

// Starts the same sequence again: the fixed seed repeats the same kick angles, and tick 0 makes
// the next process begin with a control tick. The position must be set before updateTargets, which
// reads tongue and jaw for the formants.
void HarrickUnit::reset() noexcept
{
    clearFilters();
    kickX = kickY = 0.0;
    tongue = x;
    jaw = y;
    seed = resetSeed;
    tick = 0;
    updateTargets();
    snapToTargets();
}

void HarrickUnit::setParameters (const double* rows, double tempo) noexcept
{
    double* const settings[numSettings] = { &x, &y, &throat, &resonance, &growl, &breath, &chatter, &speed, &mix };
    // The chatter row is a mode number rather than a value of 0..1, so it passes unclamped here
    // and gets its own range below.
    for (int k = 0; k < numSettings; ++k)
        *settings[k] = k == chatterRow ? rows[k] : unitValue (rows[k], defaults[k]);
    chatter = std::isnan (chatter) ? defaults[chatterRow] : std::clamp (chatter, (double) stillChatter, (double) lastPatternChatter);
    // An unusable tempo falls back to the default here, whereas process keeps the tempo it already
    // has.
    bpm = tempo > slowestTempo && std::isfinite (tempo) ? tempo : defaultTempo;

    drive = growl * driveSpan + 1.0;
    // Scales the curve so that an input of 1 comes out as 1 at any drive: at growl 0 the drive is
    // 1, tanh gives 0.762 and the norm is 1.313. Drive is at least 1, so the division is never by
    // zero.
    driveNorm = 1.0 / std::tanh (drive);

    if (chatterIndex() == stillChatter)
    {
        // In the still mode the position jumps straight to the settings and a kick left from
        // another mode is dropped; the formants still glide to the new place.
        kickX = kickY = 0.0;
        tongue = x;
        jaw = y;
    }
    updateTargets();
    if (! ready)
    {
        snapToTargets();
        ready = true;
    }
}

int HarrickUnit::chatterIndex() const noexcept
{
    // Rounds to the nearest mode, so 1.5 counts as 2. The clamp keeps the pattern index inside its
    // table.
    return std::clamp ((int) std::floor (chatter + 0.5), (int) stillChatter, (int) lastPatternChatter);
}

void HarrickUnit::updateTargets() noexcept
{
    wetTarget = mix;
    dryTarget = 1.0 - mix;
    growlGainTarget = growl * growlGainSpan + 1.0;
    breathGainTarget = breath * breathSpan;
    updateFormantTargets();
}

void HarrickUnit::updateFormantTargets() noexcept
{
    // The throat shifts all three formants together by up to half an octave: 0.5 gives 1, 0 gives
    // 0.707 and 1 gives 1.414.
    const double s = std::pow (2.0, throat - 0.5);
    const double open = 1.0 - jaw;
    f1Target = (open * f1Open + f1Base) * s;
    q1Target = resonance * resonance * qSpan + qBase;
    // The second argument is a floor that stays 250 Hz (before scaling) above the first formant's
    // value for the same jaw, so the two cannot cross. With tongue 1 and jaw 0 the first argument
    // is 750 and the floor of 1080 wins; with both at 0.5 it is 1462.5 against 800.
    f2Target = std::max (f2Front - tongue * f2TongueSpan - open * f2OpenSpan * (1.0 - tongue), open * f2FloorOpen + f2FloorBase) * s;
    q2Target = q1Target * upperQShare;
    f3Target = (f3Front - tongue * f3TongueSpan) * s;
    q3Target = q1Target * upperQShare;
}

// Lands all glided values without a ramp. The formants must be redesigned here, because the voice
// reads their coefficients and not f1 to q3.
void HarrickUnit::snapToTargets() noexcept
{
    dry = dryTarget;
    wet = wetTarget;
    growlGain = growlGainTarget;
    breathGain = breathGainTarget;
    f1 = f1Target;
    f2 = f2Target;
    f3 = f3Target;
    q1 = q1Target;
    q2 = q2Target;
    q3 = q3Target;
    designFormants();
}

void HarrickUnit::designFormants() noexcept
{
    const double highest = highestFrequencyRatio * sampleRate;
    formant1L.coeffs = formant1R.coeffs = bandPass (std::clamp (f1, lowestFrequency, highest), q1, sampleRate);
    formant2L.coeffs = formant2R.coeffs = bandPass (std::clamp (f2, lowestFrequency, highest), q2, sampleRate);
    formant3L.coeffs = formant3R.coeffs = bandPass (std::clamp (f3, lowestFrequency, highest), q3, sampleRate);
}

double HarrickUnit::nextDraw() noexcept
{
    // The product needs 64 bits, as it can pass 2^32 long before the modulus is taken. From the
    // reset seed 5 the next value is 84035. The seed stays between 1 and the modulus less 1, so a
    // draw is never exactly 0 or 1.
    seed = (uint32_t) (((uint64_t) seed * minstdMultiplier) % minstdModulus);
    return (double) seed / (double) minstdModulus;
}

void HarrickUnit::controlTick (double beat) noexcept
{
    Point target { x, y };
    const int k = chatterIndex();
    if (k >= firstPatternChatter)
    {
        const Pattern& pattern = patterns[k - firstPatternChatter];
        // With three points a phase of 0.5 gives floor (1.5), the second point. The upper limit
        // catches a phase that was rounded up to 1.0, which would otherwise index past the last
        // point.
        const int step = std::min ((int) std::floor (pattern.numPoints * barPhase (beat)), pattern.numPoints - 1);
        target = pattern.points[step];
    }

    kickX *= kickDecay;
    kickY *= kickDecay;
    // Without this the decay would go on shrinking the kick into subnormal numbers.
    if (std::abs (kickX) < quietKick)
        kickX = 0.0;
    if (std::abs (kickY) < quietKick)
        kickY = 0.0;

    // Clamped after the kick is added, since a kick near an edge would push the position out of
    // the 0..1 that the formant map expects.
    const double tx = std::clamp (target.x + kickX, 0.0, 1.0);
    const double ty = std::clamp (target.y + kickY, 0.0, 1.0);
    glideToward (tongue, tx, 1.0 - followFactor, positionSnapDistance);
    glideToward (jaw, ty, 1.0 - followFactor, positionSnapDistance);

    // The targets come from the position just moved, and the formants then glide towards them, so
    // a jump of the target is smoothed twice. The redesign has to follow the glides for the coming
    // run to hear them.
    updateFormantTargets();
    f1 += (f1Target - f1) * formantFreqCoeff;
    f2 += (f2Target - f2) * formantFreqCoeff;
    f3 += (f3Target - f3) * formantFreqCoeff;
    q1 += (q1Target - q1) * formantQCoeff;
    q2 += (q2Target - q2) * formantQCoeff;
    q3 += (q3Target - q3) * formantQCoeff;
    designFormants();

    flushQuietStates();
}

void HarrickUnit::flushQuietStates() noexcept
{
    for (auto* section : sections())
        flush (*section);
}

void HarrickUnit::takeHit (const HitEvent& hit) noexcept
{
    // Written as a negated comparison so that a NaN strength is refused too. Refused hits take no
    // draw, so they leave the sequence of angles alone.
    if (chatterIndex() != hitChatter || ! (hit.strength >= kickThreshold))
        return;
    const double strength = std::min (hit.strength, 1.0);
    const double angle = nextDraw() * kickTurn;
    // Replaces any kick still dying away instead of adding to it, so the offset never exceeds
    // 0.45. A strength of 0.5 throws the position 0.225 away in a random direction.
    kickX = std::cos (angle) * kickReach * strength;
    kickY = std::sin (angle) * kickReach * strength;
}

void HarrickUnit::recoverFromNonFiniteState() noexcept
{
    // One NaN or infinity makes the whole sum non-finite, even when opposite infinities meet, so a
    // single test covers all the states.
    double sum = 0.0;
    for (const auto* section : sections())
        sum += section->z1 + section->z2;
    if (! std::isfinite (sum))
        clearFilters();

    // The glides feed on their own last value and could not leave a NaN by themselves. The
    // position restarts from the settings, and the targets are recomputed from it before the snap.
    if (! std::isfinite (tongue + jaw + kickX + kickY + f1 + f2 + f3 + q1 + q2 + q3 + dry + wet + growlGain + breathGain))
    {
        kickX = kickY = 0.0;
        tongue = x;
        jaw = y;
        updateTargets();
        snapToTargets();
    }
}

namespace
{
// std::clamp (x, -1, 1) in each lane (a NaN lane stays NaN).
StereoPair clampUnit (StereoPair x) noexcept
{
    const StereoPair below = pairOf (-1.0, -1.0), above = pairOf (1.0, 1.0);
    const StereoPair kept = above < x ? above : x;
    return x < below ? below : kept;
}
} // namespace

// The voice of each sample of a run, as the unit's signal path describes it, in stages
// over the run (the oversampled steps into the curve, the curve, the steps out of it,
// then the formants and the mix), both channels side by side. The curve's exponential
// is fastExp's (within a few ulp of the library's); every other value comes from the
// same operations as one sample at a time. Within a run the filters' designs stand still.
void HarrickUnit::voiceRun (double* left, double* right, int length) noexcept
{
    // Sized for one control interval, so length must not exceed 16; process cuts its runs to fit.
    double growlGains[controlInterval], breathGains[controlInterval], drys[controlInterval], wets[controlInterval];
    for (int j = 0; j < length; ++j)
    {
        glideToward (growlGain, growlGainTarget, mixCoeff, glideSnapDistance);
        glideToward (breathGain, breathGainTarget, mixCoeff, glideSnapDistance);
        glideToward (dry, dryTarget, mixCoeff, glideSnapDistance);
        glideToward (wet, wetTarget, mixCoeff, glideSnapDistance);
        growlGains[j] = growlGain;
        breathGains[j] = breathGain;
        drys[j] = dry;
        wets[j] = wet;
    }

    StereoPair input[controlInterval];
    for (int j = 0; j < length; ++j)
        input[j] = pairOf (finiteOrZero (left[j]), finiteOrZero (right[j]));

    // Two steps at the oversampled rate per sample, the second with a stuffed zero.
    StereoPair stepped[2 * controlInterval];
    // The pairs carry the left and right states side by side through the loop; storeInto has to
    // put them back afterwards or the next run would start from old states.
    SectionPair up0 (upL[0], upR[0]), up1 (upL[1], upR[1]);
    const StereoPair stuffed = pairOf (0.0, 0.0);
    for (int j = 0; j < length; ++j)
    {
        const double gain = growlGains[j] * zeroStuffingGain;
        stepped[2 * j] = clampUnit (up1.process (up0.process (input[j] * gain)));
        stepped[2 * j + 1] = clampUnit (up1.process (up0.process (stuffed)));
    }
    up0.storeInto (upL[0], upR[0]);
    up1.storeInto (upL[1], upR[1]);

    // 1 - 2 / (exp (2a) + 1) is tanh (a); a = 0 gives 1 - 2 / 2 = 0. The steps were clamped to
    // -1..1 and the drive is at most 15, so the exponent stays within -30..30 and cannot overflow.
    for (int k = 0; k < 2 * length; ++k)
        stepped[k] = (1.0 - 2.0 / (laneCurves::exp (2.0 * (stepped[k] * drive)) + 1.0)) * driveNorm;

    StereoPair voiced[controlInterval];
    SectionPair down0 (downL[0], downR[0]), down1 (downL[1], downR[1]);
    for (int j = 0; j < length; ++j)
    {
        // The result is dropped, but the filters must still take this step, since they are
        // designed for the doubled rate and their states need both.
        down1.process (down0.process (stepped[2 * j]));
        voiced[j] = down1.process (down0.process (stepped[2 * j + 1])); // the second step survives the decimation
    }
    down0.storeInto (downL[0], downR[0]);
    down1.storeInto (downL[1], downR[1]);

    SectionPair formant1 (formant1L, formant1R), formant2 (formant2L, formant2R), formant3 (formant3L, formant3R);
    SectionPair air (airL, airR), body (bodyL, bodyR);
    for (int j = 0; j < length; ++j)
    {
        // The formants sing the driven signal c; breath, body and the dry share use the plain
        // input v, in which non-finite samples have already become 0.
        const StereoPair c = voiced[j], v = input[j];
        const StereoPair sung = formant1Level * formant1.process (c) + formant2Level * formant2.process (c)
                                + formant3Level * formant3.process (c);
        const StereoPair out = (sung + breathGains[j] * air.process (v) + bodyLevel * body.process (v)) * wets[j]
                               + v * drys[j];
        left[j] = out[0];
        right[j] = out[1];
    }
    formant1.storeInto (formant1L, formant1R);
    formant2.storeInto (formant2L, formant2R);
    formant3.storeInto (formant3L, formant3R);
    air.storeInto (airL, airR);
    body.storeInto (bodyL, bodyR);
}

void HarrickUnit::process (double* left, double* right, int numSamples, double beatPosition, double tempo,
                           const HitEvent* hitList, int hitCount) noexcept
{
    if (numSamples <= 0)
        return;
    if (tempo > slowestTempo && std::isfinite (tempo))
        bpm = tempo;
    // At 120 bpm and 48 kHz this is 1/24000 of a beat.
    const double beatsPerSample = bpm / 60.0 / sampleRate;
    if (hitList == nullptr)
        hitCount = 0;
    hitCount = std::clamp (hitCount, 0, maxHitEventsPerCall);

    // Once per call and before the first sample, so bad values left by the previous call do not
    // enter this one.
    recoverFromNonFiniteState();
    const double tickSeconds = controlInterval / sampleRate;
    kickDecay = std::exp (-(speed * kickDecaySpan + kickDecayBase) * tickSeconds);
    followFactor = std::exp (-(speed * followSpan + followBase) * tickSeconds);

    // In runs from one control tick to the next: a hit only moves the kick, which the
    // next tick reads, so the hits inside a run are taken before its voice.
    int nextHit = 0;
    // If the last call ended with tick at 10, a slice of 40 samples runs as 6, 16, 16 and 2, and
    // leaves tick at 2.
    for (int start = 0; start < numSamples;)
    {
        // A hit on the first sample of a run has to be taken before the control tick to move that
        // very tick. The list must be in ascending order of sampleIndex, because the scan stops at
        // the first later hit.
        for (; nextHit < hitCount && hitList[nextHit].sampleIndex <= start; ++nextHit)
            takeHit (hitList[nextHit]);
        if (tick == 0)
            controlTick (beatPosition + start * beatsPerSample);
        const int length = std::min (numSamples - start, controlInterval - tick);
        tick = (tick + length) % controlInterval;
        // A hit at sample 5 of a run from 0 to 15 is first heard at the tick on sample 16. Hits at
        // or beyond the end of the slice are not taken.
        for (; nextHit < hitCount && hitList[nextHit].sampleIndex < start + length; ++nextHit)
            takeHit (hitList[nextHit]);

        voiceRun (left + start, right + start, length);
        start += length;
    }
}
