#include "OmbryLocation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
using namespace ombry;

// One row per place. Columns: 0-7 tap times (ms), 8-15 tap gains, 16 early level,
// 17 late level, 18-19 RT60 (s) at decay 0 and 1, 20 damping (Hz), 21 modulation
// depth (ms), 22 modulation rate (Hz), 23 echo time (ms), 24 echo feedback, 25 echo
// tone (Hz), 26 echo level, 27 cloud level.
enum Column
{
    tapTimes = 0,
    tapGains = 8,
    earlyLevel = 16,
    lateLevel = 17,
    rt60AtDecay0 = 18,
    rt60AtDecay1 = 19,
    damping = 20,
    modDepthMs = 21,
    modRateHz = 22,
    echoTimeMs = 23,
    echoFeedbackColumn = 24,
    echoTone = 25,
    echoLevel = 26,
    cloudLevel = 27,
    numColumns = 28
};

constexpr float table[OmbryLocation::numPlaces][numColumns] = {
    // Desert
    { 11, 19, 31, 47, 63, 82, 104, 131, 0.85f, 0.35f, 0.22f, 0.15f, 0.1f, 0.07f, 0.05f, 0.03f,
      0.95f, 0.22f, 0.12f, 0.6f, 7000, 1.4f, 0.35f, 0, 0, 3000, 0, 0 },
    // Canyon
    { 23, 37, 55, 74, 96, 121, 145, 170, 0.6f, 0.5f, 0.42f, 0.35f, 0.28f, 0.22f, 0.16f, 0.11f,
      0.45f, 0.8f, 1.5f, 6.0f, 3200, 1.2f, 0.5f, 300, 0.62f, 2400, 0.85f, 0 },
    // Deep Space
    { 40, 80, 120, 160, 200, 240, 280, 320, 0.15f, 0.12f, 0.1f, 0.08f, 0.06f, 0.05f, 0.04f, 0.03f,
      0.15f, 1.0f, 4.0f, 14.0f, 1600, 3.0f, 0.23f, 0, 0, 3000, 0, 0.2f },
    // Crop Circles
    { 14, 27, 43, 61, 83, 109, 138, 171, 0.55f, 0.42f, 0.34f, 0.27f, 0.21f, 0.16f, 0.12f, 0.08f,
      0.7f, 0.55f, 0.3f, 1.4f, 5200, 0.9f, 0.7f, 0, 0, 3000, 0, 0 },
};

constexpr float lineBaseMs[OmbryLocation::numLines] = { 43.7f, 61.1f, 79.3f, 97.9f, 113.3f, 127.7f, 149.9f, 167.3f };
constexpr float scaleSpan = 1.5f, scaleBase = 0.5f; // size 0..1 scales every time by 0.5..2
constexpr float lineInputGains[3] = { 1.0f, 0.8f, 0.65f }; // by line index mod 3

// Ring lengths in seconds (each rounded up to a power of two, plus headroom).
constexpr double preDelaySeconds = 0.3, tapLineSeconds = 0.45, echoSeconds = 1.2;
constexpr double cloudWindowSeconds = 0.055;
constexpr int32_t ringHeadroom = 4, cloudHeadroom = 12;

constexpr int32_t originSpacing = 1040; // samples: 65 cache lines, never a multiple of a page
constexpr double mixGlideSeconds = 0.01, freezeGlideSeconds = 0.05;
constexpr float defaultMix = 0.35f;
constexpr float longestPreDelayMs = 250.0f;
constexpr float shortestTapMs = 1.0f, longestTapMs = 440.0f;
constexpr float shortestEchoMs = 1.0f, longestEchoMs = 760.0f;
constexpr float echoBStretch = 1.5f;     // the second echo line is half again as long
constexpr float echoBToneShare = 0.8f;   // and darker
constexpr float echoIntoNetwork = 0.35f;
constexpr float frozenFeedback = 0.9995f;
constexpr float householderShare = 0.25f; // 2 / numLines
constexpr float lateScale = 0.5f;
constexpr float lowestCutoff = 10.0f, highestCutoffShare = 0.45f;

