/*
 * Turns a mono send into a stereo reverb tail and adds it to a bus: a short pre-delay feeds eight
 * damped combs per side in parallel, whose sum goes through four allpasses in series and a
 * low-pass. The sample rate has to be set by prepare first, since design scales the comb lengths
 * by it and process reads what design left. Size moves only the comb lengths, decay the loop gain,
 * tone both the damping and the final low-pass. While a run is processed, ring positions and
 * filter states live in locals and are stored back at the end, so that the next run carries on
 * from them.
 */
#include "ZephrinSpace.h"

#include "TinyStates.h"
#include "ZephrinRings.h"
#include "ZephrinWide.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double referenceRate = 44100.0;
constexpr double combBases[ZephrinSpace::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double rightSpread = 23.0; // samples at the reference rate
// Has to stay above smallestSize + sizeSpan = 1.45, the greatest stretch design gives for a size
// of 1. At 44100 Hz the first comb asks for 1785 + 8 slots and reads at most 1618.2 samples back.
constexpr double longestSize = 1.6;  // comb rings hold this many times their base
constexpr int combHeadroom = 8;
constexpr double allpassLeft[ZephrinSpace::numAllpasses] = { 556, 441, 341, 225 };
// Each is 23 samples longer than its left partner, the same offset as rightSpread gives the combs,
// so the two sides ring differently from one mono input.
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
        // At least one slot: with an empty ring the stretch in process would be 0 and its loop
        // would never move on. These lengths follow the sample rate alone, not the size setting.
        allpassesL[k].prepare (std::max (1, (int) (sampleRate * allpassLeft[k] / referenceRate)));
        allpassesR[k].prepare (std::max (1, (int) (sampleRate * allpassRight[k] / referenceRate)));
    }
    preDelay.prepare ((int) std::floor (preDelayRingSeconds * sampleRate) + preDelayHeadroom);
}

