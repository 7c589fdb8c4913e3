#include "OmbryUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace ombry;
namespace I = OmbryIndex;

constexpr int bufferHeadroom = 64;          // the work copies hold a block and a little more
constexpr double crossfadeSeconds = 0.6;
constexpr int32_t secondLocationOrigin = 520; // the second space's rings start between the first one's
constexpr double trimGlideSeconds = 0.01, autoGainGlideSeconds = 0.25, dryWetGlideSeconds = 0.01;
constexpr float levelFollow = 0.2f;         // per block, for the input and output levels
constexpr float quietLevel = 1.0e-4f;       // auto gain holds still below this
constexpr float smallestOutputLevel = 1.0e-5f;
constexpr float lowestAutoGain = 0.25f, highestAutoGain = 2.0f;
constexpr float lowestTrimDb = -24.0f, highestTrimDb = 12.0f;

// What the unit takes from the engine: finite, within +24 dBFS, no denormals. Far
// beyond any musical level, and the squares and sums of a block stay finite.
constexpr float inputLimit = 16.0f;

bool isOn (float v) noexcept { return v >= 0.5f; }

// c ? ifTrue : ifFalse for doubles, chosen by bits (see chosen).
double chosenDouble (bool c, double ifTrue, double ifFalse) noexcept
{
    int64_t t, f;
    std::memcpy (&t, &ifTrue, sizeof (t));
    std::memcpy (&f, &ifFalse, sizeof (f));
    const int64_t mask = -(int64_t) c;
    const int64_t bits = (t & mask) | (f & ~mask);
    double x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

// Without branches, so that a run of them vectorises.
float takenSample (double x) noexcept
{
    const double a = std::abs (x);
    const double limit = (double) inputLimit;
    const double held = chosenDouble (a <= limit, x, chosenDouble (x > 0.0, limit, -limit));
    return chosen (a >= (double) tinyMagnitude, (float) held, 0.0f); // NaN included
}

float blockRms (const float* left, const float* right) noexcept
{
    float sum = 0.0f;
    for (int n = 0; n < OmbryUnit::blockLength; ++n)
        sum += left[n] * left[n] + right[n] * right[n];
    return std::sqrt (sum / (2.0f * OmbryUnit::blockLength));
}
} // namespace

const float OmbryUnit::defaultValues[OmbryUnit::numParams] = {
    0.6f, 110.0f, 1.0f, 1.0f,                 // depth, tune, ship, resMix
    0.0f, 0.5f, 0.5f, 0.0f, 0.35f,            // location, size, decay, pre-delay, mix
    0.0f, 0.0f, 0.0f, 0.0f,                   // trim, bypass, capture arm, auto capture
    0.0f, 0.0f,                               // scan offset, semitones
    2.0f, 12.0f, 0.7f, 1.0f, 0.0f,            // beam length, lift, thump level, drop on, abduct
    120.0f, 0.0f, 1.0f,                       // bpm, freeze, auto gain
    0.0f, 0.0f, 1.0f,                         // circles, swing, depth
    0.0f, 0.0f, 1200.0f, 0.2f,                // filter on, mode, cutoff, reso
    0.0f, 0.3f, 6000.0f,                      // drive on, drive, tone
    0.0f, 0.0f, 0.0f, 1000.0f, 0.0f,          // EQ on, low, mid gain, mid frequency, high
    0.0f, 2.0f, 0.35f, 4000.0f, 0.3f,         // delay on, division, feedback, tone, mix
    1.0f,                                     // dry/wet
};

void OmbryUnit::prepare (double newSampleRate)
{
    *this = OmbryUnit();
    sampleRate = newSampleRate;
    blockSize = blockLength;

    resonator.prepare (sampleRate);
    locations[0].prepare (sampleRate, 0);
    locations[1].prepare (sampleRate, secondLocationOrigin);
    capture.prepare (sampleRate);
    abduct.prepare (sampleRate);
    circles.prepare (sampleRate);
    post.prepare (sampleRate);

    trim = { 1.0f, 1.0f, glideCoefficient (trimGlideSeconds, sampleRate) };
    autoGain = { 1.0f, 1.0f, glideCoefficient (autoGainGlideSeconds, sampleRate) };
    dryWet = { 1.0f, 1.0f, glideCoefficient (dryWetGlideSeconds, sampleRate) };

    crossfadeLength = crossfadePosition = (int32_t) (crossfadeSeconds * sampleRate);
    for (auto* buffer : { &crossfadeL, &crossfadeR, &dryL, &dryR })
        buffer->assign ((size_t) (blockSize + bufferHeadroom), 0.0f);

    // The one-shots and the capture switch would act: they are left at 0.
    for (int index = 0; index < numParams; ++index)
        if (index != I::captureArm && index != I::autoCapture && index != I::abduct)
            setParameter (index, defaultValues[index]);

    transportPlaying = false;
    transportBpm = 120.0;
    transportPosition = 0.0;
    clearBlockBuffers();
}

