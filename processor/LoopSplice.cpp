#include "LoopSplice.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace LoopSplice
{
namespace
{
constexpr double levelWindowSeconds = 0.001;
constexpr double lookBackFromSeconds = 0.012, lookBackToSeconds = 0.002;
constexpr double riseFactor = 4.0;
constexpr double quietestHit = 0.01;    // -40 dB under the loudest level, at its peak
constexpr double quietestStart = 0.001; // -60 dB: silence does not rise
constexpr double startFraction = 0.25;

constexpr double beforeSeconds = 0.010; // covers the stretcher's pre-echo of the attack
constexpr double afterSeconds = 0.020;
constexpr double shortestAfterSeconds = 0.001;
constexpr double fadeSeconds = 0.0015;

int samplesOf (double seconds, double sampleRate) { return juce::jmax (1, (int) std::lround (seconds * sampleRate)); }

std::vector<float> levelOf (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const auto power = [&] (int i)
    {
        double p = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = audio.getSample (c, i);
            p += x * x;
        }
        return p / channels;
    };
    const int half = samplesOf (0.5 * levelWindowSeconds, sampleRate);
    const double width = 2.0 * half + 1.0;
    std::vector<float> level ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < juce::jmin (half, n); ++i)
        sum += power (i);
    for (int i = 0; i < n; ++i)
    {
        if (i + half < n)
            sum += power (i + half);
        if (i - half - 1 >= 0)
            sum -= power (i - half - 1);
        level[(size_t) i] = (float) std::sqrt (juce::jmax (0.0, sum) / width);
    }
    return level;
}

bool farEnough (const Key& a, const Key& b, int spacing)
{
    return std::abs (a.from - b.from) >= spacing && std::abs (a.to - b.to) >= spacing;
}
} // namespace

std::vector<int> findOnsets (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<int> onsets;
    const int n = audio.getNumSamples();
    if (n < 1 || audio.getNumChannels() < 1 || ! (sampleRate > 0.0))
        return onsets;

    const auto level = levelOf (audio, sampleRate);
    const double loudest = *std::max_element (level.begin(), level.end());
    if (! (loudest > 0.0) || ! std::isfinite (loudest))
        return onsets;

    // A rise: the level at least four times its highest over the 2 to 12 ms before (the
    // highest, so that the ripple of a low tone's level is no rise). Each run of rising
    // samples is one hit, as loud as the run's peak, starting where the run first reaches
    // a quarter of it (a faint lead-in does not move the hit).
    const int lookFrom = samplesOf (lookBackFromSeconds, sampleRate);
    const int lookTo = samplesOf (lookBackToSeconds, sampleRate);
    const double audible = quietestStart * loudest;
    struct Hit
    {
        int at, end;
        double peak;
    };
    std::vector<Hit> hits;
    std::deque<int> highest; // indices of the look-back window, their levels falling
    bool inRun = false;
    for (int i = lookTo; i < n; ++i)
    {
        const int entering = i - lookTo;
        while (! highest.empty() && level[(size_t) highest.back()] <= level[(size_t) entering])
            highest.pop_back();
        highest.push_back (entering);
        while (highest.front() < i - lookFrom)
            highest.pop_front();

        const double now = level[(size_t) i];
        const bool rises = now >= audible && now >= riseFactor * level[(size_t) highest.front()];
        if (rises && ! inRun)
            hits.push_back ({ i, i, 0.0 });
        if (rises)
        {
            hits.back().peak = juce::jmax (hits.back().peak, now);
            hits.back().end = i + 1;
        }
        inRun = rises;
    }
    hits.erase (std::remove_if (hits.begin(), hits.end(),
                                [&] (const Hit& hit) { return hit.peak < quietestHit * loudest; }),
                hits.end());
    for (auto& hit : hits)
        while (hit.at < hit.end && level[(size_t) hit.at] < startFraction * hit.peak)
            ++hit.at;
    std::stable_sort (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.peak > b.peak; });
    for (const auto& hit : hits)
        onsets.push_back (hit.at);
    return onsets;
}