// Writes is the number of samples processed since the last reset. Too small a count would leave
// old samples in the rings to be heard again; a negative one clears them whole.
void ZephrinSpace::reset (long writes) noexcept
{
    for (int k = 0; k < numCombs; ++k)
    {
        for (auto* comb : { &combsL[k], &combsR[k] })
        {
            zephrin::clearWritten (comb->ring, writes);
            // The store feeds back into the ring, so left alone it would start a new tail in the
            // cleared comb.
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

// Only the low-pass needs this: the comb stores and the allpass rings are flushed on each sample
// in process.
void ZephrinSpace::settle() noexcept { flushTinyState (lowPass); }

// Takes settings of 0..1 and leaves the signal state alone, so it may run between two runs while
// the tail sounds. A size above about 1.16 would ask for more than the comb rings are sized for.
void ZephrinSpace::design (double size, double decay, double tone) noexcept
{
    const double scale = (smallestSize + sizeSpan * size) * sampleRate / referenceRate;
    for (int k = 0; k < numCombs; ++k)
    {
        combLengthL[k] = combBases[k] * scale;
        combLengthR[k] = (combBases[k] + rightSpread) * scale;
    }
    // From 0.7 to 0.97, below 1 so that the comb loops die away.
    feedback = lowestFeedback + feedbackSpan * decay;
    // A loop's echoes carry energy in proportion to 1 / (1 - feedback squared), so the input is
    // scaled by the inverse root and long decays don't grow louder: about 0.071 at decay 0, 0.024
    // at decay 1.
    inputGain = inputScale * std::sqrt (1.0 - feedback * feedback);
    // A dark tone damps more: 0.65 at tone 0, 0.05 at tone 1.
    damp = lowestDamp + dampSpan * (1.0 - tone);
    designBiquad (LowPass, darkestCutoff + cutoffSpan * tone, sampleRate, lowPassQ, 0.0, lowPass.coeffs);
}

// Handles at most maxRun samples, the size of the local buffers. The bus is added to, not
// overwritten.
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

    // The combs four pairs at a time (each left comb beside its right partner), over
    // stretches of the run where no ring's read or write wraps round; each sample's sum
    // still adds the combs in their order. A comb step: out = the ring at its length;
    // store = out x (1 - damp) + store x damp; write input + store x feedback. With the
    // store flushed below tinyLevel, nothing in the rings runs on toward denormals.
    StereoPair sum[maxRun] = {};
    // The damping low-pass has unit gain at zero frequency, where the loop gain is thus just the
    // feedback. At the top of the spectrum it passes (1 - damp) / (1 + damp), about 0.21 for damp
    // 0.65, so highs fade sooner.
    const double keep = damp, pass = 1.0 - damp, fb = feedback;
    constexpr int group = 4;
    static_assert (numCombs % group == 0, "the combs go in whole groups");
    const bool wide = zephrin::wideStages();
    for (int first = 0; first < numCombs; first += group)
    {
        // Lane 0 of each pair is a left comb, lane 1 its right partner: two rings, each
        // with its own size, write and read position.
        double* data[group][2];
        int size[group][2], write[group][2], read[group][2];
        StereoPair weight[group], store[group];
        for (int g = 0; g < group; ++g)
        {
            Comb* const combs[2] = { &combsL[first + g], &combsR[first + g] };
            const double lengths[2] = { combLengthL[first + g], combLengthR[first + g] };
            for (int side = 0; side < 2; ++side)
            {
                auto& ring = combs[side]->ring;
                // Worked out once per run, so a length changed by design takes hold at the next
                // run.
                const auto tap = ring.tapOf (lengths[side]);
                data[g][side] = ring.data.data();
                size[g][side] = ring.size;
                write[g][side] = ring.writeIndex;
                // The slot of the older of the two samples to blend, wrapped into the ring: write
                // position 5, 614 back in 1000 slots gives 391. The newer one lies a slot further
                // on, and the fraction is its share.
                read[g][side] = ring.writeIndex - tap.back < 0 ? ring.writeIndex - tap.back + ring.size
                                                                : ring.writeIndex - tap.back;
                weight[g][side] = tap.fraction;
            }
            store[g] = StereoPair { combs[0]->store, combs[1]->store };
        }

        // Gives the ring's undamped output; the damped store only goes round the loop. Both reads
        // come before the write.
        auto step = [&] (int g, const int* at, const int* next, const int* to, double x) noexcept {
            const StereoPair older = { data[g][0][at[0]], data[g][1][at[1]] };
            const StereoPair newer = { data[g][0][next[0]], data[g][1][next[1]] };
            const StereoPair out = older + (newer - older) * weight[g];
            store[g] = flushTiny (out * pass + store[g] * keep);
            const StereoPair written = x + store[g] * fb;
            data[g][0][to[0]] = written[0];
            data[g][1][to[1]] = written[1];
            return out;
        };

        for (int k = 0; k < n;)
        {
            // A write may go up to the last slot, but a read also needs the slot after it, hence
            // the extra 1. With size 10 and read 7 the stretch is at most 2; the read then stands
            // at 9, the stretch is 0, and the single-sample path takes slot 0 as the newer sample.
            int stretch = n - k;
            for (int g = 0; g < group; ++g)
                for (int side = 0; side < 2; ++side)
                    stretch = std::min ({ stretch, size[g][side] - write[g][side], size[g][side] - 1 - read[g][side] });
            if (stretch == 0)
            {
                // A read or a write at a ring's end: one sample the long way.
                StereoPair total = sum[k];
                for (int g = 0; g < group; ++g)
                {
                    int next[2];
                    for (int side = 0; side < 2; ++side)
                        next[side] = read[g][side] + 1 < size[g][side] ? read[g][side] + 1 : 0;
                    total += step (g, read[g], next, write[g], s[k]);
                    for (int side = 0; side < 2; ++side)
                    {
                        read[g][side] = next[side];
                        write[g][side] = write[g][side] + 1 < size[g][side] ? write[g][side] + 1 : 0;
                    }
                }
                sum[k] = total;
                ++k;
                continue;
            }
            if (wide)
            {
                double* from[group][2];
                double* to[group][2];
                for (int g = 0; g < group; ++g)
                    for (int side = 0; side < 2; ++side)
                    {
                        from[g][side] = data[g][side] + read[g][side];
                        to[g][side] = data[g][side] + write[g][side];
                    }
                // Plain pointers suffice here, as the stretch holds no wrap. The stores and sums
                // carry on into the next stretch, and the sums into the next group of combs.
                zephrin::combsWide (from, to, weight, store, pass, keep, fb, s + k, sum + k, stretch);
            }
            else
            {
                for (int j = 0; j < stretch; ++j)
                {
                    StereoPair total = sum[k + j];
                    for (int g = 0; g < group; ++g)
                    {
                        const int at[2] = { read[g][0] + j, read[g][1] + j };
                        const int next[2] = { at[0] + 1, at[1] + 1 };
                        const int to[2] = { write[g][0] + j, write[g][1] + j };
                        total += step (g, at, next, to, s[k + j]);
                    }
                    sum[k + j] = total;
                }
            }
            // The read can reach the last slot but not pass it, so only the write needs wrapping
            // here. As the write never rests at the ring's size, a stretch of 0 comes from a read
            // alone.
            for (int g = 0; g < group; ++g)
                for (int side = 0; side < 2; ++side)
                {
                    read[g][side] += stretch;
                    write[g][side] += stretch;
                    if (write[g][side] == size[g][side])
                        write[g][side] = 0;
                }
            k += stretch;
        }

        // The rings were written through bare pointers, so their write positions have to be handed
        // back by hand.
        for (int g = 0; g < group; ++g)
        {
            combsL[first + g].ring.writeIndex = write[g][0];
            combsR[first + g].ring.writeIndex = write[g][1];
            combsL[first + g].store = store[g][0];
            combsR[first + g].store = store[g][1];
        }
    }
    // Then each sample through the four allpasses, left with right, and the low-pass
    // into the bus, over stretches where no allpass ring wraps round. An allpass: b =
    // the ring; out = b - x; the ring takes x + b / 2 (flushed below tinyLevel). The
    // low-pass steps as crossover::run steps it.
    double* ringL[numAllpasses];
    double* ringR[numAllpasses];
    int sizeL[numAllpasses], sizeR[numAllpasses], indexL[numAllpasses], indexR[numAllpasses];
    for (int a = 0; a < numAllpasses; ++a)
    {
        ringL[a] = allpassesL[a].ring.data();
        ringR[a] = allpassesR[a].ring.data();
        sizeL[a] = (int) allpassesL[a].ring.size();
        sizeR[a] = (int) allpassesR[a].ring.size();
        indexL[a] = allpassesL[a].index;
        indexR[a] = allpassesR[a].index;
    }
    const double b0 = lowPass.coeffs.b0, b1 = lowPass.coeffs.b1, b2 = lowPass.coeffs.b2, a1 = lowPass.coeffs.a1,
                 a2 = lowPass.coeffs.a2;
    StereoPair z1 = { lowPass.z1[0], lowPass.z1[1] }, z2 = { lowPass.z2[0], lowPass.z2[1] };
    for (int k = 0; k < n;)
    {
        // At least 1, since each index is kept below its ring's size.
        int stretch = n - k;
        for (int a = 0; a < numAllpasses; ++a)
            stretch = std::min ({ stretch, sizeL[a] - indexL[a], sizeR[a] - indexR[a] });
        for (int j = 0; j < stretch; ++j)
        {
            StereoPair x = sum[k + j];
            for (int a = 0; a < numAllpasses; ++a)
            {
                // Read and write share one slot, so the delay is the ring's whole length. The
                // index itself moves only after the stretch.
                double* const atL = ringL[a] + indexL[a] + j;
                double* const atR = ringR[a] + indexR[a] + j;
                const StereoPair b = { *atL, *atR };
                const StereoPair written = flushTiny (x + 0.5 * b);
                *atL = written[0];
                *atR = written[1];
                // Comes after the ring's new value, which needs the old x. A single 1 into an
                // empty ring gives -1 at once, then 1, 0.5, 0.25 and so on, one ring length apart.
                x = b - x;
            }
            const StereoPair y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            bus[k + j] += y;
        }
        for (int a = 0; a < numAllpasses; ++a)
        {
            indexL[a] = indexL[a] + stretch < sizeL[a] ? indexL[a] + stretch : 0;
            indexR[a] = indexR[a] + stretch < sizeR[a] ? indexR[a] + stretch : 0;
        }
        k += stretch;
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        allpassesL[a].index = indexL[a];
        allpassesR[a].index = indexR[a];
    }
    lowPass.z1[0] = z1[0];
    lowPass.z1[1] = z1[1];
    lowPass.z2[0] = z2[0];
    lowPass.z2[1] = z2[1];
}
