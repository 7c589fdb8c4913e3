#include "HalvernUnit.h"

#include "HalvernMath.h"

#include "../dsp/Glide.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr double referenceRate = 44100.0;

constexpr double glideSamples = 128.0, glideSeconds = 0.03; // the glide step per call
constexpr double glideSnapDistance = 1.0e-9; // a glide this close lands, before it turns subnormal

constexpr double baseTapSeconds = 0.006;
constexpr int dryRingHeadroom = 4;
constexpr double dryRingSeconds = 0.016;

// Settings the unit holds in range itself (the others are held by their sections).
constexpr double largestGainDb = 60.0; // gains, tone bands and threshold: far beyond the controls
constexpr double fullMix = 0.9999;     // at or above it the dry pair is not read

// Targets are kept within this magnitude (far beyond every setting's range), so that
// no glide toward one can overflow.
constexpr double largestSetting = 1.0e12;

// Input: no number reads as silence, magnitudes stop at +60 dBFS.
constexpr double largestInput = 1000.0;
// Added to the input: keeps the filter states out of the subnormal range.
constexpr double inputBias = 1.0e-18;

// Transient detector and kick key.
constexpr double trFastAttackMs = 1.0, trFastReleaseMs = 50.0, trSlowAttackMs = 20.0, trSlowReleaseMs = 200.0;
constexpr double onsetFloor = 0.012;
constexpr double refractorySeconds = 0.04;
constexpr double kickKeyHz = 120.0;
constexpr double kickFastAttackMs = 1.0, kickFastReleaseMs = 40.0, kickSlowAttackMs = 25.0, kickSlowReleaseMs = 200.0;
constexpr double kickFloor = 0.02, kickRatio = 2.0;
constexpr double kickRefractorySeconds = 0.09;

// Sub.
constexpr double subHz = 45.0;
constexpr double subDecaySeconds = 0.26, subAttackSeconds = 0.002;
constexpr double subShare = 0.4;

// Safety ceiling: above the knee the level bends softly toward knee + span.
constexpr double ceilingKnee = 0.8, ceilingSpan = 0.2;

// States below this are silence (-400 dBFS): cleared once per call, so that nothing
// recursive decays into subnormal numbers even without flush-to-zero.
constexpr double quietState = 1.0e-20;

// A choice truncated toward zero, held to its table first: any value outside the table
// (of any size) acts as the fallback entry.
int choiceOf (double v, int count, int fallback) noexcept
{
    const int index = (int) std::clamp (v, -1.0, (double) count);
    return index >= 0 && index < count ? index : fallback;
}

double gainDb (double db) noexcept { return std::clamp (db, -largestGainDb, largestGainDb); }
double fromDb (double db) noexcept { return std::pow (10.0, db / 20.0); }
// Halves round up: floor (x + 0.5).
double roundHalfUp (double x) noexcept { return std::floor (x + 0.5); }

double takenSample (float x) noexcept
{
    const double v = x;
    if (! (std::abs (v) <= largestInput)) // no number, or too loud
        return std::isnan (v) ? 0.0 : std::copysign (largestInput, v);
    return v;
}

double ceilinged (double x) noexcept
{
    const double a = std::abs (x);
    if (a > ceilingKnee)
        return std::copysign (ceilingKnee + ceilingSpan * halvernMath::tanh ((a - ceilingKnee) / ceilingSpan), x);
    return a <= ceilingKnee ? x : 0.0; // no number leaves as silence
}
} // namespace

const double HalvernUnit::defaults[numParameters] = {
    0.0, 0.0, 0.0, 0.0, 0.0,            // inGain, lowShelf, lowMid, highMid, top
    0.0, 0.0, 24.0, 48000.0,            // drive, character, bits, rate
    20000.0, 20.0, 0.0,                 // lowpass, highpass, resonance
    0.0, 1.0, 10.0, 100.0,              // threshold, ratio, attack, release
    0.0, 0.0,                           // transient, sustain
    0.0, 0.5, 0.0, 0.0, 50.0,           // size, decay, gate, preDelay, damping
    0.0, 0.0,                           // outGain, sub
    5.0, 0.0, 0.0, 1.0, 0.0, 1.0,       // medMode, medAmount, medAge, medBw, medInst, medNoise
    0.25, 0.4, 0.55, 0.7, 0.0, 0.0,     // thTime, thFb, thTone, thLevel, thMode, thSend
    1.0,                                // mix
};

void HalvernUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;
    rateScale = fs / referenceRate;
    std::copy (std::begin (defaults), std::end (defaults), std::begin (target));
    std::copy (std::begin (defaults), std::end (defaults), std::begin (current));
    sectionBypassMask = 0;
    for (int k = 0; k < numPositions; ++k)
        sectionOrder[k] = k + 1;
    onsetRatio = 2.0;
    glideCoeff = 1.0 - std::exp (-glideSamples / (glideSeconds * fs));

    // The base tap is a whole number of samples: the medium at rest is then a pure delay,
    // exactly the latency the engine reports.
    lookaheadSamples = roundHalfUp (baseTapSeconds * fs);
    const int dryRing = (int) std::ceil (dryRingSeconds * fs) + dryRingHeadroom;
    dryL.prepare (dryRing);
    dryR.prepare (dryRing);
    medium.prepare (fs);
    throwDelay.prepare (fs);
    room.prepare (fs, rateScale);
    hit.prepare (fs);

    trFast.setTimes (fs, trFastAttackMs, trFastReleaseMs);
    trSlow.setTimes (fs, trSlowAttackMs, trSlowReleaseMs);
    kickFast.setTimes (fs, kickFastAttackMs, kickFastReleaseMs);
    kickSlow.setTimes (fs, kickSlowAttackMs, kickSlowReleaseMs);
    refractoryLength = (int32_t) roundHalfUp (refractorySeconds * fs);
    kickRefractoryLength = (int32_t) roundHalfUp (kickRefractorySeconds * fs);
    kickCoeff = 1.0 - std::exp (-twoPi * kickKeyHz / fs);
    subDecay = std::exp (-1.0 / (subDecaySeconds * fs));
    subPhaseStep = twoPi * subHz / fs;
    subAttack = 1.0 - std::exp (-1.0 / (subAttackSeconds * fs));

    clearSignalState();
    mixAmount = mixFrom = 1.0;
    updateCoefficients();
}

void HalvernUnit::clearSignalState() noexcept
{
    dryL.reset();
    dryR.reset();
    medium.reset();
    throwDelay.reset();
    room.reset();
    tone.reset();
    grit.reset();
    filter.reset();
    squash.grDb = 0.0;
    hit.fast.value = hit.slow.value = 0.0;
    trFast.value = trSlow.value = 0.0;
    refractory = 0;
    kickLp1 = kickLp2 = 0.0;
    kickFast.value = kickSlow.value = 0.0;
    kickRefractory = 0;
    subPhase = subEnv = subAmp = 0.0;
}

void HalvernUnit::reset() noexcept { std::copy (std::begin (target), std::end (target), std::begin (current)); }

void HalvernUnit::setParameter (int index, double value) noexcept
{
    if (index < 0 || index >= numParameters || ! std::isfinite (value))
        return;
    target[index] = std::clamp (value, -largestSetting, largestSetting);
    if (snaps (index))
        current[index] = target[index];
}

void HalvernUnit::updateCoefficients() noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (! snaps (i))
            glideToward (current[i], target[i], glideCoeff, glideSnapDistance);

    const double fs = sampleRate;
    const double* c = current;
    tone.design (fs, gainDb (c[lowShelf]), gainDb (c[lowMid]), gainDb (c[highMid]), gainDb (c[top]));
    filter.setup (fs, c[lowpass], c[highpass], c[resonance]);
    squash.setup (fs, gainDb (c[threshold]), c[ratio], c[attack], c[release]);
    room.setup (fs, rateScale, c[size], c[decay], c[gate], c[preDelay], c[damping]);
    grit.setup (fs, c[drive], choiceOf (c[character], HalvernGrit::numCharacters, HalvernGrit::tape), c[bits], c[rate]);

    // The throw reads its time and its send from the targets.
    throwDelay.setup (c[thTone], choiceOf (c[thMode], HalvernThrow::numModes, HalvernThrow::grain), c[thFb], c[thLevel],
                      target[thTime], target[thSend] > 0.5);
    medium.setup (choiceOf (c[medMode], HalvernMedium::numModes, HalvernMedium::stream), c[medAmount], c[medAge], c[medBw],
                  c[medInst], c[medNoise]);

    inputGain = fromDb (gainDb (c[inGain]));
    outputGain = fromDb (gainDb (c[outGain]));
    mixFrom = mixAmount;
    mixAmount = std::clamp (c[mix], 0.0, 1.0);
    subLevel = subShare * std::clamp (c[sub] / 100.0, 0.0, 1.0);
    hit.setup (c[transient], c[sustain]);
}