void OmbryUnit::reset() noexcept
{
    resonator.clearStates();
    for (auto& space : locations)
        space.reset();
    // The automatic capture follows its stored switch (prepare replays the messages
    // and then resets: the switch must not read on while the capture sleeps).
    capture.reset (isOn (params[I::autoCapture]));
    abduct.reset();
    post.reset();
    crossfadePosition = crossfadeLength;
    clearBlockBuffers();

    // Glides and level followers land on their settings, so that the same input after
    // a reset gives the same output whatever was heard before.
    inputLevel = outputLevel = 0.0f;
    autoGain.value = autoGain.target = 1.0f;
    trim.value = trim.target;
    dryWet.value = dryWet.target;
    resonator.level = resonator.levelTarget;
    for (auto& space : locations)
    {
        space.mix = space.mixTarget;
        space.freeze = space.freezeTarget;
    }
    circles.gain = circles.gainTarget = 1.0f;
    circles.step = -1;
    circles.localPosition = 0.0;
    post.delayStage.time = post.delayStage.timeTarget;
    post.delayStage.mix = post.delayStage.mixTarget;
}

void OmbryUnit::clearBlockBuffers() noexcept
{
    std::fill (std::begin (blockInL), std::end (blockInL), 0.0f);
    std::fill (std::begin (blockInR), std::end (blockInR), 0.0f);
    std::fill (std::begin (blockOutL), std::end (blockOutL), 0.0f);
    std::fill (std::begin (blockOutR), std::end (blockOutR), 0.0f);
    blockPosition = 0;
}

float OmbryUnit::blockTempo() const noexcept { return blockTransport.playing ? blockTransport.bpm : params[I::bpm]; }

void OmbryUnit::setParameter (int index, float value) noexcept
{
    if (index < 0 || index >= numParams)
        return;
    // Steps that compare the integer parts of the old and new value need the old one.
    const float previous = params[index];
    params[index] = value;
    const float* p = params;

    // 1. The one-shots and the capture switch act first.
    if (index == I::captureArm)
    {
        if (isOn (value))
            capture.arm();
        params[index] = 0.0f;
    }
    else if (index == I::autoCapture)
        capture.setAutoCapture (isOn (value));
    else if (index == I::abduct)
    {
        if (isOn (value) && abduct.state == OmbryDrop::idle)
        {
            // The beam starts with the next block, one block after the last one heard.
            OmbryTransport next = blockTransport;
            if (next.playing)
                next.position += blockLength;
            abduct.trigger (next, p[I::bpm]);
        }
        params[index] = 0.0f;
    }

    // 2. Abduct settings and the resonator.
    abduct.setSettings (p[I::beamLength], p[I::lift], p[I::thumpLevel], isOn (p[I::dropOn]));
    resonator.setSettings (p[I::depth], p[I::tune], p[I::ship], p[I::resMix]);

    // 3. Location, 4. circles.
    refreshLocations (index, previous);
    circles.setSettings (isOn (p[I::circles]), p[I::seqSwing], p[I::seqDepth]);

    // 5. Post chain, only for its own indices.
    if (index >= I::filterOn && index <= I::delayMix)
        refreshPostChain();

    // 6. Output glides.
    trim.target = std::pow (10.0f, clamped (p[I::trim], lowestTrimDb, highestTrimDb) / 20.0f);
    dryWet.target = clamped (p[I::dryWet], 0.0f, 1.0f);
}

