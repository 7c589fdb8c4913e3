#include "RackEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double inputUnity = 0.68;  // rackIn value of unity gain
constexpr double outputUnity = 0.74; // rackOut value of unity gain
constexpr double ombryOutputTrim = 0.5;
constexpr double pingLevelFactor = 0.9;
constexpr double pingHoldSeconds = 0.14;

double usableBeat (double beat) noexcept { return std::isfinite (beat) ? beat : 0.0; }

// A slot row's value as a unit id, or -1 for an empty slot.
int unitInSlot (double slotValue) noexcept
{
    if (! (slotValue >= 1.0 && slotValue < HostParameterTable::numUnits + 1.0))
        return -1;
    return (int) slotValue - 1;
}

// The largest magnitude of the slice. std::max passes over a NaN wherever it stands,
// so the peak is the same largest value in any order: two lanes per channel here.
double peakOf (const double* left, const double* right, int numSamples) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    __m128d peaks = _mm_setzero_pd();
    int i = 0;
    // _mm_max_pd (v, peak) is std::max (peak, v) lane by lane, a NaN in v included.
    for (; i + 1 < numSamples; i += 2)
    {
        peaks = _mm_max_pd (_mm_and_pd (_mm_loadu_pd (left + i), magnitude), peaks);
        peaks = _mm_max_pd (_mm_and_pd (_mm_loadu_pd (right + i), magnitude), peaks);
    }
    double peak = std::max (_mm_cvtsd_f64 (peaks), _mm_cvtsd_f64 (_mm_unpackhi_pd (peaks, peaks)));
#else
    double peak = 0.0;
    int i = 0;
#endif
    for (; i < numSamples; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    return peak;
}
} // namespace

double RackEngine::usableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) ? std::clamp (bpm, minBpm, maxBpm) : defaultBpm;
}

void RackEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    brasken.prepare (sampleRate);
    dovrel.prepare (sampleRate);
    tamsel.prepare (sampleRate);
    quisk.prepare (sampleRate);
    vardle.prepare (sampleRate);
    detector.prepare (sampleRate);
    selwick.prepare (sampleRate);
    nettick.prepare (sampleRate);
    fosker.prepare (sampleRate);
    halvern.prepare (sampleRate);
    zephrin.prepare (sampleRate);
    brannow.prepare (sampleRate);
    skerrin.prepare (sampleRate);
    lumbrel.prepare (sampleRate);
    harrick.prepare (sampleRate);
    cabbon.prepare (sampleRate);
    tosselfx.prepare (sampleRate);
    ombry.prepare (sampleRate);
    ravelo.prepare (sampleRate);

    for (auto* buffer : { &workL, &workR, &dryL, &dryR, &bypassL, &bypassR, &detectorInput })
        buffer->assign (maxBlockSize, 0.0);
    for (auto* buffer : { &floatInL, &floatInR, &floatOutL, &floatOutR })
        buffer->assign (maxBlockSize, 0.0f);
    for (auto* ring : { &dryRingL, &dryRingR, &rawRingL, &rawRingR })
        ring->assign (ringLength, 0.0);

    for (int row = 0; row < HostParameterTable::numRows; ++row)
        engineParams[row] = HostParameterTable::defaultValue (row);
    dirty = true;

    reset();
}

void RackEngine::reset() noexcept
{
    brasken.reset();
    dovrel.reset();
    tamsel.reset();
    quisk.reset();
    vardle.reset();
    detector.reset();
    selwick.reset();
    nettick.reset();
    fosker.reset();
    // A reset lands the glided message settings directly on their targets.
    std::copy (std::begin (halvern.target), std::end (halvern.target), std::begin (halvern.current));
    halvern.reset();
    zephrin.reset();
    brannow.reset();
    std::copy (std::begin (skerrin.target), std::end (skerrin.target), std::begin (skerrin.current));
    skerrin.reset();
    lumbrel.reset();
    harrick.reset();
    cabbon.reset();
    tosselfx.reset();
    ombry.reset();
    ravelo.reset();

    for (auto* ring : { &dryRingL, &dryRingR, &rawRingL, &rawRingR })
        std::fill (ring->begin(), ring->end(), 0.0);
    std::fill (std::begin (alignmentDelayL), std::end (alignmentDelayL), 0.0);
    std::fill (std::begin (alignmentDelayR), std::end (alignmentDelayR), 0.0);
    alignmentIndex = 0;
    ringWriteIndex = 0;
    meterSampleCount = 0;
    meter = MeterSnapshot();
}