//==============================================================================
// Every recursive state held in a double, for the once-per-call checks. (The rings are
// fed from these states, so a state that is no number shows here first.)
template <typename Visit>
void HalvernUnit::forEachRecursiveState (Visit&& visit) noexcept
{
    for (auto& band : tone.bands)
        for (int ch = 0; ch < 2; ++ch)
        {
            visit (band.z1[ch]);
            visit (band.z2[ch]);
        }
    for (double* s : { &grit.lastInL, &grit.lastOutL, &grit.lastInR, &grit.lastOutR, &grit.heldL, &grit.heldR })
        visit (*s);
    for (auto* f : { &filter.lowPassL, &filter.lowPassR, &filter.highPassL, &filter.highPassR, &medium.lowPassL,
                     &medium.lowPassR, &medium.highPassL, &medium.highPassR, &medium.notchL, &medium.notchR })
    {
        visit (f->ic1);
        visit (f->ic2);
    }
    for (int b = 0; b < HalvernRoom::numCombs; ++b)
    {
        visit (room.combsL[b].store);
        visit (room.combsR[b].store);
    }
    for (double* s : { &squash.grDb, &hit.fast.value, &hit.slow.value, &room.gateEnv, &throwDelay.toneL,
                       &throwDelay.toneR, &throwDelay.feedbackL, &throwDelay.feedbackR, &throwDelay.send,
                       &throwDelay.time, &medium.noiseLp, &medium.noiseLp2, &medium.crackle, &medium.rumble,
                       &medium.rideRms, &medium.rideGain, &medium.dropGain, &trFast.value, &trSlow.value, &kickLp1,
                       &kickLp2, &kickFast.value, &kickSlow.value, &subEnv, &subAmp })
        visit (*s);
}

void HalvernUnit::recoverFromNonFiniteState() noexcept
{
    double sum = 0.0;
    forEachRecursiveState ([&sum] (double& s) { sum += s - s; }); // 0, or NaN when any is no number
    if (sum != 0.0)
        clearSignalState();
}

void HalvernUnit::flushQuietStates() noexcept
{
    forEachRecursiveState ([] (double& s) {
        if (std::abs (s) < quietState)
            s = 0.0;
    });
}

//==============================================================================
namespace
{
// Env::follow of two followers at once, each lane with its own coefficients; pickLarger
// is each lane's attack <= release.
StereoPair followBoth (StereoPair value, double x, StereoPair attack, StereoPair release, StereoPairBits pickLarger) noexcept
{
    const StereoPair in = { x, x };
    const StereoPair viaAttack = in + (value - in) * attack;
    const StereoPair viaRelease = in + (value - in) * release;
    const StereoPair larger = viaAttack < viaRelease ? viaRelease : viaAttack; // std::max
    const StereoPair smaller = viaRelease < viaAttack ? viaRelease : viaAttack; // std::min
    return pickLarger ? larger : smaller;
}
} // namespace

// The input gain, then the transient detector (a fast follower over a slow one, held off
// for a while after each hit) and the kick key (the mono input low-passed twice, then the
// same test) over the run, each pair of followers in one pair of lanes.
void HalvernUnit::takeInput (const float* inL, const float* inR, int n, StereoPair* gained, StereoPair* x,
                             bool* transientHits, bool* kickHits) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const double l = takenSample (inL[k]) * inputGain + inputBias;
        const double r = takenSample (inR[k]) * inputGain + inputBias;
        gained[k] = x[k] = StereoPair { l, r };
    }

    const StereoPair trAttack = { trFast.attack, trSlow.attack }, trRelease = { trFast.release, trSlow.release };
    const StereoPair kickAttack = { kickFast.attack, kickSlow.attack };
    const StereoPair kickRelease = { kickFast.release, kickSlow.release };
    const StereoPairBits trLarger = trAttack <= trRelease, kickLarger = kickAttack <= kickRelease;
    StereoPair tr = { trFast.value, trSlow.value }, kick = { kickFast.value, kickSlow.value };
    double lp1 = kickLp1, lp2 = kickLp2;
    int32_t trWait = refractory, kickWait = kickRefractory;
    for (int k = 0; k < n; ++k)
    {
        const double mono = (gained[k][0] + gained[k][1]) * 0.5;
        tr = followBoth (tr, std::abs (mono), trAttack, trRelease, trLarger);
        lp1 += (mono - lp1) * kickCoeff;
        lp2 += (lp1 - lp2) * kickCoeff;
        kick = followBoth (kick, std::abs (lp2), kickAttack, kickRelease, kickLarger);

        bool transientHit = false, kickHit = false;
        if (trWait > 0)
            --trWait;
        else if (tr[0] > onsetFloor && tr[0] > tr[1] * onsetRatio)
        {
            trWait = refractoryLength;
            transientHit = true;
        }
        if (kickWait > 0)
            --kickWait;
        else if (kick[0] > kickFloor && kick[0] > kickRatio * kick[1])
        {
            kickWait = kickRefractoryLength;
            kickHit = true;
        }
        transientHits[k] = transientHit;
        kickHits[k] = kickHit;
    }
    trFast.value = tr[0];
    trSlow.value = tr[1];
    kickFast.value = kick[0];
    kickSlow.value = kick[1];
    kickLp1 = lp1;
    kickLp2 = lp2;
    refractory = trWait;
    kickRefractory = kickWait;
}

