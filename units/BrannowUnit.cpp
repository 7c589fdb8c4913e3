#include "BrannowUnit.h"

#include "../dsp/FastMath.h"
#include "../dsp/Glide.h"
#include "BrannowWide.h"
#include "TinyStates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace brannow;

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

constexpr double fallbackRate = 48000.0;
constexpr double glideSeconds = 0.03;
constexpr double fallbackTempo = 120.0, slowestTempo = 20.0, fastestTempo = 400.0;
constexpr double choiceOn = 0.5;
constexpr double lowestFilter = 10.0, highestFilterRatio = 0.45;

// Converter.
constexpr double fewestBits = 2.0;
constexpr double rateOctaves = 3.0;
constexpr double redesignDistance = 0.5; // Hz
constexpr double antiAliasRatio = 0.45;
constexpr double butterworthQ1 = 0.54, butterworthQ2 = 1.31; // a fourth-order Butterworth pair
constexpr double quietQuirk = 1.0e-4;
constexpr double jitterDepth = 0.12;
constexpr double adpcmScale = 32767.0, adpcmOutScale = 32768.0;
constexpr double speakerGain = 2.4;

// Chip.
constexpr double quietChip = 1.0e-5;
constexpr double chipDucking = 0.55;
constexpr double chipToneBase = 800.0, chipToneSpan = 15.0;
constexpr double chipGateTop = 48.0, chipGateFloor = -60.0;
constexpr double hysteresisShare = 0.03, hysteresisFloor = 1.0e-5;
constexpr double chipLevel = 0.9;

// Noise.
constexpr double quietNoise = 1.0e-5;
constexpr double noisePower = 1.5;
constexpr double keyReleaseBaseMs = 10.0, keyReleaseSpan = 40.0;
constexpr double freePresence = 1.1;
constexpr double hatsKeyHz = 6500.0, snareLowHz = 180.0, snareHighHz = 2800.0, keyQ = 0.7;

// Echo.
constexpr double echoSeconds = 3.1;
constexpr int echoHeadroom = 12, echoMargin = 8;
constexpr double quietEcho = 1.0e-5;
constexpr double echoSendScale = 1.2, feedbackScale = 0.9;
constexpr double echoToneBase = 1200.0, echoHighPassHz = 140.0;
constexpr double quietDegrade = 1.0e-4;
constexpr double degradeRateShare = 0.75;
constexpr double pingPongSend = 0.7;

// DAC.
constexpr double driveSpanDb = 24.0;
constexpr double wrapPost = -0.42, clipPost = -0.5;
constexpr double crackRate = 28.0, dropRate = 1.6; // per second at full contacts (squared)
constexpr double dropShortest = 0.01, dropSpan = 0.07; // seconds
constexpr double stuckShare = 0.55;
constexpr double contactGlide = 0.02;
constexpr double dcBlockerHz = 8.0;

constexpr double outputSpanDb = 24.0;
constexpr double mixGlide = 0.002;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

double onePole (double seconds, double sampleRate) noexcept { return std::exp (-1.0 / (seconds * sampleRate)); }

double follow (double value, double x, double attack, double release) noexcept
{
    return Env::follow (value, x, attack, release);
}

using softEdges::softCeiling;
using softEdges::taken;

// A section run on both channels at once, its states in locals over a pass (the
// compiler keeps them in registers) and stored back at its end.
struct PairSection
{
    StereoPair b0, b1, b2, a1, a2; // each coefficient in both lanes
    StereoPair z1, z2;

    explicit PairSection (const StereoBiquad& s) noexcept
        : b0 { s.coeffs.b0, s.coeffs.b0 }, b1 { s.coeffs.b1, s.coeffs.b1 }, b2 { s.coeffs.b2, s.coeffs.b2 },
          a1 { s.coeffs.a1, s.coeffs.a1 }, a2 { s.coeffs.a2, s.coeffs.a2 }
    {
        std::memcpy (&z1, s.z1, sizeof z1);
        std::memcpy (&z2, s.z2, sizeof z2);
    }

