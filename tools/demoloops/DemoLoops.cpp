/*
 * Turns a loop index into a stereo 16-bit WAV, a list of hits and a file name. renderLoop does the
 * work: it seeds a generator from the index, places the hits, renders the voices into left, right
 * and room-send buffers, then adds the room, saturates, removes DC and scales to the recipe's
 * peak. Placement and voices share that one generator, placement first, so the hit list can be
 * made without audio and still match the WAV. Sound that runs past the end wraps to the start,
 * which makes the loop seamless.
 */
#include "DemoLoops.h"

#include "DrumVoices.h"
#include "Patterns.h"
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace demoloops
{
// Voices and filters work out their times and pitches from renderRate, while the WAV writer is
// given demoLoopSampleRate; a mismatch would shift pitch and tempo on playback.
static_assert (renderRate == demoLoopSampleRate, "the voices are tuned for the files' rate");

namespace
{
constexpr const char* softwareName = "Kolm Rack demo loop generator";
constexpr double busDrive = 1.4; // a little glue on the summed kit
constexpr double dcBlockHz = 12.0;
constexpr double roomLowHz = 250.0, roomHighHz = 5000.0;
constexpr double twoPi = 6.28318530717958647692;
constexpr double fullScale = 32767.0;
constexpr int tagLength = 8;
constexpr int roomSpreadSamples = 23; // the right side of the room is this much longer

// Adding 1 keeps index 0 from multiplying to zero, and the odd multiplier gives distinct indices
// distinct 64-bit seeds.
uint64_t seedOf (int index) { return (0x9e3779b97f4a7c15ull * (uint64_t) (index + 1)) ^ 0xd1b54a32d192ed03ull; }

struct MixSlot
{
    double gain, pan, send; // pan -1 left .. 1 right; send to the room
};

// With no default case a compiler can warn about an unlisted instrument; such a value would end at
// the zero gains below and be silent.
MixSlot mixOf (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::kick: return { 1.0, 0.0, 0.04 };
        case Instrument::snare: return { 0.75, 0.0, 0.35 };
        case Instrument::crossStick: return { 0.45, -0.1, 0.3 };
        case Instrument::closedHat: return { 0.26, 0.25, 0.08 };
        case Instrument::openHat: return { 0.24, 0.25, 0.12 };
        case Instrument::pedalHat: return { 0.24, 0.25, 0.08 };
        case Instrument::ride: return { 0.34, -0.35, 0.12 };
        case Instrument::shaker: return { 0.16, -0.45, 0.12 };
        case Instrument::tambourine: return { 0.17, 0.45, 0.15 };
        case Instrument::cowbell: return { 0.14, -0.3, 0.2 };
        case Instrument::congaHigh: return { 0.22, 0.4, 0.25 };
        case Instrument::congaLow: return { 0.25, -0.3, 0.25 };
        case Instrument::tomHigh: return { 0.38, -0.25, 0.3 };
        case Instrument::tomLow: return { 0.42, 0.3, 0.3 };
    }
    return { 0.0, 0.0, 0.0 };
}

// An instrument added to the enum counts as percussion until it gets its own case.
int typeOf (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::kick: return kickHit;
        case Instrument::snare: return snareHit;
        case Instrument::closedHat:
        case Instrument::openHat:
        case Instrument::pedalHat:
        case Instrument::ride: return hatHit;
        default: return percussionHit;
    }
}

// A small stereo room: four damped combs and two allpasses per side, the right side
// a little longer than the left so the tail spreads.
class Room
{
public:
    // A line's length is its delay in samples: the shortest left comb, 614 samples, first answers
    // after about 14 ms. No buffer may be empty, because process reads buffer[index] before it
    // wraps the index.
    explicit Room (int spread)
    {
        constexpr int combLengths[] = { 614, 653, 702, 746 };
        constexpr int allpassLengths[] = { 306, 243 };
        for (int i = 0; i < 4; ++i)
            combs[i].buffer.assign ((size_t) (combLengths[i] + spread), 0.0);
        for (int i = 0; i < 2; ++i)
            allpasses[i].buffer.assign ((size_t) (allpassLengths[i] + spread), 0.0);
    }