void OmbryUnit::refreshLocations (int index, float previousValue) noexcept
{
    const float* p = params;
    const int place = (int) clamped (p[I::location], 0.0f, (float) (OmbryLocation::numPlaces - 1));

    if (index == I::location && place != locations[activeLocation].location
        && std::trunc (previousValue) != std::trunc (p[I::location]))
    {
        // The idle instance becomes the new space; the old one fades out over 0.6 s.
        OmbryLocation& incoming = locations[1 - activeLocation];
        if (! incoming.setLocation (place, p[I::size], p[I::decay], p[I::preDelay], p[I::mix]))
            incoming.reset();
        activeLocation = 1 - activeLocation;
        crossfadePosition = 0;
    }

    for (int k = 0; k < 2; ++k)
    {
        OmbryLocation& space = locations[k];
        space.setLocation (k == activeLocation ? place : space.location, p[I::size], p[I::decay], p[I::preDelay], p[I::mix]);
        space.freezeTarget = isOn (p[I::freeze]) ? 1.0f : 0.0f;
    }
}

void OmbryUnit::refreshPostChain() noexcept
{
    const float* p = params;
    post.filterOn = isOn (p[I::filterOn]);
    post.filterMode = (int32_t) clamped (p[I::filterMode], 0.0f, 2.0f);
    post.filterCutoff = p[I::filterCutoff];
    post.filterReso = p[I::filterReso];
    post.driveOn = isOn (p[I::driveOn]);
    post.drive = p[I::drive];
    post.driveTone = p[I::driveTone];
    post.eqOn = isOn (p[I::eqOn]);
    post.eqLow = p[I::eqLow];
    post.eqMidGain = p[I::eqMidGain];
    post.eqMidFreq = p[I::eqMidFreq];
    post.eqHigh = p[I::eqHigh];
    post.delayOn = isOn (p[I::delayOn]);
    post.delayDiv = (int32_t) clamped (p[I::delayDiv], 0.0f, (float) (OmbryPostChain::numDivisions - 1));
    post.delayFeedback = p[I::delayFeedback];
    post.delayTone = p[I::delayTone];
    post.delayMix = p[I::delayMix];
    post.apply();
}

void OmbryUnit::applyCapturedPitch() noexcept
{
    capture.done = false;
    const float* p = params;
    const int offset = (int) std::min (p[I::scanOffset], 2.0f); // negative and NaN count as 0
    const float ratio = offset == 1 ? 1.5f : (offset == 2 ? 0.5f : 1.0f);
    const float t = clamped (std::pow (2.0f, p[I::semitones] / 12.0f) * ratio * capture.median, OmbryResonator::lowestTune,
                             OmbryResonator::highestTune);
    params[I::tune] = t;
    resonator.setSettings (p[I::depth], t, p[I::ship], p[I::resMix]);
}

OMBRY_WIDE_LOOPS void OmbryUnit::process (double* left, double* right, int numSamples) noexcept
{
    if (dryL.empty())
        return; // never prepared

    // The engine writes the position of the slice's first sample; a block that
    // completes at sample n began blockLength - 1 samples earlier, whatever the slicing.
    const double sliceStart = std::isfinite (transportPosition) ? transportPosition : 0.0;
    // Runs up to the end of the current block: the samples go in and the last block's
    // answer comes out, then the block is processed.
    for (int n = 0; n < numSamples;)
    {
        const int run = std::min (numSamples - n, blockLength - blockPosition);
        float* inL = blockInL + blockPosition;
        float* inR = blockInR + blockPosition;
        const float* outL = blockOutL + blockPosition;
        const float* outR = blockOutR + blockPosition;
        double* l = left + n;
        double* r = right + n;
        for (int k = 0; k < run; ++k)
        {
            inL[k] = takenSample (l[k]);
            inR[k] = takenSample (r[k]);
            l[k] = outL[k];
            r[k] = outR[k];
        }
        n += run;
        blockPosition += run;
        if (blockPosition < blockLength)
            break;

        // The block completed at sample n - 1.
        blockPosition = 0;
        blockTransport.playing = transportPlaying;
        blockTransport.bpm = transportBpm > 0.0 ? (float) transportBpm : params[I::bpm];
        blockTransport.position = transportPlaying ? sliceStart + (double) (n - blockLength) : sliceStart;
        std::copy (std::begin (blockInL), std::end (blockInL), blockOutL);
        std::copy (std::begin (blockInR), std::end (blockInR), blockOutR);
        processBlock (blockOutL, blockOutR);
    }
    if (transportPlaying)
        transportPosition = sliceStart + numSamples;
}

