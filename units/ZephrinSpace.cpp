#include "ZephrinSpace.h"

#include "TinyStates.h"
#include "ZephrinCrossover.h"
#include "ZephrinRings.h"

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
            zephrin::clearWritten (comb->ring, writes);
            comb->store = 0.0;
        }
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        zephrin::clearWritten (allpassesL[k], writes);
        zephrin::clearWritten (allpassesR[k], writes);
    }
    zephrin::clearWritten (preDelay, writes);
    lowPass.reset();
}

void ZephrinSpace::settle() noexcept { flushTinyState (lowPass); }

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

void ZephrinSpace::process (const double* input, StereoPair* bus, int n) noexcept
{
    double s[maxRun];
    const double preDelayLength = preDelaySeconds * sampleRate;
    // Read after the write: the sample just written counts as one back.
    const auto tap = preDelay.tapOf (preDelayLength - 1.0);
    for (int k = 0; k < n; ++k)
    {
        const double in = input[k];
        s[k] = preDelay.read (tap) * inputGain;
        preDelay.write (in);
    }

    // Each left comb runs with its right partner, comb by comb over the run (each
    // sample's sum still adds the combs in order). A comb step: out = the ring at its
    // length; store = out x (1 - damp) + store x damp; write input + store x feedback.
    // With the store flushed below tinyLevel, nothing in the rings runs on toward
    // denormals.
    StereoPair sum[maxRun] = {};
    const double keep = damp, pass = 1.0 - damp, fb = feedback;
    for (int c = 0; c < numCombs; ++c)
    {
        auto& left = combsL[c];
        auto& right = combsR[c];
        const auto tapL = left.ring.tapOf (combLengthL[c]);
        const auto tapR = right.ring.tapOf (combLengthR[c]);
        const StereoPair weight = { tapL.fraction, tapR.fraction };
        StereoPair store = { left.store, right.store };

        // The rings by hand, in locals (the compiler cannot keep members in registers
        // across stores into the rings): read at the tap, then write and step on.
        double* const dataL = left.ring.data.data();
        double* const dataR = right.ring.data.data();
        const int sizeL = left.ring.size, sizeR = right.ring.size;
        int writeL = left.ring.writeIndex, writeR = right.ring.writeIndex;
        int readL = writeL - tapL.back, readR = writeR - tapR.back;
        if (readL < 0)
            readL += sizeL;
        if (readR < 0)
            readR += sizeR;
        for (int k = 0; k < n; ++k)
        {
            const int nextL = readL + 1 < sizeL ? readL + 1 : 0;
            const int nextR = readR + 1 < sizeR ? readR + 1 : 0;
            const StereoPair older = { dataL[readL], dataR[readR] };
            const StereoPair newer = { dataL[nextL], dataR[nextR] };
            const StereoPair out = older + (newer - older) * weight;
            store = flushTiny (out * pass + store * keep);
            const StereoPair written = s[k] + store * fb;
            dataL[writeL] = written[0];
            dataR[writeR] = written[1];
            writeL = writeL + 1 < sizeL ? writeL + 1 : 0;
            writeR = writeR + 1 < sizeR ? writeR + 1 : 0;
            readL = nextL;
            readR = nextR;
            sum[k] += out;
        }
        left.ring.writeIndex = writeL;
        right.ring.writeIndex = writeR;
        left.store = store[0];
        right.store = store[1];
    }
    // The allpasses, left with right, by hand as the combs: b = the ring; out = b - x;
    // the ring takes x + b / 2 (flushed below tinyLevel).
    for (int a = 0; a < numAllpasses; ++a)
    {
        auto& left = allpassesL[a];
        auto& right = allpassesR[a];
        double* const ringL = left.ring.data();
        double* const ringR = right.ring.data();
        const int sizeL = (int) left.ring.size(), sizeR = (int) right.ring.size();
        int indexL = left.index, indexR = right.index;
        for (int k = 0; k < n; ++k)
        {
            const StereoPair b = { ringL[indexL], ringR[indexR] };
            const StereoPair written = flushTiny (sum[k] + 0.5 * b);
            ringL[indexL] = written[0];
            ringR[indexR] = written[1];
            indexL = indexL + 1 < sizeL ? indexL + 1 : 0;
            indexR = indexR + 1 < sizeR ? indexR + 1 : 0;
            sum[k] = b - sum[k];
        }
        left.index = indexL;
        right.index = indexR;
    }
    crossover::run (lowPass, sum, sum, n);
    for (int k = 0; k < n; ++k)
        bus[k] += sum[k];
}
