/*
 * Runs a stereo echo one sample at a time: glide the send and the time, turn them into a read
 * position, read both rings there, low-pass once for the tone and again for the loop, saturate,
 * write back with the incoming pair, then add the tone-filtered read to the output. process does
 * this in one go; startGroup and finishDrawn split it around the ring writes, and run picks
 * between the two paths. Both share the filter states, the glides and the rings, so their
 * arithmetic and order of draws must stay alike. prepare comes first, since setup derives its
 * coefficients from the sample rate.
 */
#include "HalvernThrow.h"

#include "HalvernMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;

// Longer than longestSeconds (2.15), so the furthest read advance allows stays inside the ring.
constexpr double ringSeconds = 2.2;
constexpr int ringHeadroom = 4;

constexpr double lowestToneHz = 600.0, toneSpan = 20.0; // 600 Hz .. 12 kHz
// Indexed by Mode, so the order must follow the enum: tape, bbd, digital, grain.
constexpr double darkeningHz[HalvernThrow::numModes] = { 3200.0, 2400.0, 14000.0, 7000.0 };
constexpr double mostFeedback = 0.93;
// Multiplied in before tanh and divided out after it: small signals see a gain of just the
// feedback, while large ones level off at 1 / 1.15, about 0.87.
constexpr double saturation = 1.15;
constexpr double sendUpSeconds = 0.004, sendDownSeconds = 0.03, timeGlideSeconds = 0.06;

constexpr double tapeWowHz = 0.7, tapeWowDepth = 0.0018; // depth in seconds
constexpr double bbdWowHz = 3.1, bbdWowDepth = 0.0005;
constexpr double grainSeconds = 0.045, grainScatter = 0.06;
constexpr double bbdSteps = 512.0, bbdNoise = 0.0015;
// The shares add up to 1, so crossing the channels adds no gain to the loop and the feedback's
// limit of 0.93 still holds.
constexpr double ownShare = 0.85, crossShare = 0.15;

// Must stay above what loopBias builds up to in the loop, about 1.0e-18 / (1 - 0.93) = 1.4e-17 at
// most feedback; otherwise a faded loop would not count as quiet.
constexpr double quietLevel = 1.0e-15;

// A constant far below hearing (-360 dBFS) written with every sample: the loop then
// settles on a tiny constant instead of decaying into subnormal numbers.
constexpr double loopBias = 1.0e-18;

// Halves round up: floor (x + 0.5).
double roundHalfUp (double x) noexcept { return std::floor (x + 0.5); }

// FractionalDelay::read of two rings of one size at one delay, as if their write
// position were writeIndex, the position worked out once for both: the same operations
// (for a position at or above 0, floor is the whole part).
StereoPair readBoth (const FractionalDelay& a, const FractionalDelay& b, double delay, int writeIndex) noexcept
{
    const double ringLength = (double) a.size;
    double p = (double) writeIndex - delay;
    // Written as a negated range test so that NaN fails it too. Within the range the loops below
    // need only a few turns.
    if (! (p >= -4.0 * ringLength && p < 4.0 * ringLength))
        p = std::isfinite (p) ? std::fmod (p, ringLength) : 0.0;
    // With a ring of 100, writeIndex 10 and delay 12.25, p is -2.25 and wraps to 97.75: a quarter
    // of slot 97 and three quarters of slot 98.
    while (p < 0.0)
        p += ringLength;
    int i = (int) p; // 0 .. 4 x size
    const double t = p - (double) i;
    // Also catches a tiny negative p that rounded up to exactly the ring length when it was
    // wrapped.
    while (i >= a.size)
        i -= a.size;
    const int next = i + 1 < a.size ? i + 1 : 0;
    const StereoPair older = { a.data[(size_t) i], b.data[(size_t) i] };
    const StereoPair newer = { a.data[(size_t) next], b.data[(size_t) next] };
    return older + (newer - older) * t;
}
} // namespace