bool HalvernUnit::sectionRepeats() const noexcept
{
    int seen = 0;
    for (const int code : sectionOrder)
    {
        if (code < toneCode || code > roomCode)
            continue;
        if ((seen & bitOf (code)) != 0)
            return true;
        seen |= bitOf (code);
    }
    return false;
}

void HalvernUnit::runSections (StereoPair* x, const bool* transientHits, int n) noexcept
{
    for (const int code : sectionOrder)
    {
        if (code < toneCode || code > roomCode)
            continue;
        const bool on = (sectionBypassMask & bitOf (code)) == 0;
        switch (code)
        {
            case toneCode:
                if (on)
                    tone.run (x, n);
                break;
            case gritCode:
                if (on)
                    grit.run (x, n);
                break;
            case filterCode:
                if (on)
                    filter.run (x, n);
                break;
            case squashCode:
                if (on)
                    squash.run (x, n);
                else
                    squash.letGo (n);
                break;
            case hitCode: hit.run (x, n, on); break;
            default: // roomCode
                if (on && room.audible())
                    room.run (x, transientHits, n);
                else
                    room.gateEnv = 1.0;
                break;
        }
    }
}

void HalvernUnit::startSub() noexcept
{
    subEnv = 1.0;
    subPhase = 0.0;
}

void HalvernUnit::outputStage (double& l, double& r) noexcept
{
    l *= outputGain;
    r *= outputGain;
    if (subLevel > 0.0)
    {
        subEnv *= subDecay;
        subAmp += (subEnv - subAmp) * subAttack;
        subPhase += subPhaseStep;
        if (subPhase > twoPi)
            subPhase -= twoPi;
        const double s = halvernMath::sine (subPhase) * subAmp * subLevel;
        l += s;
        r += s;
    }
}

void HalvernUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    recoverFromNonFiniteState();
    flushQuietStates();
    updateCoefficients();
    if (numSamples < 1)
        return;

    // Each section takes a whole run at a time, unless one is named twice in the order:
    // it then runs twice on each sample, and runs of one sample keep that.
    const int run = sectionRepeats() ? 1 : maxRun;
    for (int start = 0; start < numSamples; start += run)
        processRun (inL, inR, outL, outR, start, std::min (run, numSamples - start), numSamples);
}