// The farthest a network line is read: the longest base length at the largest size,
// plus the deepest modulation of any place.
constexpr float largestScale = 1.0f * scaleSpan + scaleBase; // size 1
constexpr float deepestModulationMs()
{
    float deepest = 0.0f;
    for (const auto& row : table)
        deepest = std::max (deepest, row[modDepthMs]);
    return deepest;
}
constexpr float longestLineMs()
{
    float longest = 0.0f;
    for (float ms : lineBaseMs)
        longest = std::max (longest, ms);
    return longest;
}
constexpr double longestLineSeconds = (largestScale * longestLineMs() + deepestModulationMs()) * 0.001;
constexpr int32_t reachMargin = 4; // samples

// The network loss per pass (2 x the sum of 1 - feedback) from which the cloud keeps
// its table level; below it the send falls in proportion.
constexpr float cloudLossReference = 7.0f;

float cutoffCoefficient (float frequency, double sampleRate) noexcept
{
    return lowPassCoefficient (clamped (frequency, lowestCutoff, highestCutoffShare * (float) sampleRate), sampleRate);
}

float lowPass (float& state, float coeff, float x) noexcept
{
    state = flushed (state + (x - state) * coeff);
    return state;
}

// The cloud's send for the network's loss per pass (see cloudSendAt).
inline float sendFromLoss (float networkLoss, float networkLossToFreeze, float frozen) noexcept
{
    const float lossHere = networkLoss - networkLossToFreeze * frozen;
    const float loss = chosen (0.0f < lossHere, lossHere, 0.0f); // std::max (0, lossHere)
    const float share = loss / cloudLossReference;
    return chosen (share < 1.0f, share, 1.0f); // std::min (1, share)
}

// Where Ring::readBehind (newest, d) reads: the newer sample's index (masked) and
// the fraction toward the older one.
inline void placeRead (int32_t newest, int32_t mask, float longest, float d, int32_t& index, float& fraction) noexcept
{
    d = chosen (d >= 1.0f, chosen (d <= longest, d, longest), 1.0f);
    const int32_t k = (int32_t) d;
    fraction = d - (float) k;
    index = (newest - k) & mask;
}

// Whether index[l] == base + l for l = 0..7 (no branch per lane, so it vectorises).
inline bool sameStretch (const int32_t* index, int32_t base) noexcept
{
    int32_t differs = 0;
    for (int l = 0; l < 8; ++l)
        differs |= index[l] - l - base;
    return differs == 0;
}

// out[n] = the ring at index[n] (masked), interpolated toward index[n] - 1 by
// fraction[n]. The slow modulation moves a network line's read point by whole samples
// only now and then: each stretch where the index steps by one and does not cross the
// ring's end is read straight from memory. oneStretch: the caller knows the whole
// run is one stretch (its reads all lie the same whole samples behind).
OMBRY_WIDE_LOOPS void readLine (const Ring& line, const int32_t* index, const float* fraction, int length, bool oneStretch,
                                float* out) noexcept
{
    const float* data = line.data.data();
    for (int start = 0; start < length;)
    {
        const int32_t base = index[start] - start;
        int end = oneStretch ? length : start + 1;
        // Eight indices at a time while all of them hold the stretch, then one by one.
        while (end + 8 <= length && sameStretch (index + end, base + end))
            end += 8;
        while (end < length && index[end] - end == base)
            ++end;
        const int32_t first = (index[start] - 1) & line.mask; // the older neighbour of read `start`
        if (first + (end - start) < line.size)
        {
            const float* run = data + first;
            for (int n = 0; n < end - start; ++n)
            {
                const float a = run[n + 1], b = run[n];
                out[start + n] = a + (b - a) * fraction[start + n];
            }
        }
        else
            for (int n = start; n < end; ++n)
            {
                const float a = data[(size_t) (index[n] & line.mask)];
                const float b = data[(size_t) ((index[n] - 1) & line.mask)];
                out[n] = a + (b - a) * fraction[n];
            }
        start = end;
    }
}
} // namespace

