#include "FoskerUnit.h"
#include "FoskerOversampling.h"

#include "../dsp/FastTanh.h"
#include "../dsp/Finite.h"
#include "../dsp/Glide.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#if KOLM_FOSKER_AVX
 #include "QuadTanh.h"
 #include <immintrin.h>
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;

// Oversampling filter: a Kaiser-windowed sinc with its cutoff at 0.225 pi per
// oversampled sample (0.45 of the base rate).
constexpr int tapCentre = (FoskerUnit::numTaps - 1) / 2;
constexpr double firCutoff = 0.225;
constexpr double kaiserBeta = 8.0;
constexpr int besselTerms = 40;

constexpr double inputHighPassHz = 38.0;
constexpr double butterworthQ = 0.7071067811865476;
constexpr double bassShelfHz = 220.0;
constexpr double trebleShelfHz = 2500.0;
constexpr double frequencyLimit = 0.45; // of the sample rate

constexpr double glideSeconds = 0.025;
constexpr double crossfadeSeconds = 0.03;
constexpr double dcPoleExponent = 75.39822368615503; // 2 pi x 12 Hz
constexpr int controlInterval = 32;
constexpr double snapDistance = 0.00001;

constexpr double driveScale = 15.0, driveExponent = 1.6, driveFloor = 1.05;
constexpr double biasScale = 0.5;
constexpr double normLevel = 0.63, normDrive = 0.05;

constexpr double cabinetHighPassQ = 0.64;
constexpr double voicingPeakQ = 0.8;
constexpr double presenceHz = 1350.0, presenceQ = 0.82;
constexpr double presenceCentreDb = 2.8, presenceEdgeSpan = 3.3; // +2.8 dB at the centre, -0.5 dB at the edge
constexpr double cabinetLowPassQ = 0.74;
constexpr double lowPassCentre = 1.2, lowPassMicSpan = 0.56, lowPassDistanceSpan = 0.28;

struct CabinetVoicing
{
    double highPass, peakHz, peakDb, lowPass;
};

// Row 0 ("Off") is never designed: Off only fades the cabinet out.
constexpr CabinetVoicing voicings[] = {
    { 0.0, 0.0, 0.0, 0.0 },
    { 130.0, 245.0, 3.3, 3100.0 },
    { 72.0, 140.0, 2.2, 4650.0 },
    { 72.0, 119.0, 3.7, 5600.0 },
};
constexpr int firstVoicing = 1, lastVoicing = 3;

// A voicing that can be designed, whatever was written into `cabinet`.
int usableVoicing (int voicing) noexcept { return std::clamp (voicing, firstVoicing, lastVoicing); }

// I0 by its power series.
double besselI0 (double x) noexcept
{
    double sum = 0.0, term = 1.0;
    for (int k = 0; k < besselTerms; ++k)
    {
        if (k > 0)
            term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

} // namespace

void FoskerUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    glide = 1.0 - std::exp (-controlInterval / (glideSeconds * sampleRate));
    smooth = 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate));
    cabinetFadeStep = 1.0 / (crossfadeSeconds * sampleRate);
    dcPole = std::exp (-dcPoleExponent / sampleRate);

    const double windowNorm = besselI0 (kaiserBeta);
    double sum = 0.0;
    for (int i = 0; i < numTaps; ++i)
    {
        const double t = i - tapCentre;
        const double sinc = t == 0.0 ? firCutoff : std::sin (firCutoff * pi * t) / (pi * t);
        const double r = t / tapCentre;
        const double window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        fir[i] = sinc * window;
        sum += fir[i];
    }
    for (auto& tap : fir)
        tap /= sum;
    for (int i = 0; i < numTaps; ++i)
        firPairs[i][0] = firPairs[i][1] = fir[i];
    oversamplingTables.build (fir);
    useAvx = foskerOversampling::avxAvailable();

    designBiquad (HighPass, inputHighPassHz, sampleRate, butterworthQ, 0.0, inputHighPass.coeffs);

    // Lands the glides and the voicing on their targets and designs the tone.
    reset();
}