void HalvernThrow::prepare (double fs)
{
    sampleRate = fs;
    const int ring = (int) std::ceil (ringSeconds * fs) + ringHeadroom;
    left.prepare (ring);
    right.prepare (ring);
    // One-pole steps: after the named time the remaining gap is down to about 37 %. At 48 kHz,
    // 0.004 s is 192 samples and the step about 0.0052.
    sendUp = 1.0 - std::exp (-1.0 / (sendUpSeconds * fs));
    sendDown = 1.0 - std::exp (-1.0 / (sendDownSeconds * fs));
    timeCoeff = 1.0 - std::exp (-1.0 / (timeGlideSeconds * fs));
    tapeWowStep = twoPi * tapeWowHz / fs;
    bbdWowStep = twoPi * bbdWowHz / fs;
    // Comes after the rings have their size, because reset sets quietRun from it.
    reset();
}

void HalvernThrow::setup (double tone, int newMode, double newFeedback, double newLevel, double timeSeconds,
                          bool newSending) noexcept
{
    const double fs = sampleRate;
    // Exponential, so equal moves of tone are equal musical intervals: 0.5 gives 600 x sqrt (20),
    // about 2683 Hz.
    const double toneHz = lowestToneHz * std::pow (toneSpan, std::clamp (tone, 0.0, 1.0));
    toneCoeff = 1.0 - std::exp (-twoPi * toneHz / fs);
    mode = std::clamp (newMode, 0, (int) numModes - 1);
    // Reads the table with the mode already clamped above, which keeps the index in range.
    feedbackCoeff = 1.0 - std::exp (-twoPi * darkeningHz[mode] / fs);
    feedback = std::clamp (newFeedback, 0.0, mostFeedback);
    level = std::clamp (newLevel, 0.0, 1.0);
    timeTarget = std::clamp (timeSeconds, 0.0, longestSeconds);
    sending = newSending;
}

// Call it once per sample, resting or not: it moves the glides, the wow and the grain countdown.
// Without positionNeeded the sine is skipped and the result lacks the wobble, so it must not be
// used for a read.
__attribute__ ((always_inline)) inline double HalvernThrow::advance (Rng& rng, bool positionNeeded) noexcept
{
    const double fs = sampleRate;
    const double sendTarget = sending ? 1.0 : 0.0;
    send += (sendTarget - send) * (sendTarget > send ? sendUp : sendDown);
    time += (timeTarget - time) * timeCoeff;

    double t = time * fs;
    switch (mode)
    {
        case tape:
            wow += tapeWowStep;
            if (wow > twoPi)
                wow -= twoPi;
            if (positionNeeded)
                t += halvernMath::sine (wow) * tapeWowDepth * fs;
            break;
        case bbd:
            wow += bbdWowStep;
            if (wow > twoPi)
                wow -= twoPi;
            if (positionNeeded)
                t += halvernMath::sine (wow) * bbdWowDepth * fs;
            break;
        case grain:
            if (grainHold <= 0)
            {
                grainHold = (int32_t) roundHalfUp (grainSeconds * fs);
                // An offset of up to 0.03 s either way, about 1440 samples at 48 kHz, held until
                // the countdown runs out.
                grainOffset = (rng.uniform() - 0.5) * grainScatter * fs;
            }
            else
                --grainHold;
            t += grainOffset;
            break;
        default: break;
    }
    // The lower limit of 8 is what lets a group of 7 read ahead of its writes: its last sample
    // reads at write + 6 - 8, and the interpolation's newer neighbour is write - 1, the last slot
    // filled before the group.
    return t < shortestSamples ? shortestSamples : std::min (t, longestSeconds * fs);
}