    // Returns only the reflections; renderLoop mixes them with the dry sound. Each comb reads its
    // oldest sample, darkens it with a one-pole low-pass and writes it back at 0.8 together with
    // the new input; a factor below 1 is what lets the tail die away. The averaged combs then run
    // through the allpasses in series, which blur the separate echoes.
    double process (double x) noexcept
    {
        constexpr double feedback = 0.8, damping = 0.25, allpassGain = 0.5;
        double sum = 0.0;
        for (auto& c : combs)
        {
            const double delayed = c.buffer[c.index];
            c.filter = delayed * (1.0 - damping) + c.filter * damping;
            c.buffer[c.index] = x + c.filter * feedback;
            if (++c.index == c.buffer.size())
                c.index = 0;
            sum += delayed;
        }
        double y = 0.25 * sum;
        for (auto& a : allpasses)
        {
            const double delayed = a.buffer[a.index];
            a.buffer[a.index] = y + delayed * allpassGain;
            if (++a.index == a.buffer.size())
                a.index = 0;
            y = delayed - y;
        }
        return y;
    }

private:
    struct Line
    {
        std::vector<double> buffer;
        size_t index = 0;
        double filter = 0.0;
    };
    Line combs[4], allpasses[2];
};

// Runs a filter over the loop twice and keeps the second pass: the filter then
// starts each pass in the state the loop's own end leaves it in, so its output is
// seamless at the loop point (tails wrap round to the start).
template <typename Filter>
std::vector<double> processLooped (const std::vector<double>& in, Filter&& filter)
{
    // The output needs its own vector because the second pass reads the untouched input again. The
    // first pass counts only for the state it leaves, so the filter must keep that state between
    // calls, as DcBlocker does in its members and the room lambdas do by reference.
    std::vector<double> out (in.size());
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = filter (in[i]);
    return out;
}

// The room hears the kit through a band: no boom and no fizz in the tail.
struct SendTone
{
    SendTone() : lowCoeff (coeffOf (roomHighHz)), highCoeff (coeffOf (roomLowHz)) {}

    double operator() (double x) noexcept
    {
        // The first low-pass takes off what lies above roomHighHz; the second follows what lies
        // below roomLowHz, and subtracting it leaves the band between.
        low += (x - low) * lowCoeff;
        belowBand += (low - belowBand) * highCoeff;
        return low - belowBand;
    }

    static double coeffOf (double hz) { return 1.0 - expOf (-twoPi * hz / renderRate); }

    double lowCoeff, highCoeff, low = 0.0, belowBand = 0.0;
};

// A steady offset cancels in x - previousIn, and what remains of it shrinks by the pole, about
// 0.9983, per sample.
struct DcBlocker
{
    double operator() (double x) noexcept
    {
        constexpr double pole = 1.0 - twoPi * dcBlockHz / renderRate;
        const double y = x - previousIn + pole * previousOut;
        previousIn = x;
        previousOut = y;
        return y;
    }

    double previousIn = 0.0, previousOut = 0.0;
};

// One peak for both channels, so that a gain derived from it keeps the stereo balance. The second
// vector must be at least as long as the first; empty input gives 0.
double peakOf (const std::vector<double>& a, const std::vector<double>& b)
{
    double peak = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        peak = std::max (peak, std::max (std::abs (a[i]), std::abs (b[i])));
    return peak;
}

// 10^(db / 20) without libm: e^(db ln 10 / 20).
double gainOfDb (double db) { return expOf (db * 0.11512925464970228420); }

// Rounds to nearest, halves away from zero, alike for both signs: 0.5 scales to 16383.5 and
// becomes 16384, -0.5 becomes -16384. The clamp comes before the narrowing cast, which could
// otherwise wrap a loud sample to the opposite sign.
int16_t toPcm (double x)
{
    const double s = x * fullScale;
    const long r = s >= 0.0 ? (long) (s + 0.5) : -(long) (-s + 0.5);
    return (int16_t) std::max (-32768L, std::min (32767L, r));
}

struct RenderedLoop
{
    std::vector<PlacedHit> hits;
    // Left and right alternate, two values per frame; stays empty when no audio is asked for.
    std::vector<int16_t> interleaved;
};