void FoskerUnit::reset() noexcept
{
    currentToneDb = toneDb;
    currentBassDb = bassDb;
    currentMic = mic;
    currentDistance = distance;
    currentPreOn = preOn;
    currentCabinetOn = cabinetOn;

    driveGain = driveScale * std::pow (drive, driveExponent) + driveFloor;
    biasOffset = biasScale * bias;
    outputGain = (preOn < 0.5 && cabinetOn < 0.5) ? 1.0 : std::pow (10.0, outDb / 20.0);
    blendMix = blend;

    activeCabinet = previousCabinet = usableVoicing (cabinet);
    cabinetFade = 1.0;
    updateTone (true);

    for (auto* stage : { &inputHighPass, &bassShelf, &trebleShelf })
        stage->reset();
    for (int s = 0; s < numCabinetStages; ++s)
    {
        cabinetStage[s].reset();
        previousStage[s].reset();
    }

    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (dryDelay[c]), std::end (dryDelay[c]), 0.0);
        dcIn[c] = dcOut[c] = 0.0;
    }
    for (auto& entry : inputHistory)
        entry[0] = entry[1] = 0.0;
    for (auto& entry : overHistory)
        entry[0] = entry[1] = 0.0;
    tick = 0;
    inputIndex = overIndex = dryIndex = 0;
}

void FoskerUnit::updateTone (bool includePrevious) noexcept
{
    // designBiquad itself limits the frequencies to 0.45 fs.
    designBiquad (LowShelf, bassShelfHz, sampleRate, butterworthQ, currentBassDb, bassShelf.coeffs);
    designBiquad (HighShelf, trebleShelfHz, sampleRate, butterworthQ, currentToneDb, trebleShelf.coeffs);

    designCabinet (cabinetStage, activeCabinet);
    if (includePrevious || cabinetFade < 1.0)
        designCabinet (previousStage, previousCabinet);
}

void FoskerUnit::designCabinet (StereoBiquad (&out)[numCabinetStages], int voicing) const noexcept
{
    const CabinetVoicing& r = voicings[usableVoicing (voicing)];
    const double m = currentMic, d = currentDistance;
    const double limit = frequencyLimit * sampleRate;

    designBiquad (HighPass, r.highPass, sampleRate, cabinetHighPassQ, 0.0, out[0].coeffs);
    designBiquad (Peak, std::min (limit, r.peakHz), sampleRate, voicingPeakQ, r.peakDb, out[1].coeffs);
    designBiquad (Peak, std::min (limit, presenceHz), sampleRate, presenceQ, presenceCentreDb - presenceEdgeSpan * m,
                  out[2].coeffs);
    const double lowPassHz = (lowPassCentre - lowPassMicSpan * m) * r.lowPass * (1.0 - lowPassDistanceSpan * d);
    designBiquad (LowPass, std::min (limit, lowPassHz), sampleRate, cabinetLowPassQ, 0.0, out[3].coeffs);
}

namespace
{
// A StereoBiquad run in the two lanes of a pair for a run of samples.
struct PairedBiquad
{
    LanePair b0, b1, b2, a1, a2, z1, z2;

    PairedBiquad (const StereoBiquad& s) noexcept
        : b0 (LanePair::both (s.coeffs.b0)), b1 (LanePair::both (s.coeffs.b1)), b2 (LanePair::both (s.coeffs.b2)),
          a1 (LanePair::both (s.coeffs.a1)), a2 (LanePair::both (s.coeffs.a2)),
          z1 (LanePair::of (s.z1[0], s.z1[1])), z2 (LanePair::of (s.z2[0], s.z2[1]))
    {
    }

