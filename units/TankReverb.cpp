#include "TankReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double referenceRate = 44100.0;
constexpr int rightChannelSpread = 23;
constexpr int combBases[TankReverb::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allpassBases[TankReverb::numAllpasses] = { 556, 441, 341, 225 };
constexpr int lineHeadroom = 4;
constexpr double allpassFeedback = TankReverb::allpassFeedback;
// 3 x the mean comb length (1350 samples) at 44100 Hz: the comb gain that falls 60 dB in one second.
constexpr double decayExponent = 0.09183673469387754;
} // namespace

void TankReverb::prepare (double sampleRate, double decaySeconds, double dampingAmount, double wetGain)
{
    const double scale = sampleRate / referenceRate;
    for (int c = 0; c < 2; ++c)
    {
        const int spread = rightChannelSpread * c;
        for (int j = 0; j < numCombs; ++j)
        {
            combLength[c][j] = (int32_t) ((combBases[j] + spread) * scale);
            combLines[c][j].prepare (combLength[c][j] + lineHeadroom);
            combState[c][j] = 0.0;
        }
        for (int j = 0; j < numAllpasses; ++j)
        {
            allpassLength[c][j] = (int32_t) ((allpassBases[j] + spread) * scale);
            allpassLines[c][j].prepare (allpassLength[c][j] + lineHeadroom);
        }
    }
    runOutput.assign (2 * maxRunLength, 0.0);
    runInput.assign (2 * maxRunLength, 0.0);
    runFedBack.assign (2 * numCombs * maxRunLength, 0.0);
    longestRun = maxRunLength;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < numCombs; ++j)
            longestRun = std::min ({ (int) longestRun, (int) combLength[c][j], combLines[c][j].mask + 1 - combLength[c][j] });
    longestRun = std::max ((int) longestRun, 1);
    runLength = runPosition = 0;
    feedback = std::pow (10.0, -decayExponent / decaySeconds);
    damping = dampingAmount;
    wet = wetGain;
}

void TankReverb::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < numCombs; ++j)
        {
            combLines[c][j].reset();
            combState[c][j] = 0.0;
        }
        for (auto& line : allpassLines[c])
            line.reset();
    }
    runLength = runPosition = 0;
}

// Call by call this is, per channel: each comb reads y at its length behind, its state
// becomes damping x state + (1 - damping) x y, it stores state x feedback + x x input
// gain, and the outputs y add up; the sum runs through the four allpasses and out
// times wet. A run computes the reads, states, sums and allpasses of all its calls at
// once (none of those depends on the run's inputs) and stores the combs' writes at the
// next run's start, in order: the products state x feedback and x x input gain are
// kept from the run, their sums stored then. The same operations in the same order
// for every value.
namespace
{
// Calls f (ringIndex, firstStep, count) for the stretches of count steps from the ring
// position start (any integer: wrapped by the mask) in which the position does not wrap.
template <typename F>
void forStretches (int start, int steps, int mask, F&& f)
{
    for (int s = 0; s < steps;)
    {
        const int at = (start + s) & mask;
        const int count = std::min (steps - s, mask + 1 - at);
        f (at, s, count);
        s += count;
    }
}

// A comb's writes: its fed-back state plus its share of the input, as floats.
void storeStretch (const double* __restrict fed, const double* __restrict input, float* __restrict ring, int count) noexcept
{
    for (int s = 0; s < count; ++s)
        ring[s] = (float) (fed[s] + input[s]);
}

// One allpass over a stretch whose reads never meet its writes.
void allpassStretch (const float* __restrict delayed, float* __restrict stored, double* __restrict u, int count,
                     double gain) noexcept
{
    for (int s = 0; s < count; ++s)
    {
        const double b = delayed[s];
        stored[s] = (float) (b * gain + u[s]);
        u[s] = b - u[s];
    }
}
} // namespace

void TankReverb::startRun() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        const double* const inputs = inputsOf (c);
        for (int j = 0; j < numCombs; ++j)
        {
            auto& line = combLines[c][j];
            float* const ring = line.buffer.data();
            const double* const fed = fedBackOf (c, j);
            forStretches (line.writeIndex, runLength, line.mask, [&] (int at, int first, int count) {
                storeStretch (fed + first, inputs + first, ring + at, count);
            });
            line.writeIndex = (line.writeIndex + runLength) & line.mask;
        }
    }

    runLength = longestRun;
    runPosition = 0;

    // Call by call, the eight combs of a channel step side by side: eight short
    // recursions at once instead of one long chain after another. The run is cut
    // where any comb's reads wrap, so each comb reads straight from its ring.
    const double undamped = 1.0 - damping;
    for (int c = 0; c < 2; ++c)
    {
        double state[numCombs];
        for (int j = 0; j < numCombs; ++j)
            state[j] = combState[c][j];
        double* const sums = outputsOf (c);
        for (int first = 0; first < runLength;)
        {
            int last = runLength;
            const float* reads[numCombs];
            for (int j = 0; j < numCombs; ++j)
            {
                const auto& line = combLines[c][j];
                const int at = (line.writeIndex - combLength[c][j] + first) & line.mask;
                last = std::min (last, first + line.mask + 1 - at);
                reads[j] = line.buffer.data() + at - first; // reads[j][s] for s from first
            }
            for (int s = first; s < last; ++s)
            {
                double sum = 0.0;
                for (int j = 0; j < numCombs; ++j)
                {
                    const double y = reads[j][s];
                    state[j] = damping * state[j] + undamped * y;
                    fedBackOf (c, j)[s] = state[j] * feedback;
                    sum += y;
                }
                sums[s] = sum;
            }
            first = last;
        }
        for (int j = 0; j < numCombs; ++j)
            combState[c][j] = state[j];
    }

    for (int c = 0; c < 2; ++c)
    {
        double* const u = outputsOf (c);
        for (int j = 0; j < numAllpasses; ++j)
        {
            auto& line = allpassLines[c][j];
            const int length = allpassLength[c][j];
            if (runLength > length) // a run reaches its own writes: step by step
            {
                for (int s = 0; s < runLength; ++s)
                {
                    const double b = line.tap (length);
                    line.write (b * allpassFeedback + u[s]);
                    u[s] = b - u[s];
                }
                continue;
            }
            float* const ring = line.buffer.data();
            const int mask = line.mask, w = line.writeIndex;
            for (int s = 0; s < runLength;)
            {
                const int readFrom = (w + s - length) & mask, writeAt = (w + s) & mask;
                const int count = std::min ({ runLength - s, mask + 1 - readFrom, mask + 1 - writeAt });
                allpassStretch (ring + readFrom, ring + writeAt, u + s, count, allpassFeedback);
                s += count;
            }
            line.writeIndex = (w + runLength) & mask;
        }
    }
}