RenderedLoop renderLoop (int index, bool withAudio)
{
    const LoopRecipe& recipe = recipeOf (index);
    Random random (seedOf (index));
    RenderedLoop result;
    // Hits are placed from the freshly seeded generator, before any voice draws from it, so they
    // come out the same with and without audio.
    result.hits = placeHits (recipe, random);
    if (! withAudio)
        return result;

    const size_t frames = (size_t) recipe.frames;
    std::vector<double> left (frames, 0.0), right (frames, 0.0), send (frames, 0.0), voice;
    for (const auto& hit : result.hits)
    {
        // Capping the length at one loop means a voice wraps at most once. The voices continue the
        // same random sequence, so the order of the hits affects their noise.
        renderVoice (hit.instrument, hit.velocity, recipe.kit, random, std::min (hit.maxLength, recipe.frames), voice);
        const MixSlot slot = mixOf (hit.instrument);
        // Pan 0 gives an eighth of a turn and 0.707 to each side; -1 gives angle 0, all left, and
        // 1 gives a quarter turn, all right.
        const double angle = (slot.pan + 1.0) / 8.0; // constant power: a quarter turn across
        const double toLeft = slot.gain * cosTurns (angle), toRight = slot.gain * sinTurns (angle);
        const double toRoom = slot.gain * slot.send;
        // The start frame must already lie inside the loop, since the wrap test comes after the
        // writes.
        size_t at = (size_t) hit.frame;
        for (const double v : voice)
        {
            left[at] += toLeft * v;
            right[at] += toRight * v;
            send[at] += toRoom * v;
            if (++at == frames)
                at = 0; // the tail of the last hits rings on over the loop point
        }
    }

    send = processLooped (send, SendTone());
    Room roomLeft (0), roomRight (roomSpreadSamples);
    const auto wetLeft = processLooped (send, [&] (double x) { return roomLeft.process (x); });
    const auto wetRight = processLooped (send, [&] (double x) { return roomRight.process (x); });
    for (size_t i = 0; i < frames; ++i)
    {
        left[i] += recipe.room * wetLeft[i];
        right[i] += recipe.room * wetRight[i];
    }

    // Bringing the peak to 1 first makes the amount of saturation independent of how loud the
    // summed hits are. At a drive of 1.4 and with the make-up gain, 1 comes back as 1 while 0.5
    // rises to about 0.70. The floor avoids a division by zero on a silent mix.
    const double preGain = 1.0 / std::max (1.0e-9, peakOf (left, right));
    const double makeUp = 1.0 / softClip (busDrive);
    for (size_t i = 0; i < frames; ++i)
    {
        left[i] = makeUp * softClip (busDrive * preGain * left[i]);
        right[i] = makeUp * softClip (busDrive * preGain * right[i]);
    }

    // Saturating a lopsided waveform can shift its average, so DC is removed after the clipper.
    DcBlocker dcLeft, dcRight;
    left = processLooped (left, dcLeft);
    right = processLooped (right, dcRight);

    // Measured again because saturation and DC removal have changed the peak. A peakDb of -1 puts
    // the loudest sample at 0.891 of full scale.
    const double outGain = gainOfDb (recipe.peakDb) / std::max (1.0e-9, peakOf (left, right));
    result.interleaved.resize (2 * frames);
    for (size_t i = 0; i < frames; ++i)
    {
        result.interleaved[2 * i] = toPcm (outGain * left[i]);
        result.interleaved[2 * i + 1] = toPcm (outGain * right[i]);
    }
    return result;
}

uint64_t fnv1a (const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes)
    {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}
} // namespace

DemoLoopInfo demoLoopInfo (int index)
{
    const LoopRecipe& recipe = recipeOf (index);
    return { recipe.title, recipe.bpm, recipe.frames };
}

std::vector<DemoHit> demoLoopHits (int index)
{
    std::vector<DemoHit> hits;
    // Binding to the hits member keeps the whole temporary result alive until the loop ends.
    for (const auto& h : renderLoop (index, false).hits)
        hits.push_back ({ h.frame, typeOf (h.instrument), h.velocity });
    return hits;
}

std::vector<uint8_t> renderDemoLoopWav (int index)
{
    const DemoLoopInfo info = demoLoopInfo (index);
    return writeStereoWav16 (renderLoop (index, true).interleaved, demoLoopSampleRate, { info.title, softwareName });
}

// Renders the complete loop just to hash it; a caller that already holds the bytes avoids this
// with the other overload.
std::string demoLoopFileName (int index) { return demoLoopFileName (index, renderDemoLoopWav (index)); }

// The bytes should be the render of the same index: title and tempo come from the index, the tag
// from the bytes.
std::string demoLoopFileName (int index, const std::vector<uint8_t>& wavBytes)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Leaves out the terminating null, so the radix is 62.
    constexpr uint64_t radix = sizeof (alphabet) - 1;
    const DemoLoopInfo info = demoLoopInfo (index);
    uint64_t h = fnv1a (wavBytes);
    std::string tag;
    // Takes the low base-62 digits, lowest first: a hash of 125 is 2 * 62 + 1 and would give
    // 12000000.
    for (int i = 0; i < tagLength; ++i)
    {
        tag += alphabet[h % radix];
        h /= radix;
    }
    return std::string (info.title) + "-" + std::to_string (info.bpm) + "-" + tag + ".wav";
}
} // namespace demoloops