    LanePair process (LanePair x) noexcept
    {
        const LanePair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void storeInto (StereoBiquad& s) const noexcept
    {
        z1.store (s.z1);
        z2.store (s.z2);
    }
};

struct PairedStage
{
    LanePair input, output;
};

// Whether a section gives y = x exactly and keeps a clear state: b0 = 1, b1 = a1 and
// b2 = a2 (a shelf at 0 dB comes out so) from a state of zeros.
bool passesUnchanged (const StereoBiquad& s) noexcept
{
    const BiquadCoeffs& k = s.coeffs;
    return k.b0 == 1.0 && k.b1 == k.a1 && k.b2 == k.a2 && s.z1[0] == 0.0 && s.z1[1] == 0.0 && s.z2[0] == 0.0
           && s.z2[1] == 0.0;
}
} // namespace

void FoskerUnit::process (double& left, double& right) noexcept { processBlock (&left, &right, 1); }

void FoskerUnit::controlStep() noexcept
{
    if (tick-- > 0)
        return;
    tick = controlInterval - 1;
    bool changed = false;
    changed |= glideToward (currentToneDb, toneDb, glide, snapDistance);
    changed |= glideToward (currentBassDb, bassDb, glide, snapDistance);
    changed |= glideToward (currentMic, mic, glide, snapDistance);
    changed |= glideToward (currentDistance, distance, glide, snapDistance);
    changed |= glideToward (currentPreOn, preOn, glide, snapDistance);
    changed |= glideToward (currentCabinetOn, cabinetOn, glide, snapDistance);

    // A new voicing starts only once the running crossfade is done.
    const int requested = usableVoicing (cabinet);
    if (requested != activeCabinet && cabinetFade >= 1.0)
    {
        previousCabinet = activeCabinet;
        for (int s = 0; s < numCabinetStages; ++s)
        {
            previousStage[s] = cabinetStage[s];
            cabinetStage[s].reset();
        }
        activeCabinet = requested;
        cabinetFade = 0.0;
        updateTone (false);
    }
    else if (changed || cabinetFade < 1.0)
    {
        updateTone (false);
    }
}

// Sample by sample as process describes, run in stages over runs of at most
// chunkLength samples that start at a control step: within a run the filters'
// designs stand still, so each stage can take the run's samples one after another
// (the preamp's sums and saturators of different samples no longer wait on each
// other). Every value is computed by the same operations as sample by sample.
void FoskerUnit::processBlock (double* left, double* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        controlStep();
        const int length = std::min ({ numSamples - start, tick + 1, (int) chunkLength });
        tick -= length - 1;
        processRun (left + start, right + start, length);
        start += length;
    }
}

