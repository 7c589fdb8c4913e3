#include "RackEngine.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

// One slice's input stage, a sample at a time as the drum-hit detector asks for it:
// the input gain, the work buffers, the dry and bypass rings and the input meters; the
// detector gets the mid signal. The sums keep their sample order; a peak is the same
// largest value in any order (std::max passes over a NaN wherever it stands), so each
// channel keeps its own.
struct InputStage
{
    const float* inL;
    const float* inR;
    double gain;
    double* workL;
    double* workR;
    double* dryRingL;
    double* dryRingR;
    float* rawRingL;
    float* rawRingR;
    int writeStart;
    double sumL, sumR;
    double peakL = 0.0, peakR = 0.0;

    double operator() (int i) noexcept
    {
        const double gL = inL[i] * gain;
        const double gR = inR[i] * gain;
        workL[i] = gL;
        workR[i] = gR;
        const int w = (writeStart + i) & RackEngine::ringMask;
        dryRingL[w] = gL;
        dryRingR[w] = gR;
        rawRingL[w] = inL[i];
        rawRingR[w] = inR[i];
        sumL += gL * gL;
        sumR += gR * gR;
        peakL = std::max (peakL, std::abs (gL));
        peakR = std::max (peakR, std::abs (gR));
        return 0.5 * (gL + gR);
    }
};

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

    for (auto* buffer : { &workL, &workR, &dryL, &dryR })
        buffer->assign (maxBlockSize, 0.0);
    for (auto* buffer : { &bypassL, &bypassR, &floatInL, &floatInR, &floatOutL, &floatOutR })
        buffer->assign (maxBlockSize, 0.0f);
    for (auto* ring : { &dryRingL, &dryRingR })
        ring->assign (ringLength, 0.0);
    for (auto* ring : { &rawRingL, &rawRingR })
        ring->assign (ringLength, 0.0f);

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

    for (auto* ring : { &dryRingL, &dryRingR })
        std::fill (ring->begin(), ring->end(), 0.0);
    for (auto* ring : { &rawRingL, &rawRingR })
        std::fill (ring->begin(), ring->end(), 0.0f);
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

    // 5. Input gain, dry and bypass rings, drum hits, input meters: the input stage runs
    // inside the detector's loop, each sample as the detector asks for it.
    const double inputGain = (engineParams[rackIn] / inputUnity) * (engineParams[rackIn] / inputUnity);
    double* const workLeft = workL.data();
    double* const workRight = workR.data();
    const int latency = latencySamples;
    const int writeStart = ringWriteIndex;
    // A latency near the rings' length: the slice's writes could reach the oldest samples
    // it reads, which are taken out first.
    const bool readsFromRings = latency + numSamples <= ringLength;
    if (! readsFromRings)
        takeOlderSamples (numSamples);

    const bool withMeters = metersWanted;
    hitListCount = 0;
    if (withMeters || chainFollowsHits (chain, chainLength))
    {
        if (detectorResting)
        {
            detector.reset();
            detectorResting = false;
        }
        InputStage stage { inL, inR, inputGain, workLeft, workRight, dryRingL.data(), dryRingR.data(),
                           rawRingL.data(), rawRingR.data(), writeStart, meter.inRmsL, meter.inRmsR };

        const int hitCapacity = std::clamp (hitListCapacity, 0, (int) maxHitEventsPerCall);
        stage = detector.detectFrom (stage, numSamples, [&] (int i, int type, double strength)
        {
            if (hitListCount < hitCapacity)
                hitList[hitListCount++] = { i, type, strength };
            if (meter.hitCount < MeterSnapshot::maxHits)
                meter.hits[meter.hitCount++] = { type, (float) strength, beatPosition + i * beatsPerSample };
        });
        meter.inRmsL = stage.sumL;
        meter.inRmsR = stage.sumR;
        meter.inPeak = std::max (std::max (meter.inPeak, stage.peakL), stage.peakR);
    }
    else
    {
        detectorResting = true;
        feedInput (inL, inR, inputGain, numSamples);
    }
    ringWriteIndex = (ringWriteIndex + numSamples) & ringMask;

    // 6. Units, in chain order.
    for (int c = 0; c < chainLength; ++c)
    {
        const int id = chain[c];
        runUnit (id, numSamples, beatPosition, bpm, beatsPerSample);
        if (withMeters)
            meter.unitPeak[id] = std::max (meter.unitPeak[id], peakOf (workL.data(), workR.data(), numSamples));
    }

    // 7. Alignment (FOSKER delays its own paths instead): the wet path read 16 samples
    // back, its first 16 from the alignment ring.
    double previousL[alignmentLength], previousR[alignmentLength];
    const int aligned = foskerInChain ? 0 : alignmentLength;
    if (! foskerInChain)
    {
        delayIntoAlignment (workLeft, alignmentDelayL, previousL, numSamples);
        delayIntoAlignment (workRight, alignmentDelayR, previousR, numSamples);
        alignmentIndex = (alignmentIndex + numSamples) & (alignmentLength - 1);
    }

    // 8. Mix, output gain, output meters, in stretches where neither the dry path's ring
    // wraps nor the wet path changes source.
    const double outputGain = (outputLevel / outputUnity) * (outputLevel / outputUnity);
    const double dryShare = 1.0 - wetMix;
    double outSumL = meter.outRmsL, outSumR = meter.outRmsR, peakOutL = 0.0, peakOutR = 0.0;
    const auto mix = [&] (auto withOutputMeters)
    {
        auto emit = [&] (int i, double yL, double yR)
        {
            outL[i] = (float) yL;
            outR[i] = (float) yR;
            if constexpr (decltype (withOutputMeters)::value)
            {
                outSumL += yL * yL;
                outSumR += yR * yR;
                peakOutL = std::max (peakOutL, std::abs (yL));
                peakOutR = std::max (peakOutR, std::abs (yR));
            }
        };
        for (int i = 0; i < numSamples;)
        {
            int end = numSamples;
            // The dry and bypass paths at sample i: latency samples back in the rings.
            int dryAt = i;
            if (readsFromRings)
            {
                dryAt = (writeStart + i - latency) & ringMask;
                end = std::min (end, i + ringLength - dryAt);
            }
            if (hostBypass)
            {
                const float* const fromL = (readsFromRings ? rawRingL : bypassL).data() + dryAt;
                const float* const fromR = (readsFromRings ? rawRingR : bypassR).data() + dryAt;
                for (int k = 0; k < end - i; ++k)
                    emit (i + k, fromL[k], fromR[k]);
            }
            else
            {
                const double* const dryFromL = (readsFromRings ? dryRingL : dryL).data() + dryAt;
                const double* const dryFromR = (readsFromRings ? dryRingR : dryR).data() + dryAt;
                const double* wetFromL = workLeft + i - aligned;
                const double* wetFromR = workRight + i - aligned;
                if (i < aligned)
                {
                    end = std::min (end, (int) alignmentLength);
                    wetFromL = previousL + i;
                    wetFromR = previousR + i;
                }
                for (int k = 0; k < end - i; ++k)
                    emit (i + k, (dryFromL[k] * dryShare + wetFromL[k] * wetMix) * outputGain,
                          (dryFromR[k] * dryShare + wetFromR[k] * wetMix) * outputGain);
            }
            i = end;
        }
    };
    if (! withMeters)
    {
        mix (std::false_type {});
        return;
    }
    mix (std::true_type {});
    meter.outRmsL = outSumL;
    meter.outRmsR = outSumR;
    const double slicePeak = std::max (peakOutL, peakOutR);
    meter.outPeak = std::max (meter.outPeak, slicePeak);
    if (slicePeak > 1.0) // a sample beyond 1.0 clips; the slice's peak tells whether one did
        meter.outClip = true;
    meterSampleCount += numSamples;
}