    StereoPair step (StereoPair x) noexcept
    {
        const StereoPair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void storeTo (StereoBiquad& s) const noexcept
    {
        std::memcpy (s.z1, &z1, sizeof z1);
        std::memcpy (s.z2, &z2, sizeof z2);
    }
};

StereoPair loadPair (const double* lr) noexcept { return StereoPair { lr[0], lr[1] }; }

void storePair (double* lr, StereoPair v) noexcept
{
    lr[0] = v[0];
    lr[1] = v[1];
}

// Env::follow on both lanes: the same candidates, and std::max's or std::min's pick.
StereoPair pairFollow (StereoPair value, StereoPair x, double attack, double release) noexcept
{
    const StereoPair viaAttack = x + (value - x) * attack;
    const StereoPair viaRelease = x + (value - x) * release;
    return attack <= release ? (viaAttack < viaRelease ? viaRelease : viaAttack)
                             : (viaRelease < viaAttack ? viaRelease : viaAttack);
}

// FractionalDelay::read of two rings of one size (they are written side by side) as
// they read when their write position is w, at one delay: the position worked out
// once for both, with the same operations (for a position at or above 0, floor is the
// whole part). A delay outside the ring goes the general way.
inline __attribute__ ((always_inline)) StereoPair readBoth (const FractionalDelay& a, const FractionalDelay& b, int w,
                                                             double delay) noexcept
{
    double p = (double) w - delay;
    if (! (p >= -(double) a.size && p < (double) a.size) || a.size != b.size)
        return StereoPair { a.readAt (w, delay), b.readAt (w, delay) };
    if (p < 0.0)
        p += (double) a.size;
    int i = (int) p;
    const double t = p - (double) i;
    if (i >= a.size)
        i -= a.size;
    const int next = i + 1 < a.size ? i + 1 : 0;
    const double olderA = a.data[(size_t) i], olderB = b.data[(size_t) i];
    return StereoPair { olderA + (a.data[(size_t) next] - olderA) * t, olderB + (b.data[(size_t) next] - olderB) * t };
}

// Round half away from zero.
int nearest (double v) noexcept { return (int) std::lround (v); }
} // namespace

void BrannowUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : fallbackRate;
    const double fs = sampleRate;
    glideCoeff = 1.0 - std::exp (-updateLength / (glideSeconds * fs));
    for (int i = 0; i < numSettings; ++i)
        target[i] = current[i] = defaults[i];

    const int echoSize = (int) std::floor (echoSeconds * fs) + echoHeadroom;
    echoL.prepare (echoSize);
    echoR.prepare (echoSize);
    echoWritten = 0;
    derivedValid = false;

    designHighPass (keyFilters[hatsKey][0].coeffs, hatsKeyHz, keyQ);
    designHighPass (keyFilters[hatsKey][1].coeffs, hatsKeyHz, keyQ);
    designHighPass (keyFilters[snareKey][0].coeffs, snareLowHz, keyQ);
    designLowPass (keyFilters[snareKey][1].coeffs, snareHighHz, keyQ);
    keyFilters[allKey][0].coeffs = keyFilters[allKey][1].coeffs = BiquadCoeffs();

    designHighPass (speaker[0].coeffs, 320.0, 0.8);
    designPeak (speaker[1].coeffs, fs, 2600.0, 7.0, 1.1);
    designLowPass (speaker[2].coeffs, 6500.0, 0.7);

    keyAttack = onePole (0.001, fs);
    presAttack = onePole (0.005, fs);
    presRelease = onePole (0.35, fs);
    chipAttack = onePole (0.0005, fs);
    chipRelease = onePole (0.05, fs);
    gateAttack = onePole (0.001, fs);
    gateRelease = onePole (0.03, fs);
    echoHpCoeff = 1.0 - std::exp (-twoPi * echoHighPassHz / fs);
    dcCoeff = std::exp (-twoPi * dcBlockerHz / fs);

    prepared = true;
    reset();
    updateCoefficients (true);
}

void BrannowUnit::reset() noexcept
{
    for (auto& channel : channels)
        channel.reset();
    for (auto* s : { &antiAlias[0], &antiAlias[1], &reconstruction[0], &reconstruction[1], &speaker[0], &speaker[1],
                     &speaker[2] })
        s->reset();
    for (auto& pair : keyFilters)
        for (auto& section : pair)
            section.reset();
    clearEcho();
    echoLpL = echoLpR = echoHpL = echoHpR = 0.0;
    degradePhase = degradeHeldL = degradeHeldR = 0.0;
    echoTail = 0;
    keyEnv = presEnv = 0.0;
    sampleClock = 0.0;
    crackLeft = crackBit = dropLeft = dropStuck = 0;
    stuckL = stuckR = 0.0;
    dcInL = dcInR = dcOutL = dcOutR = 0.0;
    blockPos = 0;
    lfsr = brannow::NoiseRegister();
    lfsrPhase = 0.0;
    contactGain = 1.0;
    if (prepared)
        updateCoefficients (true);
}