void FoskerUnit::processRun (double* left, double* right, int length) noexcept
{
    // The targets of the per-sample smoothing (2.) and the preamp's rest point (3.), which
    // run with the input filters below. The targets' powers are worked out when a setting
    // changes (the same pow of the same values), not on every sample.
    PreampStep steps[chunkLength] = {}; // cleared: the compiler cannot see that the input pass fills each used step
    const double k = smooth;
    if (! (drive == poweredDrive))
    {
        poweredDrive = drive;
        driveTarget = driveScale * std::pow (drive, driveExponent) + driveFloor;
    }
    // With the preamp and the cabinet both off the unit is a plain delay at 0 dB.
    const bool plainDelay = preOn < 0.5 && cabinetOn < 0.5;
    if (! (outDb == poweredOutDb) || plainDelay != poweredPlainDelay)
    {
        poweredOutDb = outDb;
        poweredPlainDelay = plainDelay;
        outputTarget = plainDelay ? 1.0 : std::pow (10.0, outDb / 20.0);
    }
    const double biasTarget = biasScale * bias;

    // The dry delay and the input filters; the interpolator's input in time order:
    // the ring's 16 newest entries, then the run's.
    constexpr int fullWalk = numTaps / oversampling; // 16 positions that all phases use; phase 0 has one more
    double inputs[fullWalk + chunkLength][2];
    std::copy (inputHistory[inputIndex + 1], inputHistory[inputIndex + 1] + 2 * fullWalk, inputs[0]);
    double dry[chunkLength][2];
    for (int j = 0; j < length; ++j)
    {
        for (int c = 0; c < 2; ++c)
        {
            const double x = c == 0 ? left[j] : right[j];
            dry[j][c] = dryDelay[c][dryIndex]; // the input 16 samples ago
            dryDelay[c][dryIndex] = x;
        }
        dryIndex = dryIndex + 1 == dryDelayLength ? 0 : dryIndex + 1;
    }
    // Both channels in one pair of lanes. A bass shelf at 0 dB with a clear state hands
    // every sample through unchanged and keeps its state clear, so it is skipped then.
    // The smoothing steps in the same pass: their chains and the filters' wait on
    // nothing of each other, so they overlap.
    PairedBiquad highPass (inputHighPass), shelf (bassShelf);
    const bool shelfRuns = ! passesUnchanged (bassShelf);
    for (int j = 0; j < length; ++j)
    {
        driveGain += (driveTarget - driveGain) * k;
        biasOffset += (biasTarget - biasOffset) * k;
        outputGain += (outputTarget - outputGain) * k;
        blendMix += (blend - blendMix) * k;
        if (cabinetFade < 1.0)
            cabinetFade = std::min (cabinetFade + cabinetFadeStep, 1.0);
        // Silence stays silence at any bias: the curve's value at rest is subtracted.
        if (! (biasOffset == tanhOfBias))
        {
            tanhOfBias = biasOffset;
            biasZero = fastTanh (biasOffset);
        }
        steps[j] = { driveGain, biasOffset, biasZero, normLevel / (normDrive * driveGain + 1.0), outputGain, blendMix,
                     cabinetFade };

        const LanePair high = highPass.process (LanePair::of (left[j], right[j]));
        (shelfRuns ? shelf.process (high) : high).store (inputs[fullWalk + j]);
    }
    highPass.storeInto (inputHighPass);
    shelf.storeInto (bassShelf);

    // Preamp at four times the rate. Phase p of the interpolator uses taps p, p + 4, ...
    // at the positions newest, newest - 1, ...: the phases share their positions, so
    // they run in one walk, both channels side by side (each sum in its own order);
    // then the saturators of the whole run. Decimation keeps phase 0 of each sample;
    // phases 1 to 3 come into the sums of the following samples. The stream in time
    // order: the ring's 64 newest values, then the run's.
    double stream[numTaps - 1 + oversampling * chunkLength][2];
    std::copy (overHistory[overIndex + 1], overHistory[overIndex + 1] + 2 * (numTaps - 1), stream[0]);
    double preamped[chunkLength][2];
#if KOLM_FOSKER_AVX
    if (useAvx)
    {
        double gains[chunkLength], offsets[chunkLength], rests[chunkLength], norms[chunkLength];
        for (int j = 0; j < length; ++j)
        {
            gains[j] = steps[j].driveGain;
            offsets[j] = steps[j].biasOffset;
            rests[j] = steps[j].biasZero;
            norms[j] = steps[j].norm;
        }
        foskerOversampling::shapeRunAvx (oversamplingTables, inputs, length, gains, offsets, rests, norms,
                                         stream[numTaps - 1]);
        foskerOversampling::decimateRunAvx (oversamplingTables, stream, length, preamped);
    }
    else
#endif
    {
        preampRunInPairs (inputs, steps, length, stream, preamped);
    }

    // The rings take the run, entry by entry as sample by sample would have written them.
    for (int j = 0; j < length; ++j)
    {
        for (auto* entry : { inputHistory[inputIndex], inputHistory[inputIndex + inputHistoryLength] })
            std::copy (inputs[fullWalk + j], inputs[fullWalk + j] + 2, entry);
        inputIndex = inputIndex + 1 == inputHistoryLength ? 0 : inputIndex + 1;
        for (int p = 0; p < oversampling; ++p)
        {
            const int at = overIndex + p < numTaps ? overIndex + p : overIndex + p - numTaps;
            for (auto* entry : { overHistory[at], overHistory[at + numTaps] })
                std::copy (stream[numTaps - 1 + oversampling * j + p], stream[numTaps - 1 + oversampling * j + p] + 2, entry);
        }
        overIndex = overIndex + oversampling >= numTaps ? overIndex + oversampling - numTaps : overIndex + oversampling;
    }

    // The output stages over the run, both channels in one pair of lanes.
    PairedStage dc { LanePair::of (dcIn[0], dcIn[1]), LanePair::of (dcOut[0], dcOut[1]) };
    PairedBiquad treble (trebleShelf);
    PairedBiquad stages[numCabinetStages] = { cabinetStage[0], cabinetStage[1], cabinetStage[2], cabinetStage[3] };
    PairedBiquad fading[numCabinetStages] = { previousStage[0], previousStage[1], previousStage[2], previousStage[3] };
    for (int j = 0; j < length; ++j)
    {
        const PreampStep& step = steps[j];
        const LanePair y = LanePair::load (preamped[j]);
        const LanePair t = LanePair::load (dry[j]);

        // 12 Hz DC blocker.
        const LanePair e = y - dc.input + dc.output * dcPole;
        dc.input = y;
        dc.output = e;

        LanePair h = treble.process (e);
        h = t + (h - t) * currentPreOn;

        LanePair c = h;
        for (auto& stage : stages)
            c = stage.process (c);
        if (step.cabinetFade < 1.0)
        {
            LanePair q = h;
            for (auto& stage : fading)
                q = stage.process (q);
            c = q + (c - q) * step.cabinetFade;
        }

        const LanePair w = (h + (c - h) * currentCabinetOn) * step.outputGain;
        const LanePair out = t + (w - t) * step.blendMix;
        left[j] = out.left();
        right[j] = out.right();
    }
    dcIn[0] = dc.input.left();
    dcIn[1] = dc.input.right();
    dcOut[0] = dc.output.left();
    dcOut[1] = dc.output.right();
    treble.storeInto (trebleShelf);
    for (int s = 0; s < numCabinetStages; ++s)
    {
        stages[s].storeInto (cabinetStage[s]);
        fading[s].storeInto (previousStage[s]);
    }
}