void RackEngine::feedInput (const float* inL, const float* inR, double gain, int numSamples) noexcept
{
    // In runs up to the rings' end, with the input stage's own arithmetic.
    for (int i = 0; i < numSamples;)
    {
        const int w = (ringWriteIndex + i) & ringMask;
        const int end = std::min (numSamples, i + ringLength - w);
        double* const dryToL = dryRingL.data() + w - i;
        double* const dryToR = dryRingR.data() + w - i;
        float* const rawToL = rawRingL.data() + w - i;
        float* const rawToR = rawRingR.data() + w - i;
        for (int k = i; k < end; ++k)
        {
            const double gL = inL[k] * gain;
            const double gR = inR[k] * gain;
            workL[(size_t) k] = gL;
            workR[(size_t) k] = gR;
            dryToL[k] = gL;
            dryToR[k] = gR;
            rawToL[k] = inL[k];
            rawToR[k] = inR[k];
        }
        i = end;
    }
}

bool RackEngine::chainFollowsHits (const int32_t* chain, int chainLength) noexcept
{
    for (int c = 0; c < chainLength; ++c)
        if (chain[c] == dovrelId || chain[c] == harrickId || chain[c] == cabbonId)
            return true;
    return false;
}

// The 16-sample alignment delay over a slice, as exchanging each sample with the ring
// entry at alignmentIndex + i would leave it: the first 16 outputs are the ring's
// entries in that order (copied into previous), the others the slice 16 samples earlier
// (read from work where they stand), and the ring keeps the slice's last 16 samples.
// The caller advances alignmentIndex.
void RackEngine::delayIntoAlignment (const double* work, double* ring, double* previous, int numSamples) const noexcept
{
    constexpr int mask = alignmentLength - 1;
    static_assert ((alignmentLength & mask) == 0, "the alignment ring is indexed with a mask");
    for (int k = 0; k < alignmentLength; ++k)
        previous[k] = ring[(alignmentIndex + k) & mask];
    // The ring takes the slice's last samples (all of a slice shorter than the ring;
    // then the entries it does not reach stay).
    for (int i = std::max (0, numSamples - alignmentLength); i < numSamples; ++i)
        ring[(alignmentIndex + i) & mask] = work[i];
}

// The dry and bypass paths when the latency is so near the rings' length that the
// slice's writes could reach samples the slice reads: they are copied out before the
// input stage writes the rings. Such a latency is longer than any slice, so every
// sample the slice reads is older than the slice. The result is that of writing and
// reading sample by sample.
void RackEngine::takeOlderSamples (int numSamples) noexcept
{
    const int latency = latencySamples;
    static_assert (ringLength - maxBlockSize >= maxBlockSize, "a latency the rings cannot be read in place for is longer than a slice");
    // In stretches that do not wrap round the rings.
    for (int i = 0; i < numSamples;)
    {
        const int r = (ringWriteIndex + i - latency) & ringMask;
        const int count = std::min (numSamples - i, ringLength - r);
        std::copy_n (dryRingL.data() + r, count, dryL.data() + i);
        std::copy_n (dryRingR.data() + r, count, dryR.data() + i);
        std::copy_n (rawRingL.data() + r, count, bypassL.data() + i);
        std::copy_n (rawRingR.data() + r, count, bypassR.data() + i);
        i += count;
    }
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
            tamsel.processBlock (left, right, numSamples, beatPosition, beatsPerSample);
            restartIfNotFinite (tamsel, numSamples);
            break;
        case quiskId:
            quisk.processBlock (left, right, numSamples);
            restartIfNotFinite (quisk, numSamples);
            break;
        case vardleId:
            vardle.processBlock (left, right, numSamples, beatPosition, beatsPerSample);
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