void BrannowUnit::setParameter (int index, double value) noexcept
{
    if (index < 0 || index >= numSettings || ! std::isfinite (value))
        return;

    if (const int count = choiceCount (index); count > 0)
        target[index] = current[index] = std::floor (std::clamp (value, 0.0, count - 1.0) + 0.5);
    else
        target[index] = std::clamp (value, 0.0, 1.0);
}

void BrannowUnit::designLowPass (BiquadCoeffs& coeffs, double frequency, double q) const noexcept
{
    designBiquad (LowPass, std::max (frequency, lowestFilter), sampleRate, q, 0.0, coeffs);
}

void BrannowUnit::designHighPass (BiquadCoeffs& coeffs, double frequency, double q) const noexcept
{
    designBiquad (HighPass, std::max (frequency, lowestFilter), sampleRate, q, 0.0, coeffs);
}

void BrannowUnit::updateCoefficients (bool immediate) noexcept
{
    const double fs = sampleRate;
    const double* const T = target;
    const double* const C = current;
    auto on = [T] (int index) { return T[index] >= choiceOn; };

    for (int i = 0; i < numSettings; ++i)
    {
        if (immediate || choiceCount (i) > 0)
            current[i] = target[i];
        else
            glideToward (current[i], target[i], glideCoeff, tinyLevel);
    }

    // What follows depends on the settings, the tempo and the rate alone: nothing to
    // work out again while they stand still.
    if (! immediate && derivedValid && bpm == derivedBpm && std::equal (C, C + numSettings, derivedFromCurrent)
        && std::equal (T, T + numSettings, derivedFromTarget))
        return;
    std::copy (C, C + numSettings, derivedFromCurrent);
    std::copy (T, T + numSettings, derivedFromTarget);
    derivedBpm = bpm;
    derivedValid = true;

    // Converter: crunch takes bits and rate down, bias shares it out between them.
    console = (int32_t) T[brannow::console];
    crushOn = on (brannow::crushOn);
    const double profileBits = consoles[console].bits, profileRate = consoles[console].rate;
    bitsNow = std::max (fewestBits,
                        profileBits - C[crunch] * std::min (1.0, 2.0 * (1.0 - C[bias])) * (profileBits - fewestBits));
    rateNow = std::min (fs, profileRate * std::pow (2.0, -rateOctaves * C[crunch] * std::min (1.0, 2.0 * C[bias])));
    levels = std::pow (2.0, bitsNow - 1.0);
    sampleClockStep = rateNow / fs;
    alias = C[brannow::alias];
    dither = C[brannow::dither];
    quirk = C[brannow::quirk];
    recon = (int32_t) T[brannow::recon];

    const double antiAliasHz = std::min (antiAliasRatio * rateNow, antiAliasRatio * fs);
    if (immediate || std::abs (antiAliasHz - lastAntiAlias) > redesignDistance || recon != lastRecon
        || console != lastConsole)
    {
        designLowPass (antiAlias[0].coeffs, antiAliasHz, butterworthQ1);
        designLowPass (antiAlias[1].coeffs, antiAliasHz, butterworthQ2);

        struct Pair
        {
            double f1, q1, f2, q2;
        };
        Pair p;
        if (recon == softRecon)
            p = { 0.33 * rateNow, butterworthQ1, 0.33 * rateNow, butterworthQ2 };
        else
        {
            switch (console)
            {
                case pocket4: p = { 1.2 * rateNow, 0.6, 0.45 * fs, 0.5 }; break;
                case home8: p = { 0.45 * rateNow, 0.707, 0.45 * fs, 0.5 }; break;
                case super16: p = { 0.34 * rateNow, 0.5, 0.34 * rateNow, 0.5 }; break;
                default: p = { 0.45 * rateNow, butterworthQ1, 0.45 * rateNow, butterworthQ2 }; break;
            }
        }
        designLowPass (reconstruction[0].coeffs, p.f1, p.q1);
        designLowPass (reconstruction[1].coeffs, p.f2, p.q2);
        lastAntiAlias = antiAliasHz;
        lastRecon = recon;
        lastConsole = console;
    }

    // Chip.
    chipAmount = on (brannow::chipOn) ? C[chip] : 0.0;
    chipDry = 1.0 - chipDucking * chipAmount;
    duty = (int32_t) T[brannow::duty];
    chipOctave = (int32_t) T[chipOct];
    chipToneCoeff = 1.0 - std::exp (-twoPi * chipToneBase * std::pow (chipToneSpan, C[chipTone]) / fs);
    chipGateThreshold = dbToGain (chipGateTop * C[brannow::chipGate] + chipGateFloor);

    // Noise.
    noiseAmount = on (noiseOn) ? std::pow (C[noise], noisePower) : 0.0;
    noiseShort = on (nMode);
    noiseKey = (int32_t) T[nKey];
    keyRelease = std::exp (-1.0 / (keyReleaseBaseMs * std::pow (keyReleaseSpan, C[nDecay]) * 0.001 * fs));
    const int period = numNoisePeriods - 1 - nearest (std::clamp (C[nPitch], 0.0, 1.0) * (numNoisePeriods - 1));
    lfsrStep = noiseClock / noisePeriods[period] / fs;

    // Echo: the time never leaves the ring, whatever the tempo.
    echoSend = on (echoOn) ? echoSendScale * C[echo] * C[echo] : 0.0;
    const double longestEcho = echoL.size - echoMargin;
    const double echoTime = echoBeats[(int) T[eNote]] * 60.0 / bpm * fs;
    echoLength = std::isfinite (echoTime) ? std::min (echoTime, longestEcho) : longestEcho;
    echoFeedback = feedbackScale * C[eFb];
    echoToneCoeff = 1.0 - std::exp (-twoPi * echoToneBase * std::pow (10.0, C[eTone]) / fs);
    degradeAmount = C[eDegrade];
    degradeLevels = std::pow (2.0, std::max (3.0, bitsNow - 1.0) - 1.0);
    degradeStep = std::min (1.0, degradeRateShare * rateNow / fs);
    pingPong = on (ePing);

    // DAC.
    dacOn = on (brannow::dacOn);
    clipMode = (int32_t) T[clip];
    driveGain = dbToGain (driveSpanDb * C[drive]);
    drivePost = std::pow (driveGain, clipMode == wrapClip ? wrapPost : clipPost);
    contactsAmount = dacOn ? C[contacts] : 0.0;
    crackChance = crackRate * contactsAmount * contactsAmount / fs;
    dropChance = dropRate * contactsAmount * contactsAmount / fs;

    outputGain = dbToGain ((C[output] - 0.5) * outputSpanDb);
    mixTarget = std::clamp (T[mix], 0.0, 1.0);
    if (immediate)
        mixNow = mixTarget;
}