// The preamp of processRun in pairs of lanes, where the processor has no AVX2.
void FoskerUnit::preampRunInPairs (const double (*inputs)[2], const PreampStep* steps, int length, double (*stream)[2],
                                   double (*preamped)[2]) const noexcept
{
    constexpr int fullWalk = numTaps / oversampling;
    // Preamp at four times the rate. Phase p of the interpolator uses taps p, p + 4, ...
    // at the positions newest, newest - 1, ...: the phases share their positions, so
    // they run in one walk, both channels in one pair of lanes (each sum in its own
    // order); then the saturators of the whole run.
    LanePair shaped[chunkLength][oversampling];
    for (int j = 0; j < length; ++j)
    {
        const double (*newest)[2] = inputs + fullWalk + j;
        LanePair v[oversampling] = {};
        for (int n = 0; n < fullWalk; ++n)
        {
            const LanePair sample = LanePair::load (newest[-n]);
            for (int p = 0; p < oversampling; ++p)
                v[p] = v[p] + sample * LanePair::load (firPairs[n * oversampling + p]);
        }
        v[0] = v[0] + LanePair::load (newest[-fullWalk]) * LanePair::load (firPairs[numTaps - 1]);
        for (int p = 0; p < oversampling; ++p)
            shaped[j][p] = v[p] * (double) oversampling * steps[j].driveGain + steps[j].biasOffset;
    }
    for (int j = 0; j < length; ++j)
        for (int p = 0; p < oversampling; ++p)
            shaped[j][p] = (fastTanh (shaped[j][p]) - steps[j].biasZero) * steps[j].norm;

    // Decimation keeps phase 0 of each sample; phases 1 to 3 come into the sums of the
    // following samples. The stream in time order: the ring's 64 newest values, then
    // the run's. Four partial sums instead of one running sum (the same terms, rounded
    // apart).
    for (int j = 0; j < length; ++j)
        for (int p = 0; p < oversampling; ++p)
            shaped[j][p].store (stream[numTaps - 1 + oversampling * j + p]);
    for (int j = 0; j < length; ++j)
    {
        const double (*newest)[2] = stream + numTaps - 1 + oversampling * j;
        LanePair partial[4] = {};
        for (int t = 0; t + 3 < numTaps; t += 4)
            for (int q = 0; q < 4; ++q)
                partial[q] = partial[q] + LanePair::load (newest[-(t + q)]) * LanePair::load (firPairs[t + q]);
        partial[0] = partial[0] + LanePair::load (newest[-(numTaps - 1)]) * LanePair::load (firPairs[numTaps - 1]);
        ((partial[0] + partial[1]) + (partial[2] + partial[3])).store (preamped[j]);
    }
}