void HalvernUnit::processRun (const float* inL, const float* inR, float* outL, float* outR, int start, int n,
                              int numSamples) noexcept
{
    // The input gain and the transient detector, then the sections over the run.
    StereoPair gained[maxRun], x[maxRun];
    // The kick key too: it reads the gained input only, and its hits start the sub
    // sample by sample below.
    bool transientHits[maxRun] = {}, kickHits[maxRun] = {};
    takeInput (inL + start, inR + start, n, gained, x, transientHits, kickHits);
    runSections (x, transientHits, n);

    // The throw and the medium draw from one generator: what draws stays sample by
    // sample, in its order (the throw's groups draw nothing in their first half). When
    // the medium is an MP3 (one draw a sample) and the throw is no Grain, the throw, the
    // medium and the rest each take the whole run in turn: a Tape or Digital throw draws
    // nothing; a BBD draws two numbers on every sample before the medium's one, so they
    // are drawn first, in that order, and handed to each.
    const int throwMode = throwDelay.mode;
    if (throwMode != HalvernThrow::grain && medium.runsMp3())
    {
        if (throwMode == HalvernThrow::bbd)
        {
            double throwDraws[2 * maxRun], mediumDraws[maxRun];
            for (int k = 0; k < n; ++k)
            {
                throwDraws[2 * k] = rng.uniform();
                throwDraws[2 * k + 1] = rng.uniform();
                mediumDraws[k] = rng.uniform();
            }
            throwDelay.runBbd (x, n, throwDraws);
            medium.runMp3 (x, lookaheadSamples, n, mediumDraws);
        }
        else
        {
            throwDelay.run (x, n, rng);
            medium.runMp3 (x, lookaheadSamples, n, rng);
        }
        if (mixFrom == mixAmount && mixAmount >= fullMix) // the dry pair is not read
        {
            finishRun (x, gained, kickHits, n, outL + start, outR + start);
            return;
        }
        for (int k = 0; k < n; ++k)
        {
            const int i = start + k;
            const double mixNow = mixFrom + (mixAmount - mixFrom) * (i + 1) / numSamples;
            dryL.write (gained[k][0]);
            dryR.write (gained[k][1]);
            if (kickHits[k])
                startSub();
            finishOutput (x[k][0], x[k][1], mixNow, outL[i], outR[i]);
        }
        return;
    }

    int group = 0, inGroup = 0;
    for (int k = 0; k < n; ++k, ++inGroup)
    {
        const int i = start + k;
        if (inGroup == group)
        {
            group = throwDelay.takesGroups() ? std::min (n - k, HalvernThrow::groupLength) : 0;
            inGroup = 0;
            if (group > 0)
                throwDelay.startGroup (group);
        }
        // A linear ramp across the call that reaches the new mix at its last sample.
        const double mixNow = mixFrom + (mixAmount - mixFrom) * (i + 1) / numSamples;

        dryL.write (gained[k][0]);
        dryR.write (gained[k][1]);
        if (kickHits[k])
            startSub();

        double l = x[k][0], r = x[k][1];
        if (group > 0)
            throwDelay.finishSample (inGroup, l, r, rng);
        else
            throwDelay.process (l, r, rng);
        medium.process (l, r, lookaheadSamples, mixNow, rng);
        finishOutput (l, r, mixNow, outL[i], outR[i]);
    }
}

void HalvernUnit::finishRun (StereoPair* x, const StereoPair* gained, const bool* kickHits, int n, float* outL,
                             float* outR) noexcept
{
    // The dry rings are written as on every sample (both of one size, written together).
    {
        const int size = dryL.size;
        double* const a = dryL.data.data();
        double* const b = dryR.data.data();
        int w = dryL.writeIndex;
        for (int k = 0; k < n; ++k)
        {
            a[w] = gained[k][0];
            b[w] = gained[k][1];
            w = w + 1 < size ? w + 1 : 0;
        }
        dryL.writeIndex = dryR.writeIndex = w;
    }

    // outputStage, each kick restarting the sub first.
    const bool outputOn = (sectionBypassMask & outputBit) == 0;
    if (outputOn && subLevel > 0.0)
    {
        for (int k = 0; k < n; ++k)
        {
            if (kickHits[k])
                startSub();
            double l = x[k][0], r = x[k][1];
            outputStage (l, r);
            x[k] = StereoPair { l, r };
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
            if (kickHits[k])
                startSub();
        if (outputOn)
            for (int k = 0; k < n; ++k)
                x[k] *= outputGain;
    }

    for (int k = 0; k < n; ++k)
    {
        const StereoPair v = x[k];
        const StereoPair a = absOf (v);
        if (a[0] <= ceilingKnee && a[1] <= ceilingKnee) // both below the knee: they pass as they are
        {
            outL[k] = (float) v[0];
            outR[k] = (float) v[1];
        }
        else
        {
            outL[k] = (float) ceilinged (v[0]);
            outR[k] = (float) ceilinged (v[1]);
        }
    }
}

void HalvernUnit::finishOutput (double l, double r, double mixNow, float& outL, float& outR) noexcept
{
    if ((sectionBypassMask & outputBit) == 0)
        outputStage (l, r);

    if (mixNow < fullMix)
    {
        const double tap = lookaheadSamples + medium.offset;
        const double dl = dryL.read (tap), dr = dryR.read (tap);
        l = dl + (l - dl) * mixNow;
        r = dr + (r - dr) * mixNow;
    }

    outL = (float) ceilinged (l);
    outR = (float) ceilinged (r);
}