void OmbryLocation::prepare (double newSampleRate, int32_t firstOrigin)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;
    // Every ring is written once per sample: their write positions start apart. The
    // pre-delay and tap lines take a whole chunk before it is read, so they hold a
    // chunk more.
    int32_t origin = firstOrigin;
    auto nextOrigin = [&origin] { return origin += originSpacing; };
    const int32_t feedForwardHeadroom = ringHeadroom + maxChunk;
    preL.prepare (feedForwardHeadroom + (int32_t) (preDelaySeconds * fs), nextOrigin());
    preR.prepare (feedForwardHeadroom + (int32_t) (preDelaySeconds * fs), nextOrigin());
    tapLine.prepare (feedForwardHeadroom + (int32_t) (tapLineSeconds * fs), nextOrigin());
    echoA.prepare (ringHeadroom + (int32_t) (echoSeconds * fs), nextOrigin());
    echoB.prepare (ringHeadroom + (int32_t) (echoSeconds * fs), nextOrigin());
    // A network line holds what its farthest read can reach and no more: eight
    // short rings per space stay in the cache.
    for (auto& line : lines)
        line.prepare (ringHeadroom + (int32_t) std::ceil (longestLineSeconds * fs) + reachMargin, nextOrigin());
    cloud.prepare ((int32_t) (cloudWindowSeconds * fs) + cloudHeadroom, nextOrigin());

    cloudWindow = (float) (cloudWindowSeconds * fs);
    cloudStep = 1.0f / cloudWindow;
    cloudPhase = 0.0f;
    mixCoeff = glideCoefficient (mixGlideSeconds, fs);
    mix = mixTarget = defaultMix;
    freeze = freezeTarget = 0.0f;
    freezeCoeff = glideCoefficient (freezeGlideSeconds, fs);
    lfoPhase = 0.0f;

    location = desert;
    setLocation (desert, 0.5f, 0.5f, 0.0f, defaultMix);
    updateDesign();
    reset();
}

void OmbryLocation::reset() noexcept
{
    // A location change resets a space on the audio thread: only what a read can
    // reach is cleared (the farthest any setting reads, plus the interpolation's
    // neighbour and a margin), about a third of the rings.
    const double fs = sampleRate;
    auto reachOf = [fs] (double seconds) { return (int32_t) std::ceil (seconds * fs) + reachMargin; };
    preL.clearReach (reachOf (longestPreDelayMs * 0.001));
    preR.clearReach (reachOf (longestPreDelayMs * 0.001));
    tapLine.clearReach (reachOf (longestTapMs * 0.001));
    echoA.clearReach (reachOf (longestEchoMs * 0.001));
    echoB.clearReach (reachOf (echoBStretch * longestEchoMs * 0.001));
    for (auto& line : lines)
        line.clearReach (reachOf (longestLineSeconds));
    cloud.clear();
    for (auto& out : lineOut)
        out = 0.0f;
    for (auto& state : lowpassState)
        state = 0.0f;
    cloudPhase = 0.0f;
    lfoPhase = 0.0f; // the modulation restarts too: a reset space sounds the same every time
}

bool OmbryLocation::setLocation (int newLocation, float newSize, float newDecay, float preDelayMs, float newMix) noexcept
{
    const int32_t place = std::clamp (newLocation, 0, numPlaces - 1);
    const float s = clamped (newSize, 0.0f, 1.0f);
    const float d = clamped (newDecay, 0.0f, 1.0f);
    preDelay = clamped (preDelayMs, 0.0f, longestPreDelayMs) * 0.001f * (float) sampleRate;
    mixTarget = clamped (newMix, 0.0f, 1.0f);

    const bool placeChanged = place != location;
    const bool designChanged = placeChanged || s != size || d != decay;
    location = place;
    size = s;
    decay = d;
    if (designChanged)
        updateDesign();
    if (placeChanged)
        reset();
    return placeChanged;
}