OMBRY_WIDE_LOOPS void OmbryUnit::processBlock (float* left, float* right) noexcept
{
    const float* p = params;

    // 1. Input level, 2. the dry copy.
    inputLevel += (blockRms (left, right) - inputLevel) * levelFollow;
    std::copy (left, left + blockLength, dryL.data());
    std::copy (right, right + blockLength, dryR.data());

    // 3. Bypass leaves the block as it came.
    if (isOn (p[I::bypass]))
        return;

    // 4. Pitch capture.
    capture.listen (left, right, blockLength);
    if (capture.done)
        applyCapturedPitch();

    // 5. Abduct, 6. circles, 7. resonator.
    const float tempo = blockTempo();
    abduct.process (left, right, blockLength);
    circles.process (left, right, blockLength, blockTransport, p[I::bpm]);
    resonator.process (left, right, blockLength);

    // 8. Auto gain: the output level follows the input level.
    const float w = blockRms (left, right);
    if (isOn (p[I::autoGain]) && inputLevel > quietLevel && w > quietLevel)
    {
        outputLevel += (w - outputLevel) * levelFollow;
        autoGain.target = clamped (inputLevel / std::max (smallestOutputLevel, outputLevel), lowestAutoGain, highestAutoGain);
    }
    else
        autoGain.target = 1.0f;

    // 9. Post chain, 10. location space.
    post.process (left, right, blockLength, tempo);
    runLocations (left, right);

    // 11. Output: dry/wet, trim and auto gain, then a soft clip. The glides go first,
    // so that the rest runs on whole vectors.
    float wet[blockLength], level[blockLength], gain[blockLength];
    autoGain.run (gain, blockLength);
    trim.run (level, blockLength);
    dryWet.run (wet, blockLength);
    for (int n = 0; n < blockLength; ++n)
    {
        const float sL = flushed ((left[n] - dryL[(size_t) n]) * wet[n] + dryL[(size_t) n]);
        const float sR = flushed ((right[n] - dryR[(size_t) n]) * wet[n] + dryR[(size_t) n]);
        left[n] = tanhOf (sL * level[n] * gain[n]);
        right[n] = tanhOf (sR * level[n] * gain[n]);
    }
    dryWet.flushTiny();
    inputLevel = flushed (inputLevel);
    outputLevel = flushed (outputLevel);

    recoverIfNotFinite();
}

OMBRY_WIDE_LOOPS void OmbryUnit::runLocations (float* left, float* right) noexcept
{
    OmbryLocation& active = locations[activeLocation];
    if (crossfadePosition >= crossfadeLength)
    {
        active.process (left, right, blockLength);
        return;
    }

    std::copy (left, left + blockLength, crossfadeL.data());
    std::copy (right, right + blockLength, crossfadeR.data());
    locations[1 - activeLocation].process (crossfadeL.data(), crossfadeR.data(), blockLength);
    active.process (left, right, blockLength);
    const float length = (float) crossfadeLength;
    for (int n = 0; n < blockLength; ++n)
    {
        const float share = (float) (crossfadePosition + n) / length;
        const float g = chosen (share >= 0.0f, chosen (share <= 1.0f, share, 1.0f), 0.0f); // clamped (share, 0, 1)
        left[n] = (1.0f - g) * crossfadeL[(size_t) n] + g * left[n];
        right[n] = (1.0f - g) * crossfadeR[(size_t) n] + g * right[n];
    }
    crossfadePosition = std::min (crossfadePosition + blockLength, crossfadeLength);
}

void OmbryUnit::recoverIfNotFinite() noexcept
{
    // Once per block: every recursive state is guarded per sample, so this only
    // answers what slipped past; a broken state would otherwise ring forever.
    const float probe = resonator.stateProbe() + locations[0].stateProbe() + locations[1].stateProbe()
                        + post.stateProbe() + inputLevel + outputLevel + autoGain.value + trim.value + dryWet.value
                        + circles.gain;
    if (std::isfinite (probe))
        return;

    reset();
}
