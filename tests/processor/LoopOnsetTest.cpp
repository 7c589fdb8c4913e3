#include "processor/KolmRackProcessor.h"
#include "tools/demoloops/DemoLoops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using LoopSrc = KolmRackProcessor::LoopSrc;

constexpr double deviceRate = 48000.0;
constexpr double rackTempo = 120.0;

// The onset of a hit: where the loop's level first reaches a quarter of its peak near
// the hit (-12 dB). The level is the RMS of both channels over a centred 1 ms window.
// Not half the peak: a kick's body peaks on its second half-cycle, and a stretcher
// that softens the first one would move a half-peak crossing a whole half-cycle late
// although the drum starts where it should.
constexpr double levelWindowSeconds = 0.001;
constexpr double searchBeforeSeconds = 0.010;
constexpr double searchAfterSeconds = 0.020;
constexpr double onsetFraction = 0.25;
// A hit is measured only where its onset stands clear of what rings before it: the
// level from 12 to 2 ms ahead of the onset stays below an eighth of its peak.
constexpr double quietFromSeconds = 0.012, quietToSeconds = 0.002;
constexpr double quietFraction = 0.125;
constexpr double loudHit = 0.5; // velocity: the accented kicks and snares
constexpr double toleranceMs = 1.0;
// The detector against where the generator starts each voice: a sanity bound that it
// found that hit and not a neighbour (a voice rises over its first milliseconds).
constexpr double generatorToleranceMs = 3.0;

LoopSrc demoLoop (int index)
{
    const auto info = demoloops::demoLoopInfo (index);
    const auto bytes = demoloops::renderDemoLoopWav (index);
    // The generator writes 16-bit stereo PCM with the data chunk last.
    size_t at = 12, data = 0, size = 0;
    while (at + 8 <= bytes.size())
    {
        const size_t chunk = (size_t) bytes[at + 4] | (size_t) bytes[at + 5] << 8 | (size_t) bytes[at + 6] << 16
                             | (size_t) bytes[at + 7] << 24;
        if (std::string (bytes.begin() + (long) at, bytes.begin() + (long) at + 4) == "data")
        {
            data = at + 8;
            size = chunk;
            break;
        }
        at += 8 + chunk + (chunk & 1);
    }
    LoopSrc source;
    const int frames = (int) (size / 4);
    source.audio.setSize (2, frames);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
        {
            const size_t b = data + 4 * (size_t) f + 2 * (size_t) c;
            source.audio.setSample (c, f, (float) (int16_t) (bytes[b] | bytes[b + 1] << 8) / 32768.0f);
        }
    source.sampleRate = demoloops::demoLoopSampleRate;
    source.bpm = info.bpm;
    source.name = info.title;
    return source;
}

// The level of a loop, read round the loop point as it plays.
std::vector<double> levelOf (const juce::AudioBuffer<float>& audio)
{
    const int n = audio.getNumSamples();
    const int half = (int) std::lround (0.5 * levelWindowSeconds * deviceRate);
    std::vector<double> power ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double l = audio.getSample (0, i), r = audio.getSample (1, i);
        power[(size_t) i] = 0.5 * (l * l + r * r);
    }
    std::vector<double> level ((size_t) n);
    double sum = 0.0;
    for (int k = -half; k <= half; ++k)
        sum += power[(size_t) ((k + n) % n)];
    for (int i = 0; i < n; ++i)
    {
        level[(size_t) i] = std::sqrt (std::max (0.0, sum) / (2 * half + 1));
        sum += power[(size_t) ((i + half + 1) % n)] - power[(size_t) ((i - half + n) % n)];
    }
    return level;
}

struct Onset
{
    double at = 0.0; // samples, may run past either end of the loop
    bool clear = false;
};

Onset onsetNear (const std::vector<double>& level, double centre)
{
    const int n = (int) level.size();
    const auto at = [&] (int i) { return level[(size_t) (((i % n) + n) % n)]; };
    const int from = (int) std::floor (centre - searchBeforeSeconds * deviceRate);
    const int to = (int) std::ceil (centre + searchAfterSeconds * deviceRate);
    double peak = 0.0;
    for (int i = from; i <= to; ++i)
        peak = std::max (peak, at (i));
    Onset onset;
    int first = from;
    while (first < to && at (first) < onsetFraction * peak)
        ++first;
    onset.at = first;
    double before = 0.0;
    for (int i = first - (int) (quietFromSeconds * deviceRate); i <= first - (int) (quietToSeconds * deviceRate); ++i)
        before = std::max (before, at (i));
    onset.clear = first > from && before < quietFraction * peak;
    return onset;
}

struct Offsets
{
    int measured = 0;
    double worstMs = 0.0;         // stretched onset against its place on the new grid
    double worstGeneratorMs = 0.0; // unstretched onset against the generator's hit
};

// Builds the loop at the rack's tempo and measures each clear, loud kick and snare:
// its onset in the unstretched loop (at the device rate), moved by the ratio of the
// lengths, against its onset in the stretched loop.
Offsets stretchedOnsetOffsets (int index)
{
    const auto source = demoLoop (index);
    const double ratio = KolmRackProcessor::loopTempoRatio (source.bpm, rackTempo);
    const auto plain = KolmRackProcessor::buildLoopPlay (source, deviceRate, 1.0);
    const auto stretched = KolmRackProcessor::buildLoopPlay (source, deviceRate, ratio);
    Offsets offsets;
    if (plain.play == nullptr || stretched.play == nullptr)
        return offsets;

    const auto plainLevel = levelOf (plain.play->audio);
    const auto stretchedLevel = levelOf (stretched.play->audio);
    const double scale = (double) stretched.play->audio.getNumSamples() / plain.play->audio.getNumSamples();
    const double toDevice = deviceRate / demoloops::demoLoopSampleRate;

    for (const auto& hit : demoloops::demoLoopHits (index))
    {
        if ((hit.type != demoloops::kickHit && hit.type != demoloops::snareHit) || hit.velocity < loudHit)
            continue;
        const auto heard = onsetNear (plainLevel, hit.frame * toDevice);
        if (! heard.clear)
            continue;
        const auto landed = onsetNear (stretchedLevel, heard.at * scale);
        ++offsets.measured;
        offsets.worstMs = std::max (offsets.worstMs, std::abs (landed.at - heard.at * scale) / deviceRate * 1000.0);
        offsets.worstGeneratorMs =
            std::max (offsets.worstGeneratorMs, std::abs (heard.at - hit.frame * toDevice) / deviceRate * 1000.0);
    }
    return offsets;
}
} // namespace

// A drum loop stretched to the rack's tempo keeps its hits on the new grid. Two demo
// loops, sped up by 1.14 and 1.18 (105 and 102 BPM to 120); measured worst offsets
// 0.03 ms on both (the stretcher alone, without its hits pasted back: 0.6 ms with its
// standard window, 3.5 and 2.7 ms with R2's short window).
TEST (LoopOnsets, StretchedDemoLoopsKeepTheirDrumsOnTheNewGrid)
{
    for (const char* title : { "Bright_Sixteens", "Short_Fuse_Funk" })
    {
        SCOPED_TRACE (title);
        int index = 0;
        while (index < demoloops::numDemoLoops && std::string (demoloops::demoLoopInfo (index).title) != title)
            ++index;
        ASSERT_LT (index, demoloops::numDemoLoops);

        const auto offsets = stretchedOnsetOffsets (index);
        EXPECT_GE (offsets.measured, 5);
        EXPECT_LE (offsets.worstGeneratorMs, generatorToleranceMs);
        EXPECT_LE (offsets.worstMs, toleranceMs);
    }
}

