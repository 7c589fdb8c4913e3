#include "LumbrelUnit.h"

#include "../dsp/Glide.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr double mixGlideSeconds = 0.02;
constexpr double mixSnapDistance = 1.0e-9; // lands the glide exactly, before it could turn subnormal

constexpr int numSliceLengths = 5;
constexpr double sliceBeats[numSliceLengths] = { 0.0625, 0.125, 0.25, 0.5, 1.0 };
constexpr int numRepeatLengths = 4;
constexpr double repeatLengthBeats[numRepeatLengths] = { 1.0, 2.0, 4.0, 8.0 };
constexpr double shortestSlice = 64.0;
constexpr double fadeSamples = 64.0; // linear fades at both ends of every pass
constexpr double slowestRate = 0.2, fastestRate = 4.0;
constexpr double pitchCentsPerPass = 400.0; // -200..+200 cents from one pass to the next
constexpr double centsPerOctave = 1200.0;
constexpr double quietestPass = 1.0e-20; // a pass this quiet is silence: no subnormal gains

constexpr double heldRepeatBeats = 10000.0;
constexpr double noRepeatBeat = -1.0e18;
constexpr double anyRepeatBeat = -1.0e17; // repeatEndBeat above this names a real beat

constexpr double defaultTempo = 120.0;
constexpr double slowestTempo = 1.0;      // tempos at or below it keep the last one
constexpr double fewestSamplesPerBeat = 1.0; // faster tempos count no beats
constexpr double transportJumpBeats = 0.02;
constexpr double beatTolerance = 1.0e-9;
constexpr double boundaryTolerance = 1.0e-6; // samples
constexpr double lateBoundarySamples = -1.5;
constexpr double endBeatTolerance = 1.0e-6;
// Beats as far as 2^40 (about 17 000 years at 120 BPM) still place each boundary on
// its sample and fit the beat counter; further ones count no beats.
constexpr double farthestBeat = 1099511627776.0;

constexpr uint32_t resetSeed = 1234;
constexpr uint64_t minstdMultiplier = 16807;
constexpr uint64_t minstdModulus = 2147483647;

double unitValue (double v, double fallback) noexcept { return std::isnan (v) ? fallback : std::clamp (v, 0.0, 1.0); }

double finiteOrZero (double v) noexcept { return std::isfinite (v) ? v : 0.0; }

// The float rings hold any finite double as its nearest finite float.
float ringSample (double v) noexcept { return (float) std::clamp (v, (double) -FLT_MAX, (double) FLT_MAX); }

bool usableTempo (double tempo, double sampleRate) noexcept
{
    return tempo > slowestTempo && std::isfinite (tempo) && 60.0 / tempo * sampleRate >= fewestSamplesPerBeat;
}
} // namespace

void LumbrelUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    mixCoeff = 1.0 - std::exp (-1.0 / (mixGlideSeconds * sampleRate));
    ringLeft.assign ((size_t) ringLength, 0.0f);
    ringRight.assign ((size_t) ringLength, 0.0f);
    mixReady = false;
    reset();
}

void LumbrelUnit::reset() noexcept
{
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    writeCount = 0;
    triggerPending = false;
    repeating = false;
    holding = false;
    beatTracking = false;
    const double m = unitValue (mix, 1.0);
    dry = dryTarget = 1.0 - m;
    wet = wetTarget = m;
    repeatEndBeat = noRepeatBeat;
    beatIndex = 0;
    expectedBeat = 0.0;
    seed = resetSeed;
}

// The engine writes the rows as they come; anything out of range or no number is
// held here, once per call, before the samples use it.
void LumbrelUnit::holdSettingsInRange() noexcept
{
    slice = unitValue (slice, 0.5);
    chance = unitValue (chance, 0.4);
    length = std::isnan (length) ? 1.0 : std::clamp (length, 0.0, numRepeatLengths - 1.0);
    decay = unitValue (decay, 0.85);
    pitch = unitValue (pitch, 0.5);
    erase = unitValue (erase, 1.0);
    hold = std::isnan (hold) ? 0.0 : hold;
    mix = unitValue (mix, 1.0);
    wetTarget = unitValue (wetTarget, mix);
    dryTarget = unitValue (dryTarget, 1.0 - mix);
    if (! usableTempo (bpm, sampleRate))
        bpm = defaultTempo;
}

void LumbrelUnit::recoverFromNonFiniteState() noexcept
{
    if (! std::isfinite (dry + wet + gain + rate + slicePhase + sliceLength + eraseAmount))
    {
        repeating = false;
        triggerPending = false;
        slicePhase = 0.0;
        sliceLength = shortestSlice;
        rate = gain = 1.0;
        eraseAmount = erase;
        dry = dryTarget;
        wet = wetTarget;
    }
    if (! std::isfinite (expectedBeat + repeatEndBeat))
        beatTracking = false;
    dry = std::clamp (dry, 0.0, 1.0);
    wet = std::clamp (wet, 0.0, 1.0);
}

double LumbrelUnit::nextDraw() noexcept
{
    seed = (uint32_t) (((uint64_t) seed * minstdMultiplier) % minstdModulus);
    return (double) seed / (double) minstdModulus;
}

// A beat boundary was passed. A new repeat may start on the beat where the previous
// one's beats end, or later, so a one-beat repeat at a chance of 1 is followed
// directly by the next.
void LumbrelUnit::countBeat() noexcept
{
    if (holding || (double) beatIndex < repeatEndBeat - endBeatTolerance)
        return;
    if (chance > nextDraw())
    {
        const int k = std::clamp ((int) std::floor (length + 0.5), 0, numRepeatLengths - 1);
        repeatBeats = repeatLengthBeats[k];
        triggerPending = true;
        repeatEndBeat = (double) beatIndex + repeatBeats;
    }
}