void pasteAround (const juce::AudioBuffer<float>& unstretched, juce::AudioBuffer<float>& stretched,
                  const std::vector<Key>& keys, double sampleRate)
{
    const int beforeMost = samplesOf (beforeSeconds, sampleRate);
    const int afterMost = samplesOf (afterSeconds, sampleRate);
    const int afterLeast = samplesOf (shortestAfterSeconds, sampleRate);
    const int fade = samplesOf (fadeSeconds, sampleRate);
    const int closest = 2 * fade + afterLeast;

    std::vector<Key> chosen;
    const auto byPosition = [] (const Key& a, const Key& b) { return a.from < b.from; };
    for (const auto& key : keys)
    {
        const auto next = std::lower_bound (chosen.begin(), chosen.end(), key, byPosition);
        if ((next != chosen.end() && ! farEnough (key, *next, closest))
            || (next != chosen.begin() && ! farEnough (key, *std::prev (next), closest)))
            continue;
        chosen.insert (next, key);
    }

    // Between two keys far apart, each window fades in and out of the stretched
    // material. Closer, they meet in one crossfade with nothing of the stretched
    // material between them (it carries the later hit's pre-echo): the room goes first
    // to the later key's lead-in, then to the earlier one's tail, and neither window
    // reaches the other's key in the unstretched material.
    const auto placedAt = [] (const Key& key) { return key.from + (int) std::llrint (key.to - key.from); };
    std::vector<int> before (chosen.size(), beforeMost), after (chosen.size(), afterMost);
    std::vector<bool> usable (chosen.size(), true);
    for (size_t k = 0; k + 1 < chosen.size(); ++k)
    {
        const int gapIn = chosen[k + 1].from - chosen[k].from;
        const int gapOut = placedAt (chosen[k + 1]) - placedAt (chosen[k]);
        const int apart = beforeMost + afterMost + 2 * fade;
        if (gapIn >= apart && gapOut >= apart)
            continue;
        int lead = juce::jmin (beforeMost, gapOut - fade - afterLeast);
        lead = juce::jmax (lead, gapOut - gapIn); // the earlier tail ends at the later key
        int tail = gapOut - fade - lead;
        if (lead < 0 || tail < 0 || lead + fade > gapIn)
        {
            // Slowed down so much that they cannot meet: each stays clear of the other's
            // key, the stretcher between them.
            lead = juce::jmin (beforeMost, gapIn - fade);
            tail = juce::jmin (afterMost, gapIn - fade, gapOut - 2 * fade - lead);
        }
        if (lead < 0 || tail < 0)
        {
            usable[k + 1] = false; // too close to place cleanly: left to the stretcher
            after[k] = juce::jlimit (0, afterMost, gapIn - fade);
            continue;
        }
        before[k + 1] = lead;
        after[k] = tail;
    }

    const int inLength = unstretched.getNumSamples();
    const int outLength = stretched.getNumSamples();
    const int channels = juce::jmin (unstretched.getNumChannels(), stretched.getNumChannels());
    // Each window adds w (unstretched - stretched) to the stretched material as it stood
    // before any window. Two windows meet only where one fades out as the next fades in:
    // that stretch is kept aside before the first writes over it.
    juce::AudioBuffer<float> keptAside (juce::jmax (1, channels), fade);
    int asideFrom = std::numeric_limits<int>::min() / 2; // output position of its first sample
    const auto weightAt = [fade] (int step, bool in)
    {
        const double c = std::cos (juce::MathConstants<double>::pi * (step + 0.5) / fade);
        return in ? 0.5 - 0.5 * c : 0.5 + 0.5 * c;
    };
    for (size_t k = 0; k < chosen.size(); ++k)
    {
        if (! usable[k])
            continue;
        const auto& key = chosen[k];
        const int shift = placedAt (key) - key.from;
        const int first = key.from - before[k] - fade; // in the unstretched material
        const int end = key.from + after[k] + fade;
        if (first < 0 || end > inLength || first + shift < 0 || end + shift > outLength)
            continue;

        const auto paste = [&] (int from, int to, auto weightOf)
        {
            for (int c = 0; c < channels; ++c)
            {
                const float* original = unstretched.getReadPointer (c);
                float* out = stretched.getWritePointer (c);
                for (int i = from; i < to; ++i)
                {
                    const int o = i + shift;
                    const bool aside = o >= asideFrom && o < asideFrom + fade;
                    const double was = aside ? keptAside.getSample (c, o - asideFrom) : out[o];
                    out[o] = (float) (was + weightOf (i) * ((double) original[i] - was));
                }
            }
        };
        paste (first, first + fade, [&] (int i) { return weightAt (i - first, true); });
        paste (first + fade, end - fade, [] (int) { return 1.0; });
        for (int c = 0; c < channels; ++c)
            keptAside.copyFrom (c, 0, stretched, c, end - fade + shift, fade);
        asideFrom = end - fade + shift;
        paste (end - fade, end, [&] (int i) { return weightAt (i - (end - fade), false); });
    }
}
} // namespace LoopSplice