void BrannowUnit::settle() noexcept
{
    for (auto* s : { &antiAlias[0], &antiAlias[1], &reconstruction[0], &reconstruction[1], &speaker[0], &speaker[1],
                     &speaker[2] })
        flushTinyState (*s);
    for (auto& pair : keyFilters)
        for (auto& section : pair)
            flushTinyState (section);
    for (auto& c : channels)
        for (double* v : { &c.chipEnv, &c.chipGate, &c.chipLp1, &c.chipLp2 })
            flushTinyState (*v);
    for (double* v : { &keyEnv, &presEnv, &echoLpL, &echoLpR, &echoHpL, &echoHpR, &dcInL, &dcInR, &dcOutL, &dcOutR })
        flushTinyState (*v);
}

// The noise channel: a shift register clocked at its pitch, keyed by the drums. Its
// states in locals over the pass.
void BrannowUnit::runNoise (const double (*dry)[2], double (*wet)[2], double* presence, int n) noexcept
{
    if (noiseAmount <= quietNoise)
    {
        for (int i = 0; i < n; ++i)
        {
            wet[i][0] = dry[i][0] + 0.0;
            wet[i][1] = dry[i][1] + 0.0;
            presence[i] = presEnv;
        }
        return;
    }

    const bool keyed = noiseKey != freeKey;
    const int key = keyed ? noiseKey : 0;
    BiquadSection k0 = keyFilters[key][0], k1 = keyFilters[key][1];
    const double keyGain = keyGains[key];
    // All's key sections pass the signal as it is (a finite one exactly: their states
    // never leave zero; one that is no number starts the unit again), so they need no
    // working out.
    auto passes = [] (const BiquadCoeffs& c) {
        return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
    };
    const bool keyPasses = passes (k0.coeffs) && passes (k1.coeffs);
    double key_ = keyEnv, pres = presEnv, phase = lfsrPhase;
    NoiseRegister reg = lfsr;

    for (int i = 0; i < n; ++i)
    {
        const double m = (dry[i][0] + dry[i][1]) * 0.5;
        if (keyed)
        {
            const double k = std::abs (keyPasses ? m : k1.process (k0.process (m))) * keyGain;
            key_ = follow (key_, k, keyAttack, keyRelease);
        }
        pres = follow (pres, std::abs (m), presAttack, presRelease);
        const double amp = std::min (1.0, keyed ? key_ : freePresence * pres);

        phase += lfsrStep;
        int steps = 0;
        while (phase >= 1.0 && steps < maxNoiseSteps)
        {
            phase -= 1.0;
            reg.step (noiseShort);
            ++steps;
        }
        if (phase >= 1.0)
            phase = 0.0;
        const double nz = reg.out * amp * noiseAmount;
        wet[i][0] = dry[i][0] + nz;
        wet[i][1] = dry[i][1] + nz;
        presence[i] = pres;
    }

    if (keyed)
    {
        keyFilters[key][0] = k0;
        keyFilters[key][1] = k1;
    }
    keyEnv = key_;
    presEnv = pres;
    lfsrPhase = phase;
    lfsr = reg;
}