void HalvernThrow::process (double& l, double& r, Rng& rng) noexcept
{
    const bool rest = resting();
    // Advances before the early return, so glides and grain draws go on at rest and the shared
    // generator keeps its sequence.
    const double t = advance (rng, ! rest);
    if (rest)
        return;

    // Left and right as one pair throughout: the same operations on each lane.
    StereoPair tone = { toneL, toneR };
    tone += (readBoth (left, right, t, left.writeIndex) - tone) * toneCoeff;
    StereoPair loop = { feedbackL, feedbackR };
    loop += (tone - loop) * feedbackCoeff;
    StereoPair f = halvernMath::tanh (loop * feedback * saturation) / saturation;
    if (mode == bbd)
    {
        // Left is drawn before right; runBbd's callers supply their numbers in that same order.
        const double noiseL = (rng.uniform() - 0.5) * bbdNoise;
        const double noiseR = (rng.uniform() - 0.5) * bbdNoise;
        // Rounds to steps of 1/512: 0.1 becomes 51.2, then 51, then about 0.0996. The noise goes
        // on after the rounding, so it is not quantised itself.
        f = StereoPair { std::floor (f[0] * bbdSteps + 0.5), std::floor (f[1] * bbdSteps + 0.5) } / bbdSteps
            + StereoPair { noiseL, noiseR };
    }

    const StereoPair written = StereoPair { l, r } * send + ownShare * f + crossShare * StereoPair { f[1], f[0] } + loopBias;
    left.write (written[0]);
    right.write (written[1]);
    // Counts up to the ring length and stops there, so it cannot overflow; one louder sample in
    // either channel starts it again from 0.
    quietRun = std::abs (written[0]) < quietLevel && std::abs (written[1]) < quietLevel ? std::min (quietRun + 1, left.size) : 0;

    toneL = tone[0];
    toneR = tone[1];
    feedbackL = loop[0];
    feedbackR = loop[1];
    // The output takes the tone stage, ahead of the darkening and saturation, so the first repeat
    // is heard without them. level scales what is heard and leaves the loop alone.
    l += tone[0] * level;
    r += tone[1] * level;
}

void HalvernThrow::run (StereoPair* x, int n, Rng& rng) noexcept
{
    // A resting loop stays at rest over the run (nothing is written, and the send is off):
    // only its glides and phase move on. Grain draws while it rests, so it steps as before.
    if (resting() && mode != grain)
    {
        restFor (n);
        return;
    }
    int group = 0, inGroup = 0;
    for (int k = 0; k < n; ++k, ++inGroup)
    {
        if (inGroup == group)
        {
            // 20 samples go as groups of 7, 7 and 6. Where no groups are taken, group stays 0
            // while inGroup counts past it, so the rest of the run goes through process.
            group = takesGroups() ? std::min (n - k, groupLength) : 0;
            inGroup = 0;
            if (group > 0)
                startGroup (group);
        }
        double l = x[k][0], r = x[k][1];
        if (group > 0)
            finishSample (inGroup, l, r, rng);
        else
            process (l, r, rng);
        x[k] = StereoPair { l, r };
    }
}

void HalvernThrow::stepWow() noexcept
{
    if (mode != tape && mode != bbd)
        return;
    wow += mode == tape ? tapeWowStep : bbdWowStep;
    if (wow > twoPi)
        wow -= twoPi;
}

void HalvernThrow::restFor (int n) noexcept
{
    // advance's steps with no position asked for, the send aimed at 0. Once a step leaves
    // the send and the time where they were, every later one does too: from there on
    // only the wow's phase moves.
    const double sendTarget = sending ? 1.0 : 0.0;
    double s = send, t = time;
    int k = 0;
    for (; k < n; ++k)
    {
        const double nextSend = s + (sendTarget - s) * (sendTarget > s ? sendUp : sendDown);
        const double nextTime = t + (timeTarget - t) * timeCoeff;
        // Exact equality is meant: the same inputs give the same step, so a value that did not
        // move once will not move later in this run.
        const bool settled = nextSend == s && nextTime == t;
        s = nextSend;
        t = nextTime;
        // Leaves before stepWow and before k counts this sample, so the loop below makes up its
        // phase step and the wow still moves n times in total.
        if (settled)
            break;
        stepWow();
    }
    send = s;
    time = t;
    if (mode != tape && mode != bbd)
        return;
    const double step = mode == tape ? tapeWowStep : bbdWowStep;
    double w = wow;
    for (; k < n; ++k)
    {
        // Added step by step instead of as n x step, which would round differently from advance.
        w += step;
        if (w > twoPi)
            w -= twoPi;
    }
    wow = w;
}