int RackEngine::buildChain (int32_t* chain) const noexcept
{
    using namespace HostParameterTable;
    int length = 0;
    bool present[numUnits] = {};
    for (int k = 0; k < numSlots; ++k)
    {
        const int id = unitInSlot (engineParams[firstSlot + k]);
        if (id < 0 || ! (engineParams[onRowOfUnit[id]] > 0.5) || present[id])
            continue;
        present[id] = true;
        chain[length++] = id;
    }
    return length;
}

bool RackEngine::refreshLatency (const int32_t* chain, int chainLength) noexcept
{
    int latency = baseLatency;
    bool foskerInChain = false;
    for (int c = 0; c < chainLength; ++c)
    {
        switch (chain[c])
        {
            case halvernId:
            {
                const double rounded = std::floor (halvern.lookaheadSamples + 0.5);
                latency += std::isfinite (rounded) ? (int) std::clamp (rounded - 1.0, 0.0, (double) maxLatency) : 0;
                break;
            }
            case skerrinId: latency += std::clamp (skerrin.lookaheadSamples - 1, 0, (int) maxLatency); break;
            case vardleId: latency += VardleUnit::trailSamples; break;
            case ombryId: latency += OmbryUnit::blockLength; break;
            case foskerId: foskerInChain = true; break;
            default: break;
        }
    }
    latencySamples = std::min (latency, (int) maxLatency);
    return foskerInChain;
}

void RackEngine::refreshLatency() noexcept
{
    int32_t chain[HostParameterTable::numUnits];
    refreshLatency (chain, buildChain (chain));
}

void RackEngine::toFloatBuffers (int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        floatInL[(size_t) i] = (float) workL[(size_t) i];
        floatInR[(size_t) i] = (float) workR[(size_t) i];
    }
}

void RackEngine::fromFloatBuffers (int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        workL[(size_t) i] = floatOutL[(size_t) i];
        workR[(size_t) i] = floatOutR[(size_t) i];
    }
}