void BrannowUnit::takeSample (BrannowChannel& c, double y, double f, double presence) noexcept
{
    const double x = f + (y - f) * alias;
    const double base = quantise (x, levels, dither, presence, rng);
    if (quirk <= quietQuirk)
    {
        c.held = base;
        return;
    }

    double qv = base;
    switch (console)
    {
        case home8: qv = dpcmStepToward (c.dpcm, x); break;
        case super16:
            c.blockPeak = std::max (c.blockPeak, std::abs (x));
            if (++c.blockCount >= scaleBlockLength)
            {
                c.blockScale = blockScaleFor (c.blockPeak);
                c.blockPeak = 0.0;
                c.blockCount = 0;
            }
            qv = fourBitSample (x, c.blockScale);
            break;
        case disc32:
            c.adpcm.step ((int32_t) (std::clamp (x, -1.0, 1.0) * adpcmScale));
            qv = c.adpcm.predictor / adpcmOutScale;
            break;
        default: break; // POCKET 4: its quirk is the speaker, after the hold
    }
    c.held = base + (qv - base) * quirk;
}

// The DAC's bad contacts, decided sample by sample in the converter's pass (their draws
// from the random generator, `r` there, fall between the converter's, as they always
// have): a crackle's bit, a dropout's stuck value or fading gain, and the gain of the
// contact.
inline __attribute__ ((always_inline)) void BrannowUnit::decideContact (Contact& c, Rng& r) noexcept
{
    c = Contact();
    if (crackLeft > 0)
    {
        --crackLeft;
        c.flip = int64_t (1) << crackBit;
    }
    else if (r.uniform() < crackChance)
    {
        crackLeft = 1 + (int32_t) (7.0 * r.uniform());
        crackBit = std::max (0, std::max (1, (int32_t) bitsNow - 1) - (int32_t) (3.0 * r.uniform()));
    }

    if (dropLeft > 0)
    {
        --dropLeft;
        if (dropStuck != 0)
            c.stuck = true;
        else
        {
            contactGain += (0.0 - contactGain) * contactGlide;
            c.gain = contactGain;
        }
        if (dropLeft == 0)
            contactGain = 0.0;
    }
    else
    {
        if (contactGain < 1.0)
            contactGain += (1.0 - contactGain) * contactGlide;
        if (r.uniform() < dropChance)
        {
            dropLeft = (int32_t) ((dropShortest + dropSpan * r.uniform()) * sampleRate);
            dropStuck = r.uniform() >= stuckShare ? 1 : 0;
            c.holds = true;
            contactGain = 1.0;
        }
        c.gain = contactGain;
    }
}

// The converter: a sample clock at the reduced rate (with jitter from bad contacts)
// takes new values (left, then right); between takes the held values play through
// the reconstruction. The filters run both channels as a pair, each chain in a pass
// of its own around the takes.
void BrannowUnit::runConverter (double (*wet)[2], const double* presence, Contact* contact, uint64_t* rngAfter,
                                bool contacts, int n) noexcept
{
    // The generator in a local over the pass (in the unit's own only for the takes).
    Rng r = rng;
    if (! crushOn)
    {
        for (int i = 0; i < n; ++i)
        {
            if (contacts)
                decideContact (contact[i], r);
            rngAfter[i] = r.state;
        }
        rng = r;
        return;
    }

    // One loop for the whole converter: each filter's recurrence waits only on its own
    // states, so the processor overlaps the chains from sample to sample.
    const bool smoothed = recon != rawRecon;
    const bool voiced = console == pocket4 && quirk > quietQuirk;
    PairSection a0 (antiAlias[0]), a1 (antiAlias[1]);
    PairSection r0 (reconstruction[0]), r1 (reconstruction[1]);
    PairSection s0 (speaker[0]), s1 (speaker[1]), s2 (speaker[2]);
    const double q = quirk;
    double clock = sampleClock;
    for (int i = 0; i < n; ++i)
    {
        const StereoPair f = a1.step (a0.step (loadPair (wet[i])));

        // The takes, and with them every draw from the random generator in its old
        // order: the clock's jitter, left, right, then the sample's contact.
        clock += sampleClockStep;
        if (clock >= 1.0)
        {
            clock -= 1.0;
            if (clock >= 1.0)
                clock = 0.0;
            if (contactsAmount > 0.0)
                clock += (r.uniform() - 0.5) * contactsAmount * jitterDepth;
            rng = r;
            takeSample (channels[0], wet[i][0], f[0], presence[i]);
            takeSample (channels[1], wet[i][1], f[1], presence[i]);
            r = rng;
        }
        if (contacts)
            decideContact (contact[i], r);
        rngAfter[i] = r.state;

        StereoPair out = { channels[0].held, channels[1].held };
        if (smoothed)
            out = r1.step (r0.step (out));
        if (voiced)
        {
            const StereoPair v = s2.step (s1.step (s0.step (out)));
            out += (v * speakerGain - out) * q;
        }
        storePair (wet[i], out);
    }
    sampleClock = clock;
    rng = r;

    a0.storeTo (antiAlias[0]);
    a1.storeTo (antiAlias[1]);
    if (smoothed)
    {
        r0.storeTo (reconstruction[0]);
        r1.storeTo (reconstruction[1]);
    }
    if (voiced)
    {
        s0.storeTo (speaker[0]);
        s1.storeTo (speaker[1]);
        s2.storeTo (speaker[2]);
    }
}