bool FoskerUnit::stateIsFinite() const noexcept
{
    return FiniteCheck()
        .add (inputHighPass)
        .add (bassShelf)
        .add (trebleShelf)
        .add (cabinetStage)
        .add (previousStage)
        .add (inputHistory)
        .add (overHistory)
        .add (dryDelay)
        .add (dcIn)
        .add (dcOut)
        .add (driveGain)
        .add (biasOffset)
        .add (outputGain)
        .add (blendMix)
        .add (cabinetFade)
        .add (currentToneDb)
        .add (currentBassDb)
        .add (currentMic)
        .add (currentDistance)
        .add (currentPreOn)
        .add (currentCabinetOn)
        .allFinite();
}

namespace foskerOversampling
{
bool avxAvailable() noexcept
{
#if KOLM_FOSKER_AVX
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

#if KOLM_FOSKER_AVX
namespace
{
// (a0 + a1 lanes as one pair) in the low pair.
__attribute__ ((target ("avx2"))) inline __m128d foldPairs (__m256d v) noexcept
{
    return _mm_add_pd (_mm256_castpd256_pd128 (v), _mm256_extractf128_pd (v, 1));
}
} // namespace

__attribute__ ((target ("avx2"))) void shapeRunAvx (const Tables& tables, const double (*inputs)[2], int length,
                                                    const double* gain, const double* offset, const double* rest,
                                                    const double* norm, double* shaped) noexcept
{
    for (int j = 0; j < length; ++j)
    {
        const double* walkStart = inputs[j + 1];
        __m256d sum[oversampling];
        for (int p = 0; p < oversampling; ++p)
            sum[p] = _mm256_setzero_pd();
        for (int k = 0; k < 2 * walk; k += 4)
        {
            const __m256d x = _mm256_loadu_pd (walkStart + k);
            for (int p = 0; p < oversampling; ++p)
                sum[p] = _mm256_add_pd (sum[p], _mm256_mul_pd (x, _mm256_load_pd (tables.up[p] + k)));
        }
        __m128d phase[oversampling];
        for (int p = 0; p < oversampling; ++p)
            phase[p] = foldPairs (sum[p]);
        phase[0] = _mm_add_pd (phase[0], _mm_mul_pd (_mm_loadu_pd (inputs[j]), _mm_load_pd (tables.upOldest)));

        const __m256d g = _mm256_set1_pd (gain[j]), o = _mm256_set1_pd (offset[j]);
        const __m256d z = _mm256_set1_pd (rest[j]), n = _mm256_set1_pd (norm[j]);
        const __m256d four = _mm256_set1_pd ((double) oversampling);
        for (int h = 0; h < 2; ++h)
        {
            const __m256d v = _mm256_set_m128d (phase[2 * h + 1], phase[2 * h]);
            const __m256d driven = _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (v, four), g), o);
            _mm256_storeu_pd (shaped + 8 * j + 4 * h, _mm256_mul_pd (_mm256_sub_pd (tanhQuad (driven), z), n));
        }
    }
}

__attribute__ ((target ("avx2"))) void decimateRunAvx (const Tables& tables, const double (*stream)[2], int length,
                                                       double (*out)[2]) noexcept
{
    constexpr int registers = 2 * (numTaps - 1) / 4; // 32, then the oldest tap's pair on its own
    for (int j = 0; j < length; ++j)
    {
        const double* first = stream[oversampling * j];
        __m256d partial[4] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
        for (int r = 0; r < registers; r += 4)
            for (int q = 0; q < 4; ++q)
                partial[q] = _mm256_add_pd (partial[q], _mm256_mul_pd (_mm256_loadu_pd (first + 4 * (r + q)),
                                                                       _mm256_load_pd (tables.down + 4 * (r + q))));
        const __m256d total = _mm256_add_pd (_mm256_add_pd (partial[0], partial[1]), _mm256_add_pd (partial[2], partial[3]));
        const __m128d last = _mm_mul_pd (_mm_loadu_pd (first + 4 * registers), _mm_load_pd (tables.down + 4 * registers));
        _mm_storeu_pd (out[j], _mm_add_pd (foldPairs (total), last));
    }
}
#endif
} // namespace foskerOversampling