void RackEngine::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples,
                          double beatPosition, double bpm) noexcept
{
    using namespace HostParameterTable;

    numSamples = std::clamp (numSamples, 0, maxBlockSize);
    bpm = usableTempo (bpm);
    beatPosition = usableBeat (beatPosition);

    // 1. Parameters.
    if (dirty || bpm != lastBpm)
    {
        applyParameters (bpm);
        lastBpm = bpm;
        dirty = false;
    }

    // 2. Block constants.
    const double outputLevel = engineParams[rackOut];
    const double wetMix = std::isfinite (engineParams[rackMix]) ? std::clamp (engineParams[rackMix], 0.0, 1.0) : 0.0;
    const double beatsPerSample = bpm / 60.0 / sampleRate;

    // 3. Active chain, 4. latency.
    int32_t chain[numUnits];
    const int chainLength = buildChain (chain);
    const bool foskerInChain = refreshLatency (chain, chainLength);

    // 5. Input gain, dry and bypass rings, drum hits, input meters.
    const double inputGain = (engineParams[rackIn] / inputUnity) * (engineParams[rackIn] / inputUnity);
    double* const workLeft = workL.data();
    double* const workRight = workR.data();
    double* const mid = detectorInput.data();
    // The sums keep their sample order; a peak is the same largest value in any order
    // (std::max passes over a NaN wherever it stands), so each channel keeps its own.
    double sumL = meter.inRmsL, sumR = meter.inRmsR, peakL = 0.0, peakR = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double gL = inL[i] * inputGain;
        const double gR = inR[i] * inputGain;
        workLeft[i] = gL;
        workRight[i] = gR;
        mid[i] = 0.5 * (gL + gR);
        sumL += gL * gL;
        sumR += gR * gR;
        peakL = std::max (peakL, std::abs (gL));
        peakR = std::max (peakR, std::abs (gR));
    }
    meter.inRmsL = sumL;
    meter.inRmsR = sumR;
    meter.inPeak = std::max (std::max (meter.inPeak, peakL), peakR);
    delayDryAndBypass (inL, inR, numSamples);

    hitListCount = 0;
    const int hitCapacity = std::clamp (hitListCapacity, 0, (int) maxHitEventsPerCall);
    detector.detectRun (mid, numSamples, [&] (int i, int type, double strength)
    {
        if (hitListCount < hitCapacity)
            hitList[hitListCount++] = { i, type, strength };
        if (meter.hitCount < MeterSnapshot::maxHits)
            meter.hits[meter.hitCount++] = { type, (float) strength, beatPosition + i * beatsPerSample };
    });

    // 6. Units, in chain order.
    for (int c = 0; c < chainLength; ++c)
    {
        const int id = chain[c];
        runUnit (id, numSamples, beatPosition, bpm, beatsPerSample);
        meter.unitPeak[id] = std::max (meter.unitPeak[id], peakOf (workL.data(), workR.data(), numSamples));
    }

    // 7. Alignment: FOSKER delays its own paths instead.
    if (! foskerInChain)
    {
        delayIntoAlignment (workLeft, alignmentDelayL, numSamples);
        delayIntoAlignment (workRight, alignmentDelayR, numSamples);
        alignmentIndex = (alignmentIndex + numSamples) & (alignmentLength - 1);
    }

    // 8. Mix, output gain, output meters.
    const double outputGain = (outputLevel / outputUnity) * (outputLevel / outputUnity);
    const double dryShare = 1.0 - wetMix;
    double outSumL = meter.outRmsL, outSumR = meter.outRmsR, peakOutL = 0.0, peakOutR = 0.0;
    auto emit = [&] (int i, double yL, double yR)
    {
        outL[i] = (float) yL;
        outR[i] = (float) yR;
        outSumL += yL * yL;
        outSumR += yR * yR;
        peakOutL = std::max (peakOutL, std::abs (yL));
        peakOutR = std::max (peakOutR, std::abs (yR));
    };
    if (hostBypass)
    {
        for (int i = 0; i < numSamples; ++i)
            emit (i, bypassL[(size_t) i], bypassR[(size_t) i]);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            emit (i, (dryL[(size_t) i] * dryShare + workLeft[i] * wetMix) * outputGain,
                  (dryR[(size_t) i] * dryShare + workRight[i] * wetMix) * outputGain);
    }
    meter.outRmsL = outSumL;
    meter.outRmsR = outSumR;
    const double slicePeak = std::max (peakOutL, peakOutR);
    meter.outPeak = std::max (meter.outPeak, slicePeak);
    if (slicePeak > 1.0) // a sample beyond 1.0 clips; the slice's peak tells whether one did
        meter.outClip = true;
    meterSampleCount += numSamples;
}

// The 16-sample alignment delay over a slice, as exchanging each sample with the ring
// entry at alignmentIndex + i would leave it: the first 16 outputs are the ring's
// entries in that order, the others the slice 16 samples earlier, and the ring keeps
// the slice's last 16 samples. The caller advances alignmentIndex.
void RackEngine::delayIntoAlignment (double* work, double* ring, int numSamples) const noexcept
{
    constexpr int mask = alignmentLength - 1;
    static_assert ((alignmentLength & mask) == 0, "the alignment ring is indexed with a mask");
    double previous[alignmentLength];
    for (int k = 0; k < alignmentLength; ++k)
        previous[k] = ring[(alignmentIndex + k) & mask];
    // The ring takes the slice's last samples (all of a slice shorter than the ring;
    // then the entries it does not reach stay).
    const int kept = std::max (0, numSamples - alignmentLength); // samples that move on within the slice
    for (int i = kept; i < numSamples; ++i)
        ring[(alignmentIndex + i) & mask] = work[i];
    std::memmove (work + alignmentLength, work, sizeof (double) * (size_t) kept);
    std::copy (previous, previous + std::min (numSamples, (int) alignmentLength), work);
}