// The chip voice: a comparator on the signal against a share of its envelope drives a
// pulse (or a divided square an octave or two down), gated and low-passed. Left and
// right side by side, the comparator and its dividers as lane masks (all bits set for
// 1), the states in locals over the pass.
void BrannowUnit::runChip (double (*wet)[2], int n) noexcept
{
    BrannowChannel& cl = channels[0];
    BrannowChannel& cr = channels[1];
    StereoPair env = { cl.chipEnv, cr.chipEnv }, gate = { cl.chipGate, cr.chipGate };
    StereoPair lp1 = { cl.chipLp1, cr.chipLp1 }, lp2 = { cl.chipLp2, cr.chipLp2 };
    auto mask = [] (int32_t a, int32_t b) { return StereoPairBits { -(int64_t) (a != 0), -(int64_t) (b != 0) }; };
    StereoPairBits state = mask (cl.chipState, cr.chipState);
    StereoPairBits flip1 = mask (cl.flip1, cr.flip1), flip2 = mask (cl.flip2, cr.flip2);

    const double share = dutyThresholds[duty];
    const double mean = chipOctave == 1 || chipOctave == 2 ? 0.5 : dutyMeans[duty];
    const double high = 1.0 - mean, low = -mean;
    const StereoPair highs = { high, high }, lows = { low, low }, ones = { 1.0, 1.0 }, zeros = { 0.0, 0.0 };
    const double gateThreshold = chipGateThreshold, tone = chipToneCoeff, dry = chipDry, level = chipAmount;

    for (int i = 0; i < n; ++i)
    {
        const StereoPair y = loadPair (wet[i]);
        env = pairFollow (env, absOf (y), chipAttack, chipRelease);
        const StereoPair threshold = env * share;
        const StereoPair hysteresis = hysteresisShare * env + hysteresisFloor;
        // A rise toggles the first divider, and the second on its rise.
        const StereoPairBits rises = ~state & (StereoPairBits) (y > threshold + hysteresis);
        const StereoPairBits falls = state & (StereoPairBits) (y < threshold - hysteresis);
        state = (state | rises) & ~falls;
        flip1 ^= rises;
        flip2 ^= rises & flip1;

        const StereoPairBits bit = chipOctave == 1 ? flip1 : (chipOctave == 2 ? flip2 : state);
        StereoPair v = (bit != 0 ? highs : lows) * 2.0 * env;
        gate = pairFollow (gate, env > gateThreshold ? ones : zeros, gateAttack, gateRelease);
        v *= gate;
        lp1 += tone * (v - lp1);
        lp2 += tone * (lp1 - lp2);
        storePair (wet[i], y * dry + lp2 * level * chipLevel);
    }

    cl.chipEnv = env[0];
    cr.chipEnv = env[1];
    cl.chipGate = gate[0];
    cr.chipGate = gate[1];
    cl.chipLp1 = lp1[0];
    cr.chipLp1 = lp1[1];
    cl.chipLp2 = lp2[0];
    cr.chipLp2 = lp2[1];
    cl.chipState = (int32_t) (state[0] & 1);
    cr.chipState = (int32_t) (state[1] & 1);
    cl.flip1 = (int32_t) (flip1[0] & 1);
    cr.flip1 = (int32_t) (flip1[1] & 1);
    cl.flip2 = (int32_t) (flip2[0] & 1);
    cr.flip2 = (int32_t) (flip2[1] & 1);
}