void LumbrelUnit::startRepeat (int64_t current) noexcept
{
    triggerPending = false;
    const int j = std::min ((int) std::floor (slice * numSliceLengths), numSliceLengths - 1);
    const double secondsPerBeat = 60.0 / bpm;
    sliceLength = std::max (std::floor (secondsPerBeat * sliceBeats[j] * sampleRate + 0.5), shortestSlice);
    sliceStart = current + 1 - (int64_t) sliceLength;
    repeatEndSample = (int64_t) std::floor (secondsPerBeat * repeatBeats * sampleRate + 0.5) + current + 1;
    slicePhase = 0.0;
    rate = 1.0;
    gain = 1.0;
    decayFactor = 0.5 + 0.5 * decay;
    pitchFactor = std::pow (2.0, (pitch - 0.5) * pitchCentsPerPass / centsPerOctave);
    eraseAmount = erase;
    repeating = true;
}

void LumbrelUnit::processSamples (double* left, double* right, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const double l = finiteOrZero (left[k]);
        const double r = finiteOrZero (right[k]);
        const int64_t current = writeCount;
        ringLeft[(size_t) (current & ringMask)] = ringSample (l);
        ringRight[(size_t) (current & ringMask)] = ringSample (r);
        ++writeCount;

        if (triggerPending)
            startRepeat (current);

        double repL = 0.0, repR = 0.0, keep = 1.0;
        if (repeating && writeCount < repeatEndSample)
        {
            const double whole = std::floor (slicePhase);
            const double f = slicePhase - whole;
            const int64_t p = sliceStart + (int64_t) whole;
            const double env = std::min ({ slicePhase / fadeSamples, (sliceLength - slicePhase) / fadeSamples, 1.0 }) * gain;
            const size_t i0 = (size_t) (p & ringMask), i1 = (size_t) ((p + 1) & ringMask);
            repL = (ringLeft[i0] + ((double) ringLeft[i1] - ringLeft[i0]) * f) * env;
            repR = (ringRight[i0] + ((double) ringRight[i1] - ringRight[i0]) * f) * env;

            slicePhase += rate;
            if (slicePhase >= sliceLength)
            {
                slicePhase -= sliceLength;
                rate = std::clamp (rate * pitchFactor, slowestRate, fastestRate);
                gain *= decayFactor;
                if (gain < quietestPass)
                    gain = 0.0;
            }
            keep = 1.0 - eraseAmount;
        }
        else
            repeating = false;

        glideToward (dry, dryTarget, mixCoeff, mixSnapDistance);
        glideToward (wet, wetTarget, mixCoeff, mixSnapDistance);

        left[k] = (keep * l + repL) * wet + dry * l;
        right[k] = (keep * r + repR) * wet + dry * r;
    }
}

void LumbrelUnit::process (double* left, double* right, int numSamples, double beatPosition, double tempo) noexcept
{
    if (numSamples <= 0 || ringLeft.empty())
        return;
    holdSettingsInRange();
    recoverFromNonFiniteState();

    const bool beatsCountable = ! (tempo > slowestTempo) || usableTempo (tempo, sampleRate);
    if (tempo > slowestTempo && beatsCountable)
        bpm = tempo;
    const double samplesPerBeat = 60.0 / bpm * sampleRate;
    const bool walk = beatsCountable && std::abs (beatPosition) <= farthestBeat;

    if (walk)
    {
        if (beatTracking)
        {
            const double jump = beatPosition - expectedBeat;
            if (std::abs (jump) > transportJumpBeats) // the transport moved
            {
                if (repeatEndBeat > anyRepeatBeat)
                    repeatEndBeat += jump;
                beatIndex = (int64_t) std::ceil (beatPosition - beatTolerance) - 1;
            }
        }
        else
        {
            beatIndex = (int64_t) std::floor (beatPosition + beatTolerance);
            repeatEndBeat = noRepeatBeat;
        }
        if (((double) (beatIndex + 1) - beatPosition) * samplesPerBeat < lateBoundarySamples)
            beatIndex = (int64_t) std::floor (beatPosition);
        beatTracking = true;
        expectedBeat = beatPosition + numSamples / samplesPerBeat;
    }
    else
        beatTracking = false; // counted again from the next usable block

    if (hold > 0.5 && ! holding)
    {
        triggerPending = true;
        repeatBeats = heldRepeatBeats;
        holding = true;
    }
    else if (hold <= 0.5 && holding)
    {
        triggerPending = false;
        repeating = false;
        holding = false;
        repeatEndBeat = noRepeatBeat;
    }

    if (! walk)
    {
        processSamples (left, right, 0, numSamples);
        return;
    }

    // Segments between beat boundaries. Each pass processes at least one sample or
    // counts one beat, and a call counts at most one beat per sample (plus the one at
    // its start), so the walk always ends.
    const int mostBeats = numSamples + 2;
    int beatsCounted = 0;
    int i = 0;
    while (i < numSamples)
    {
        const double next = std::ceil (((double) (beatIndex + 1) - beatPosition) * samplesPerBeat - boundaryTolerance);
        const int boundary = next < i ? i : (next >= numSamples ? numSamples : (int) next);
        processSamples (left, right, i, boundary);
        i = boundary;
        if (boundary < numSamples)
        {
            if (++beatsCounted > mostBeats)
            {
                beatTracking = false;
                processSamples (left, right, i, numSamples);
                return;
            }
            ++beatIndex;
            countBeat();
        }
    }
}