// The dry and bypass paths through their rings, a slice at a time. A read of a sample
// older than the slice happens before the slice's writes (which could reach it when the
// latency is near the ring's length); a read of a sample of this slice (latency shorter
// than the slice) takes it from the slice itself. The result is that of writing and
// reading sample by sample.
void RackEngine::delayDryAndBypass (const float* inL, const float* inR, int numSamples) noexcept
{
    const int latency = latencySamples;
    const int fromRings = std::min (numSamples, latency);
    // In stretches that do not wrap round the rings.
    for (int i = 0; i < fromRings;)
    {
        const int r = (ringWriteIndex + i - latency) & ringMask;
        const int count = std::min (fromRings - i, ringLength - r);
        std::copy_n (dryRingL.data() + r, count, dryL.data() + i);
        std::copy_n (dryRingR.data() + r, count, dryR.data() + i);
        std::copy_n (rawRingL.data() + r, count, bypassL.data() + i);
        std::copy_n (rawRingR.data() + r, count, bypassR.data() + i);
        i += count;
    }
    for (int i = 0; i < numSamples;)
    {
        const int w = (ringWriteIndex + i) & ringMask;
        const int count = std::min (numSamples - i, ringLength - w);
        std::copy_n (workL.data() + i, count, dryRingL.data() + w);
        std::copy_n (workR.data() + i, count, dryRingR.data() + w);
        std::copy_n (inL + i, count, rawRingL.data() + w);
        std::copy_n (inR + i, count, rawRingR.data() + w);
        i += count;
    }
    if (fromRings < numSamples)
    {
        const int count = numSamples - fromRings;
        std::copy_n (workL.data(), count, dryL.data() + fromRings);
        std::copy_n (workR.data(), count, dryR.data() + fromRings);
        std::copy_n (inL, count, bypassL.data() + fromRings);
        std::copy_n (inR, count, bypassR.data() + fromRings);
    }
    ringWriteIndex = (ringWriteIndex + numSamples) & ringMask;
}

// A unit whose state is no longer made of numbers never comes back by itself (one
// sample that is no number would keep it silent or NaN until the host prepares
// again): it starts again from silence, and its slice is silence too.
template <typename Unit>
void RackEngine::restartIfNotFinite (Unit& unit, int numSamples) noexcept
{
    if (unit.stateIsFinite())
        return;
    unit.reset();
    std::fill (workL.begin(), workL.begin() + numSamples, 0.0);
    std::fill (workR.begin(), workR.begin() + numSamples, 0.0);
}