// The echo: darkened, thinned and degraded on every pass; once the send stops, the
// ring plays out for one ring length and is then left alone. The block's reads come
// first, in a pass of their own (when the echo is longer than a block, none reads what
// the block writes), then the filters, the degrading and the writes.
void BrannowUnit::runEcho (double (*wet)[2], int n) noexcept
{
    // The samples that play: all of them while the send is on, else what is left of
    // the tail.
    int m = n;
    if (echoSend > quietEcho)
        echoTail = n > 0 ? echoL.size - 1 : echoTail;
    else
    {
        m = std::clamp (echoTail, 0, n);
        echoTail -= m;
    }
    if (m <= 0)
        return;

    // The rings are written and cleared together: one write position for both.
    const int size = echoL.size;
    const int start = echoL.writeIndex;
    // Reads that never reach what the block writes, all worked out first.
    const bool readsAhead = echoLength >= (double) updateLength;
    StereoPair read[updateLength];
    if (readsAhead)
    {
        int w = start;
        for (int i = 0; i < m; ++i)
        {
            read[i] = readBoth (echoL, echoR, w, echoLength);
            if (++w >= size)
                w = 0;
        }
    }

    // The filters' states and the write position in locals over the pass, left and
    // right side by side.
    StereoPair lp = { echoLpL, echoLpR }, hp = { echoHpL, echoHpR };
    double phase = degradePhase, heldL = degradeHeldL, heldR = degradeHeldR;
    const bool degrading = degradeAmount > quietDegrade;
    double* const ringL = echoL.data.data();
    double* const ringR = echoR.data.data();
    const double send = echoSend, feedback = echoFeedback, tone = echoToneCoeff, highPass = echoHpCoeff;
    int w = start;

    for (int i = 0; i < m; ++i)
    {
        if (! readsAhead)
            read[i] = readBoth (echoL, echoR, w, echoLength);
        lp += tone * (read[i] - lp);
        hp += highPass * (lp - hp);
        const StereoPair d = lp - hp;
        double dl = d[0], dr = d[1];
        if (degrading)
        {
            phase += degradeStep;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                if (phase >= 1.0)
                    phase = 0.0;
                heldL = quantise (dl, degradeLevels, 0.0, presEnv, rng);
                heldR = quantise (dr, degradeLevels, 0.0, presEnv, rng);
            }
            dl += (heldL - dl) * degradeAmount;
            dr += (heldR - dr) * degradeAmount;
        }

        double& l = wet[i][0];
        double& r = wet[i][1];
        const double sl = l * send, sr = r * send;
        if (pingPong)
        {
            ringL[w] = flushTiny ((sl + sr) * pingPongSend + dr * feedback);
            ringR[w] = flushTiny (dl * feedback);
        }
        else
        {
            ringL[w] = flushTiny (sl + dl * feedback);
            ringR[w] = flushTiny (sr + dr * feedback);
        }
        if (++w >= size)
            w = 0;
        l += dl;
        r += dr;
    }

    echoL.writeIndex = echoR.writeIndex = w;
    echoWritten = std::min (echoWritten + m, size);
    echoLpL = lp[0];
    echoLpR = lp[1];
    echoHpL = hp[0];
    echoHpR = hp[1];
    degradePhase = phase;
    degradeHeldL = heldL;
    degradeHeldR = heldR;
}

// FractionalDelay::reset of both echo rings, clearing only what was written since they
// were last cleared (a reset after a few samples clears a few samples, not 3 seconds).
void BrannowUnit::clearEcho() noexcept
{
    if (echoWritten >= echoL.size)
    {
        echoL.reset();
        echoR.reset();
    }
    else
    {
        // Written from position 0 on, without wrapping.
        std::fill (echoL.data.begin(), echoL.data.begin() + echoWritten, 0.0);
        std::fill (echoR.data.begin(), echoR.data.begin() + echoWritten, 0.0);
        echoL.writeIndex = echoR.writeIndex = 0;
    }
    echoWritten = 0;
}