void OmbryLocation::updateDesign() noexcept
{
    const float* row = table[location];
    const float fs = (float) sampleRate;
    const float scale = size * scaleSpan + scaleBase;

    for (int t = 0; t < numTaps; ++t)
        tapDelay[t] = clamped (scale * row[tapTimes + t], shortestTapMs, longestTapMs) * 0.001f * fs;

    const float rt60 = row[rt60AtDecay0] + (row[rt60AtDecay1] - row[rt60AtDecay0]) * decay;
    const float dampingCoeff = cutoffCoefficient (row[damping], sampleRate);
    for (int i = 0; i < numLines; ++i)
    {
        lineDelay[i] = scale * lineBaseMs[i] * 0.001f * fs;
        lineFeedback[i] = std::pow (10.0f, -3.0f * (lineDelay[i] / fs) / rt60);
        lowpassCoeff[i] = dampingCoeff;
        lineGain[i] = lineInputGains[i % 3];
        lineSign[i] = (i % 2) == 0 ? 1.0f : -1.0f;
    }

    // What the network loses per pass (summed over the lines), at rest and toward
    // freeze: the cloud's send follows it (cloudSendAt).
    networkLoss = networkLossToFreeze = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        networkLoss += 2.0f * (1.0f - lineFeedback[i]);
        networkLossToFreeze += 2.0f * (frozenFeedback - lineFeedback[i]);
    }

    echoDelay = clamped ((size * 0.7f + 0.7f) * row[echoTimeMs], shortestEchoMs, longestEchoMs) * 0.001f * fs;
    echoFeedback = (decay * 0.8f + 0.5f) * row[echoFeedbackColumn];
    lowpassCoeff[echoLowpassA] = cutoffCoefficient (row[echoTone], sampleRate);
    lowpassCoeff[echoLowpassB] = cutoffCoefficient (echoBToneShare * row[echoTone], sampleRate);
}

void OmbryLocation::process (float* left, float* right, int numSamples) noexcept
{
    // Every network line is read at least this far behind its newest sample, so a
    // chunk no longer than that reads nothing it writes itself: each line's reads can
    // go first, as one run, and its writes last (the same samples in a cache-friendly order).
    const float modDepth = table[location][modDepthMs] * 0.001f * (float) sampleRate;
    float shortest = lineDelay[0];
    for (float d : lineDelay)
        shortest = std::min (shortest, d);
    const float untouched = std::floor (shortest - modDepth) - 1.0f; // one sample of margin for rounding
    const int chunk = untouched >= (float) maxChunk ? maxChunk : (untouched >= 1.0f ? (int) untouched : 1);

    for (int start = 0; start < numSamples; start += chunk)
        processChunk (left + start, right + start, std::min (chunk, numSamples - start));

    freeze = std::abs (freeze) < tinyMagnitude ? 0.0f : freeze;
    mix = std::abs (mix) < tinyMagnitude ? 0.0f : mix;
}