void RackEngine::runUnit (int id, int numSamples, double beatPosition, double bpm, double beatsPerSample) noexcept
{
    double* left = workL.data();
    double* right = workR.data();

    switch (id)
    {
        case braskenId:
            brasken.processBlock (left, right, numSamples);
            restartIfNotFinite (brasken, numSamples);
            break;
        case dovrelId:
            runDovrel (numSamples);
            restartIfNotFinite (dovrel, numSamples);
            break;
        case tamselId:
            for (int i = 0; i < numSamples; ++i)
                tamsel.process (left[i], right[i], beatPosition + i * beatsPerSample);
            restartIfNotFinite (tamsel, numSamples);
            break;
        case quiskId:
            quisk.processBlock (left, right, numSamples);
            restartIfNotFinite (quisk, numSamples);
            break;
        case vardleId:
            for (int i = 0; i < numSamples; ++i)
                vardle.process (left[i], right[i], beatPosition + i * beatsPerSample);
            restartIfNotFinite (vardle, numSamples);
            break;
        case selwickId:
            selwick.processBlock (left, right, numSamples);
            restartIfNotFinite (selwick, numSamples);
            break;
        case nettickId:
            nettick.processBlock (left, right, numSamples);
            restartIfNotFinite (nettick, numSamples);
            break;
        case foskerId:
            fosker.processBlock (left, right, numSamples);
            restartIfNotFinite (fosker, numSamples);
            break;
        case lumbrelId: lumbrel.process (left, right, numSamples, beatPosition, bpm); break;
        case harrickId: harrick.process (left, right, numSamples, beatPosition, bpm, hitList, hitListCount); break;
        case cabbonId: cabbon.process (left, right, numSamples, hitList, hitListCount); break;
        case tosselfxId: tosselfx.process (left, right, numSamples, beatPosition, bpm); break;
        case halvernId:
            toFloatBuffers (numSamples);
            halvern.process (floatInL.data(), floatInR.data(), floatOutL.data(), floatOutR.data(), numSamples);
            fromFloatBuffers (numSamples);
            break;
        case zephrinId:
            toFloatBuffers (numSamples);
            zephrin.bpm = bpm > 0.0 ? bpm : 120.0;
            zephrin.process (floatInL.data(), floatInR.data(), floatOutL.data(), floatOutR.data(), numSamples, beatPosition, bpm);
            fromFloatBuffers (numSamples);
            break;
        case brannowId:
            toFloatBuffers (numSamples);
            brannow.process (floatInL.data(), floatInR.data(), floatOutL.data(), floatOutR.data(), numSamples, beatPosition, bpm);
            fromFloatBuffers (numSamples);
            break;
        case skerrinId:
            toFloatBuffers (numSamples);
            skerrin.process (floatInL.data(), floatInR.data(), floatOutL.data(), floatOutR.data(), numSamples, beatPosition, bpm);
            fromFloatBuffers (numSamples);
            break;
        case ombryId:
            handOverOmbryTransport (beatPosition, bpm);
            ombry.process (left, right, numSamples);
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] *= ombryOutputTrim;
                right[i] *= ombryOutputTrim;
            }
            break;
        case raveloId: ravelo.process (left, right, numSamples, beatPosition, bpm); break;
        default: break;
    }
}

void RackEngine::runDovrel (int numSamples) noexcept
{
    int nextHit = 0;
    const bool levelsEqual = dovrel.kick == dovrel.snare && dovrel.snare == dovrel.hats;
    for (int i = 0; i < numSamples; ++i)
    {
        for (; nextHit < hitListCount && hitList[nextHit].sampleIndex <= i; ++nextHit)
        {
            // With three equal levels every hit would land on the level between hits.
            if (levelsEqual)
                continue;
            const int type = hitList[nextHit].type;
            const double level = type == 0 ? dovrel.kick : (type == 1 ? dovrel.snare : dovrel.hats);
            dovrel.pingTarget = pingLevelFactor * dovrel.sonar * level;
            dovrel.pingHold = (int32_t) (pingHoldSeconds * dovrel.sampleRate);
        }
        dovrel.process (workL[(size_t) i], workR[(size_t) i]);
    }
}

void RackEngine::handOverOmbryTransport (double beatPosition, double bpm) noexcept
{
    if (ombryTransportPending || bpm != ombryLastBpm)
    {
        ombry.transportPlaying = ombryPendingPlaying;
        if (bpm != 0.0 && ! std::isnan (bpm))
            ombry.transportBpm = bpm;
        if (ombryPendingRestart)
            ombry.transportPosition = 0.0;
        ombryLastBpm = bpm;
        ombryPendingRestart = false;
        ombryTransportPending = false;
    }
    if (bpm > 0.0 && beatPosition >= 0.0)
        ombry.transportPosition = beatPosition * 60.0 / bpm * sampleRate;
}