// The DAC: drive into the clip curve (a pass of its own: its long arithmetic waits on
// nothing of the sample before, so the processor overlaps it from sample to sample),
// then the contact decided for the sample: a crackle flips a bit of the output word, a
// dropout either sticks on one value or fades out.
void BrannowUnit::runDac (double (*wet)[2], const Contact* contact, int n) noexcept
{
    if (clipMode == softClip)
    {
        int i = 0;
#if KOLM_BRANNOW_WIDE
        if (wideCurve())
            i = softClipWide (wet, n, driveGain, drivePost);
#endif
        for (; i < n; ++i)
            storePair (wet[i], softClipBoth (StereoPair { wet[i][0] * driveGain, wet[i][1] * driveGain }) * drivePost);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            wet[i][0] = clipped (clipMode, wet[i][0] * driveGain) * drivePost;
            wet[i][1] = clipped (clipMode, wet[i][1] * driveGain) * drivePost;
        }
    }
    if (contact == nullptr)
        return;

    auto crackle = [this] (double y, int64_t flip) {
        const auto word = (int64_t) std::floor (std::clamp (y, -1.0, 1.0) * levels + 0.5);
        return std::clamp ((double) (word ^ flip) / levels, -1.0, 1.0);
    };
    for (int i = 0; i < n; ++i)
    {
        const Contact& c = contact[i];
        double& l = wet[i][0];
        double& r = wet[i][1];
        if (c.flip != 0)
        {
            l = crackle (l, c.flip);
            r = crackle (r, c.flip);
        }
        if (c.stuck)
        {
            l = stuckL;
            r = stuckR;
            continue;
        }
        if (c.holds)
        {
            stuckL = l;
            stuckR = r;
        }
        l *= c.gain;
        r *= c.gain;
    }
}

void BrannowUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double,
                           double newBpm) noexcept
{
    if (! prepared)
    {
        std::copy (inL, inL + std::max (numSamples, 0), outL);
        std::copy (inR, inR + std::max (numSamples, 0), outR);
        return;
    }

    bpm = std::clamp (newBpm > 0.0 ? newBpm : fallbackTempo, slowestTempo, fastestTempo);

    // Runs within one update block, each stage in a pass of its own over the run with
    // its states in locals: the noise, the converter (which decides the contacts), the
    // chip, the echo, the DAC, then the DC blocker, the mix and the ceiling.
    for (int done = 0; done < numSamples;)
    {
        if (blockPos == 0)
        {
            updateCoefficients (false);
            settle();
        }
        const int n = std::min (numSamples - done, updateLength - blockPos);
        blockPos = (blockPos + n) % updateLength;
        const bool contacts = dacOn && contactsAmount > 0.0;

        double dry[updateLength][2], wet[updateLength][2], presence[updateLength];
        Contact contact[updateLength];
        uint64_t rngAfter[updateLength];
        // The first passes: noise, converter (and the contacts: every draw from the
        // random generator, in its old order), chip, echo. None feeds back into one
        // before it within a block (the echo is longer than a block).
        for (int i = 0; i < n; ++i)
        {
            dry[i][0] = taken (inL[done + i]);
            dry[i][1] = taken (inR[done + i]);
        }
        runNoise (dry, wet, presence, n);
        runConverter (wet, presence, contact, rngAfter, contacts, n);
        if (chipAmount > quietChip)
            runChip (wet, n);
        runEcho (wet, n);
        if (dacOn)
            runDac (wet, contacts ? contact : nullptr, n);

        // The DC blocker's states, left and right side by side, and the mix in locals.
        const bool blocking = crushOn || dacOn;
        StereoPair dcIn = { dcInL, dcInR }, dcOut = { dcOutL, dcOutR };
        double mixing = mixNow;
        for (int i = 0; i < n; ++i)
        {
            const StereoPair x = loadPair (dry[i]);
            StereoPair y = loadPair (wet[i]);
            if (blocking)
            {
                const StereoPair blocked = y - dcIn + dcCoeff * dcOut;
                dcIn = y;
                dcOut = y = blocked;
            }

            glideToward (mixing, mixTarget, mixGlide, tinyLevel);
            const StereoPair mixed = x + (y * outputGain - x) * mixing;
            const double yL = softCeiling (mixed[0]);
            const double yR = softCeiling (mixed[1]);

            // A sample that is no number (in the input, or made of it) starts the unit
            // again: one reset per call at most, and the rest of the call is silence. The
            // random generator goes on from where this sample left it.
            if (! std::isfinite (yL + yR))
            {
                rng.state = rngAfter[i];
                reset();
                std::fill (outL + done + i, outL + numSamples, 0.0f);
                std::fill (outR + done + i, outR + numSamples, 0.0f);
                return;
            }
            outL[done + i] = (float) yL;
            outR[done + i] = (float) yR;
        }
        dcInL = dcIn[0];
        dcInR = dcIn[1];
        dcOutL = dcOut[0];
        dcOutR = dcOut[1];
        mixNow = mixing;
        done += n;
    }
}
