#include "ZephrinSpace.h"

#include "../dsp/RestLevel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double referenceRate = 44100.0;
constexpr double combBases[ZephrinSpace::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double rightSpread = 23.0; // samples at the reference rate
constexpr double longestSize = 1.6;  // comb rings hold this many times their base
constexpr int combHeadroom = 8;
constexpr double allpassLeft[ZephrinSpace::numAllpasses] = { 556, 441, 341, 225 };
constexpr double allpassRight[ZephrinSpace::numAllpasses] = { 579, 464, 364, 248 };
constexpr double preDelayRingSeconds = 0.05;
constexpr int preDelayHeadroom = 12;
constexpr double preDelaySeconds = 0.012;

constexpr double smallestSize = 0.55, sizeSpan = 0.9;
constexpr double lowestFeedback = 0.7, feedbackSpan = 0.27;
constexpr double inputScale = 0.1;
constexpr double lowestDamp = 0.05, dampSpan = 0.6;
constexpr double darkestCutoff = 2500.0, cutoffSpan = 13000.0;
constexpr double lowPassQ = 1.414 / 2.0; // alpha = sin(w) / 1.414
} // namespace

void ZephrinSpace::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double scale = sampleRate / referenceRate;
    for (int k = 0; k < numCombs; ++k)
    {
        combsL[k].prepare ((int) std::floor (longestSize * combBases[k] * scale) + combHeadroom);
        combsR[k].prepare ((int) std::floor (longestSize * (combBases[k] + rightSpread) * scale) + combHeadroom);
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassesL[k].prepare (std::max (1, (int) (sampleRate * allpassLeft[k] / referenceRate)));
        allpassesR[k].prepare (std::max (1, (int) (sampleRate * allpassRight[k] / referenceRate)));
    }
    preDelay.prepare ((int) std::floor (preDelayRingSeconds * sampleRate) + preDelayHeadroom);
}

void ZephrinSpace::reset (long writes) noexcept
{
    for (int k = 0; k < numCombs; ++k)
    {
        for (auto* comb : { &combsL[k], &combsR[k] })
        {
            comb->ring.resetWritten (writes);
            comb->store = 0.0;
        }
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        for (auto* allpass : { &allpassesL[k], &allpassesR[k] })
        {
            if (writes >= (long) allpass->ring.size() || writes < 0)
                allpass->reset();
            else
            {
                std::fill (allpass->ring.begin(), allpass->ring.begin() + writes, 0.0);
                allpass->index = 0;
            }
        }
    }
    preDelay.resetWritten (writes);
    lowPass.reset();
}

void ZephrinSpace::settle() noexcept { rest (lowPass); }

void ZephrinSpace::design (double size, double decay, double tone) noexcept
{
    const double scale = (smallestSize + sizeSpan * size) * sampleRate / referenceRate;
    for (int k = 0; k < numCombs; ++k)
    {
        combLengthL[k] = combBases[k] * scale;
        combLengthR[k] = (combBases[k] + rightSpread) * scale;
    }
    feedback = lowestFeedback + feedbackSpan * decay;
    inputGain = inputScale * std::sqrt (1.0 - feedback * feedback);
    damp = lowestDamp + dampSpan * (1.0 - tone);
    designBiquad (LowPass, darkestCutoff + cutoffSpan * tone, sampleRate, lowPassQ, 0.0, lowPass.coeffs);
}

void ZephrinSpace::process (const double* input, double* outL, double* outR, int n) noexcept
{
    double s[maxRun];
    const double preDelayLength = preDelaySeconds * sampleRate;
    // Read after the write: the sample just written counts as one back.
    auto tap = preDelay.tap (preDelayLength - 1.0);
    for (int k = 0; k < n; ++k)
    {
        const double in = input[k];
        s[k] = preDelay.read (tap) * inputGain;
        preDelay.write (in);
        preDelay.advance (tap);
    }

    // Comb by comb over the run: each sample's sum still adds the combs in order.
    double left[maxRun] = {}, right[maxRun] = {};
    for (int c = 0; c < numCombs; ++c)
    {
        combsL[c].processRun (s, left, n, combLengthL[c], damp, feedback);
        combsR[c].processRun (s, right, n, combLengthR[c], damp, feedback);
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        for (int k = 0; k < n; ++k)
        {
            left[k] = allpassesL[a].process (left[k]);
            right[k] = allpassesR[a].process (right[k]);
        }
    }
    for (int k = 0; k < n; ++k)
    {
        outL[k] += lowPass.process (left[k], 0);
        outR[k] += lowPass.process (right[k], 1);
    }
}