// n must be within 1..groupLength, the size of the group arrays. The filter states and glides end
// up at the group's last sample, so finish all n samples before calling process or starting
// another group.
void HalvernThrow::startGroup (int n) noexcept
{
    StereoPair tone = { toneL, toneR }, loop = { feedbackL, feedbackR };
    // A local copy walks ahead, since the rings' own index moves only when finishDrawn writes.
    int write = left.writeIndex;
    for (int k = 0; k < n; ++k)
    {
        Rng unused; // the modes that take groups draw nothing here
        const double t = advance (unused, true);
        tone += (readBoth (left, right, t, write) - tone) * toneCoeff;
        loop += (tone - loop) * feedbackCoeff;
        groupTone[k] = tone;
        groupLoop[k] = loop;
        // Kept per sample: by the time the writes happen, send itself already holds the group's
        // last value.
        groupSend[k] = send;
        if (++write >= left.size)
            write = 0;
    }
    toneL = tone[0];
    toneR = tone[1];
    feedbackL = loop[0];
    feedbackR = loop[1];
    // The saturation of each sample, apart from the others: they overlap.
    for (int k = 0; k < n; ++k)
        groupLoop[k] = halvernMath::tanh (groupLoop[k] * feedback * saturation) / saturation;
}

// Call with k rising from 0, because each call writes the next slot of the rings.
void HalvernThrow::finishSample (int k, double& l, double& r, Rng& rng) noexcept
{
    if (mode == bbd)
    {
        const double drawL = rng.uniform();
        const double drawR = rng.uniform();
        finishDrawn (k, l, r, drawL, drawR);
    }
    else
        finishDrawn (k, l, r, 0.0, 0.0);
}

void HalvernThrow::runBbd (StereoPair* x, int n, const double* draws) noexcept
{
    for (int start = 0; start < n; start += groupLength)
    {
        const int group = std::min (n - start, groupLength);
        startGroup (group);
        for (int k = 0; k < group; ++k)
        {
            const int s = start + k;
            double l = x[s][0], r = x[s][1];
            // k counts within the group, s within the run; the draws are laid out by run.
            finishDrawn (k, l, r, draws[2 * s], draws[2 * s + 1]);
            x[s] = StereoPair { l, r };
        }
    }
}

__attribute__ ((always_inline)) inline void HalvernThrow::finishDrawn (int k, double& l, double& r, double drawL,
                                                                  double drawR) noexcept
{
    // Already saturated by startGroup, so from here on the steps are those of process.
    StereoPair f = groupLoop[k];
    if (mode == bbd)
    {
        const double noiseL = (drawL - 0.5) * bbdNoise;
        const double noiseR = (drawR - 0.5) * bbdNoise;
        f = StereoPair { std::floor (f[0] * bbdSteps + 0.5), std::floor (f[1] * bbdSteps + 0.5) } / bbdSteps
            + StereoPair { noiseL, noiseR };
    }
    const StereoPair written
        = StereoPair { l, r } * groupSend[k] + ownShare * f + crossShare * StereoPair { f[1], f[0] } + loopBias;
    left.write (written[0]);
    right.write (written[1]);
    quietRun = std::abs (written[0]) < quietLevel && std::abs (written[1]) < quietLevel ? std::min (quietRun + 1, left.size) : 0;
    l += groupTone[k][0] * level;
    r += groupTone[k][1] * level;
}

void HalvernThrow::reset() noexcept
{
    left.reset();
    right.reset();
    toneL = toneR = feedbackL = feedbackR = 0.0;
    send = 0.0;
    // A fixed start, not timeTarget: after a reset the time glides from 0.25 s to whatever setup
    // asked for.
    time = 0.25;
    wow = 0.0;
    grainOffset = 0.0;
    grainHold = 0;
    quietRun = left.size; // empty rings: nothing rings out
}