OMBRY_WIDE_LOOPS void OmbryLocation::processChunk (float* left, float* right, int length) noexcept
{
    const float* row = table[location];
    const float fs = (float) sampleRate;
    const float early = row[earlyLevel], late = row[lateLevel] * lateScale;
    const float echoGain = row[echoLevel], cloudGain = row[cloudLevel];
    const float modDepth = row[modDepthMs] * 0.001f * fs;
    const float lfoStep = row[modRateHz] / fs;
    Scratch& w = scratch;

    // 1. Pre-delay, feed-forward: the chunk goes in, then each sample reads behind itself.
    const int32_t preStartL = preL.write, preStartR = preR.write;
    preL.pushRun (left, length);
    preR.pushRun (right, length);
    preL.readRun (preStartL, preL.tapAt (preDelay + 1.0f), length, [&w] (int n, float v) { w.e[n] = v; });
    preR.readRun (preStartR, preR.tapAt (preDelay + 1.0f), length, [&w] (int n, float v) { w.h[n] = v; });

    // 2. Freeze glide; 3. the mono tap line and the early taps (even left, odd right).
    const bool freezeSettled = freeze == freezeTarget; // then the glide would not move it
    for (int n = 0; n < length; ++n)
    {
        if (! freezeSettled)
            glideStep (freeze, freezeTarget, freezeCoeff);
        w.frozen[n] = freeze;
        w.m[n] = (w.e[n] + w.h[n]) * 0.5f;
    }
    // Without freeze the lines' feedback is their own and the damping is not bypassed.
    const bool unfrozen = freezeSettled && freeze == 0.0f;
    const int32_t tapStart = tapLine.write;
    tapLine.pushRun (w.m, length);
    for (int n = 0; n < length; ++n)
        w.earlyL[n] = w.earlyR[n] = 0.0f;
    for (int t = 0; t < numTaps; t += 2)
    {
        const float gainL = row[tapGains + t], gainR = row[tapGains + t + 1];
        tapLine.readRun (tapStart, tapLine.tapAt (tapDelay[t]), length, [&w, gainL] (int n, float v) { w.earlyL[n] += v * gainL; });
        tapLine.readRun (tapStart, tapLine.tapAt (tapDelay[t + 1]), length, [&w, gainR] (int n, float v) { w.earlyR[n] += v * gainR; });
    }

    // 6. Modulation, then each line's reads for the chunk (see process): the read
    // positions first, then the samples.
    // The phases one after another first, then the sines on whole vectors.
    for (int n = 0; n < length; ++n)
    {
        w.phase[n] = lfoPhase;
        lfoPhase = wrappedPhase (lfoPhase + lfoStep);
    }
    for (int n = 0; n < length; ++n)
        w.mod[n] = sinOfTurns (w.phase[n]) * modDepth;
    for (int i = 0; i < numLines; ++i)
    {
        const ombry::Ring& line = lines[i];
        const int32_t lineStart = line.write;
        const float longest = (float) (line.size - 2);
        int32_t nearest = INT32_MAX, farthest = INT32_MIN; // whole samples behind
        for (int n = 0; n < length; ++n)
        {
            const float d = std::min (longest, std::max (1.0f, lineDelay[i] + w.mod[n] * lineSign[i]));
            const int32_t k = (int32_t) d;
            w.fraction[n] = d - (float) k;
            w.index[n] = lineStart + n - k;
            nearest = std::min (nearest, k);
            farthest = std::max (farthest, k);
        }
        readLine (line, w.index, w.fraction, length, nearest == farthest, w.lineSignal[i] + 1);
    }

    // 7. The lines' outputs: damping (bypassed as far as frozen), in place of the
    // reads. Only this runs sample by sample: the eight lines' steps of one sample as
    // one vector step (each lane the same arithmetic as one line alone).
    // lineSignal[i][n + 1] becomes the output at sample n, [0] is the one before.
    static_assert (numLines == 8, "one line per lane");
    EightFloats state, coeff;
    for (int i = 0; i < numLines; ++i)
    {
        w.lineSignal[i][0] = lineOut[i];
        state[i] = lowpassState[i];
        coeff[i] = lowpassCoeff[i];
    }
    auto& s = w.lineSignal;
    auto output = [&s, &w, unfrozen] (int n, const EightFloats& v, const EightFloats& y) {
        EightFloats out = y;
        if (! unfrozen)
        {
            const float F = w.frozen[n - 1];
            out = y * (1.0f - F) + v * F;
            flushLanes (out);
        }
        for (int i = 0; i < numLines; ++i)
            s[i][n] = out[i];
    };
    // Eight samples at a time: the steps without the flush first (from one sample to
    // the next, the flush would lengthen the chain the loop waits on); only where a
    // lane would have been flushed, the same steps again with it.
    constexpr int tile = 8;
    int n = 1;
    for (; n + tile - 1 <= length; n += tile)
    {
        // Eight samples of each line, turned into eight samples of all lines.
        EightFloats v[tile], y[tile];
        for (int i = 0; i < numLines; ++i)
            std::memcpy (&v[i], &s[i][n], sizeof (v[i]));
        transposeEight (v);
        const EightFloats before = state;
        EightMasks toFlush = {};
        for (int j = 0; j < tile; ++j)
        {
            state = state + (v[j] - state) * coeff;
            noteLanesToFlush (state, toFlush);
            y[j] = state;
        }
        if (anyLane (toFlush))
        {
            state = before;
            for (int j = 0; j < tile; ++j)
            {
                state = state + (v[j] - state) * coeff;
                flushLanes (state);
                y[j] = state;
            }
        }
        if (! unfrozen)
            for (int j = 0; j < tile; ++j)
            {
                const float F = w.frozen[n + j - 1];
                y[j] = y[j] * (1.0f - F) + v[j] * F;
                flushLanes (y[j]);
            }
        transposeEight (y);
        for (int i = 0; i < numLines; ++i)
            std::memcpy (&s[i][n], &y[i], sizeof (y[i]));
    }
    for (; n <= length; ++n)
    {
        const EightFloats v = { s[0][n], s[1][n], s[2][n], s[3][n], s[4][n], s[5][n], s[6][n], s[7][n] };
        state = state + (v - state) * coeff;
        flushLanes (state);
        output (n, v, state);
    }
    for (int i = 0; i < numLines; ++i)
    {
        lowpassState[i] = state[i];
        lineOut[i] = w.lineSignal[i][length];
    }

    // 4. Cross-coupled echo. When both lines are read farther back than the chunk is
    // long (and not so far that the chunk's writes come round to a read), every read
    // sees only samples from before the chunk: the reads go first as runs, then the
    // two tone filters, then the writes.
    const ombry::Ring::Tap echoTapA = echoA.tapAt (echoDelay), echoTapB = echoB.tapAt (echoBStretch * echoDelay);
    const bool echoStaged = echoTapA.whole >= length && echoTapB.whole >= length
                            && echoTapA.whole + 1 + length < echoA.size && echoTapB.whole + 1 + length < echoB.size;
    if (echoGain > 0.0f && echoStaged)
    {
        echoA.readRun (echoA.write - 1, echoTapA, length, [&w] (int n, float v) { w.echoJ[n] = v; });
        echoB.readRun (echoB.write - 1, echoTapB, length, [&w] (int n, float v) { w.echoI[n] = v; });
        for (int n = 0; n < length; ++n)
        {
            w.echoJ[n] = lowPass (lowpassState[echoLowpassA], lowpassCoeff[echoLowpassA], w.echoJ[n]);
            w.echoI[n] = lowPass (lowpassState[echoLowpassB], lowpassCoeff[echoLowpassB], w.echoI[n]);
        }
        for (int n = 0; n < length; ++n)
        {
            w.echoInA[n] = w.echoI[n] * echoFeedback + w.e[n];
            w.echoInB[n] = w.echoJ[n] * echoFeedback + w.h[n];
        }
        echoA.pushRun (w.echoInA, length);
        echoB.pushRun (w.echoInB, length);
    }
    else if (echoGain > 0.0f)
        for (int n = 0; n < length; ++n)
        {
            w.echoJ[n] = lowPass (lowpassState[echoLowpassA], lowpassCoeff[echoLowpassA], echoA.read (echoDelay));
            w.echoI[n] = lowPass (lowpassState[echoLowpassB], lowpassCoeff[echoLowpassB], echoB.read (echoBStretch * echoDelay));
            echoA.push (w.echoI[n] * echoFeedback + w.e[n]);
            echoB.push (w.echoJ[n] * echoFeedback + w.h[n]);
        }
    else
        for (int n = 0; n < length; ++n)
            w.echoI[n] = w.echoJ[n] = 0.0f;

    // 5. Network input, with two grains reading the cloud at double speed; the cloud
    // takes the outputs of lines 0 and 3 at the sample before.
    for (int n = 0; n < length; ++n)
        w.u[n] = ((w.echoI[n] + w.echoJ[n]) * echoIntoNetwork + w.m[n]) * (1.0f - w.frozen[n]);
    if (cloudGain > 0.0f)
    {
        // The grains read at most a window behind: when the ring holds a chunk more
        // than that, the chunk's samples can all go in first.
        const int32_t cloudStart = cloud.write;
        const bool cloudStaged = cloudWindow + (float) (length + 2) < (float) cloud.size;
        if (cloudStaged)
        {
            for (int n = 0; n < length; ++n)
                w.echoInA[n] = w.lineSignal[3][n] + w.lineSignal[0][n];
            cloud.pushRun (w.echoInA, length);

            // The grains' phases one after another, then every grain on whole vectors
            // (while the freeze glide stands still, each frozen[n] is `freeze` itself).
            for (int n = 0; n < length; ++n)
            {
                w.phase[n] = cloudPhase;
                cloudPhase = wrappedPhase (cloudPhase + cloudStep);
            }
            // Then in three passes, each on whole vectors: where each grain reads, its
            // window and the send; the reads; the sum.
            const float* ring = cloud.data.data();
            const int32_t mask = cloud.mask;
            const float longest = (float) (cloud.size - 2), window = cloudWindow;
            const float loss = networkLoss, lossToFreeze = networkLossToFreeze;
            for (int n = 0; n < length; ++n)
            {
                const float q = w.phase[n];
                const float q2 = wrappedPhaseInLanes (q + 0.5f);
                const int32_t newest = cloudStart + n;
                placeRead (newest, mask, longest, (1.0f - q) * window, w.grainIndex[0][n], w.grainFraction[0][n]);
                placeRead (newest, mask, longest, (1.0f - q2) * window, w.grainIndex[1][n], w.grainFraction[1][n]);
                w.grainWindow[0][n] = sinOfTurns (0.5f * q); // sin (pi q)
                w.grainWindow[1][n] = sinOfTurns (0.5f * q2);
                w.grainScale[n] = (1.0f - 0.5f * w.frozen[n]) * cloudGain * sendFromLoss (loss, lossToFreeze, w.frozen[n]);
            }
            for (int g = 0; g < 2; ++g)
                for (int n = 0; n < length; ++n)
                {
                    const int32_t k = w.grainIndex[g][n];
                    const float a = ring[k], b = ring[(k - 1) & mask];
                    w.grainRead[g][n] = a + (b - a) * w.grainFraction[g][n];
                }
            for (int n = 0; n < length; ++n)
            {
                const float g1 = w.grainRead[0][n] * w.grainWindow[0][n];
                const float g2 = w.grainRead[1][n] * w.grainWindow[1][n];
                w.u[n] += w.grainScale[n] * (g1 + g2);
            }
        }
        else
        {
            float send = cloudSendAt (freeze);
            for (int n = 0; n < length; ++n)
            {
                cloud.push (w.lineSignal[3][n] + w.lineSignal[0][n]);
                const int32_t newest = cloud.write - 1;
                const float q = cloudPhase;
                const float q2 = wrappedPhase (q + 0.5f);
                const float g1 = cloud.readBehind (newest, (1.0f - q) * cloudWindow) * sinOfTurns (0.5f * q); // sin (pi q)
                const float g2 = cloud.readBehind (newest, (1.0f - q2) * cloudWindow) * sinOfTurns (0.5f * q2);
                cloudPhase = wrappedPhase (q + cloudStep);
                if (! freezeSettled)
                    send = cloudSendAt (w.frozen[n]);
                w.u[n] += (1.0f - 0.5f * w.frozen[n]) * cloudGain * send * (g1 + g2);
            }
        }
    }

    // 6.-7. What each line takes: its feedback around the network's mean (of the
    // outputs at the sample before), and the input.
    for (int n = 0; n < length; ++n)
    {
        float sum = 0.0f;
        for (int i = 0; i < numLines; ++i)
            sum += w.lineSignal[i][n];
        w.average[n] = sum * householderShare;
    }
    for (int i = 0; i < numLines; ++i)
    {
        const float* before = w.lineSignal[i];
        float* written = w.written;
        const float feedback = lineFeedback[i], inputGain = lineGain[i];
        if (unfrozen)
            for (int n = 0; n < length; ++n)
                written[n] = flushed (feedback * (before[n] - w.average[n]) + w.u[n] * inputGain);
        else
            for (int n = 0; n < length; ++n)
            {
                const float g = feedback + (frozenFeedback - feedback) * w.frozen[n];
                written[n] = flushed (g * (before[n] - w.average[n]) + w.u[n] * inputGain);
            }
        lines[i].pushRun (written, length);
    }

    // 8.-10. Equal-power mix of the late (even lines left, odd right), early and echo parts.
    for (int n = 0; n < length; ++n)
    {
        float lateL = 0.0f, lateR = 0.0f;
        for (int i = 0; i < numLines; i += 2)
        {
            lateL += w.lineSignal[i][n + 1];
            lateR += w.lineSignal[i + 1][n + 1];
        }
        w.wetL[n] = late * lateL + early * w.earlyL[n] + echoGain * w.echoJ[n];
        w.wetR[n] = late * lateR + early * w.earlyR[n] + echoGain * w.echoI[n];
    }
    const bool mixSettled = mix == mixTarget; // then the glide would not move it
    if (mixSettled)
    {
        if (mix != mixOfTrig)
            setMixGains();
        for (int n = 0; n < length; ++n)
        {
            left[n] = mixSin * w.wetL[n] + mixCos * left[n];
            right[n] = mixSin * w.wetR[n] + mixCos * right[n];
        }
        return;
    }
    for (int n = 0; n < length; ++n)
    {
        if (! mixSettled)
            glideStep (mix, mixTarget, mixCoeff);
        if (mix != mixOfTrig)
            setMixGains();
        left[n] = mixSin * w.wetL[n] + mixCos * left[n];
        right[n] = mixSin * w.wetR[n] + mixCos * right[n];
    }
}

float OmbryLocation::cloudSendAt (float frozen) const noexcept
{
    // The cloud feeds the network's own output back into it an octave up. At the
    // table's level that outgrows the network's losses at long decays, small sizes
    // and in freeze, and the space swells without end. The network's gain around its
    // modes grows as its loss per pass shrinks, so a send in proportion to that loss
    // keeps the loop's gain in bounds: the space always decays (its late tail within
    // about twice the table's RT60) and a frozen tail holds without swelling.
    return sendFromLoss (networkLoss, networkLossToFreeze, frozen);
}

void OmbryLocation::setMixGains() noexcept
{
    mixOfTrig = mix;
    mixSin = std::sin (mix * pi * 0.5f);
    mixCos = std::cos (mix * pi * 0.5f);
}

float OmbryLocation::stateProbe() const noexcept
{
    float sum = mix + freeze;
    for (int i = 0; i < numLines; ++i)
        sum += lineOut[i];
    for (float state : lowpassState)
        sum += state;
    return sum;
}
