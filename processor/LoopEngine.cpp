/*
 * Turns the loop source into a buffer at the device rate and target tempo, and swaps it in for
 * playback. rebuildLoop checks the size and hands buildLoopPlay to the worker; the result comes
 * back through callAsync to installLoopPlay, which drops it if loopGeneration has moved on.
 * loopPlay is shared under a spin lock held just long enough to swap or copy a pointer, and
 * replaced loops wait in a list until nobody else holds them. followLoopTempo asks for a new build
 * once the tempo or device rate has left the values last tried.
 */
#include "KolmRackProcessor.h"
#include "LoopStretcher.h"

#include "dsp/Finite.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double tempoTolerance = 0.05;  // BPM: closer than this counts as the same tempo
constexpr double rateTolerance = 1.0;    // Hz: closer than this counts as the same rate
// The size check, the length calculation and the build must all use this same limit, or a loop
// could be sized for one path and built by the other.
constexpr double unstretchedRatio = 1.0e-6;
constexpr double normalisedPeak = 0.5;   // -6 dBFS
constexpr double silentPeak = 0.001;
constexpr double maxLoopGain = 2.0;      // +6 dB at most
constexpr int retiredRetryMs = 50;
constexpr double unroundable = 1.0e15; // beyond any length we could build; llrint would overflow

bool hasTempo (double bpm) noexcept { return KolmRackProcessor::isLoopTempo (bpm); }

bool sameRate (double a, double b) noexcept { return std::abs (a - b) < rateTolerance; }

// llrint, at least 1; an absurd length is passed on unrounded for the size check to refuse.
double roundedLength (double exact) noexcept
{
    return exact < unroundable ? juce::jmax (1.0, (double) std::llrint (exact)) : exact;
}

// The loop's length at the device rate, before the stretch.
double resampledLength (const KolmRackProcessor::LoopSrc& source, double deviceRate) noexcept
{
    const int n = source.audio.getNumSamples();
    if (sameRate (source.sampleRate, deviceRate))
        return n;
    // The divisor is source samples per device sample: 44100 samples at 44.1 kHz become 44100 /
    // 0.91875 = 48000 at 48 kHz.
    return roundedLength (n / (source.sampleRate / deviceRate));
}

double stretchedLength (double resampled, double ratio) noexcept
{
    if (std::abs (ratio - 1.0) < unstretchedRatio)
        return resampled;
    // A faster target makes a shorter loop: 96000 samples at ratio 1.2 become 80000.
    return roundedLength (resampled / ratio);
}

// Needs a source that passed checkLoopBuildSize: the length is cast to int, and a source without
// channels would give channel index -1.
void resampleInto (const KolmRackProcessor::LoopSrc& source, double deviceRate, juce::AudioBuffer<float>& out)
{
    const auto& audio = source.audio;
    const int n = audio.getNumSamples();
    const int length = (int) resampledLength (source, deviceRate);
    out.setSize (2, length);
    for (int c = 0; c < 2; ++c)
    {
        const int from = juce::jmin (c, audio.getNumChannels() - 1); // a mono loop feeds both
        if (audio.hasBeenCleared())
            out.clear (c, 0, length);
        else if (sameRate (source.sampleRate, deviceRate))
            out.copyFrom (c, 0, audio, from, 0, n);
        else
        {
            // A new interpolator for each channel, since it carries sample history from one call
            // to the next.
            juce::LagrangeInterpolator interpolator;
            interpolator.process (source.sampleRate / deviceRate, audio.getReadPointer (from), out.getWritePointer (c),
                                  length, n, 0); // reads zeros past the end: no wrap-around
        }
    }
}
} // namespace

// Target over loop tempo: a 120 BPM loop gives 1.05 at 126, but exactly 1.0 at 120.04, which is
// within the tolerance. A missing tempo on either side, such as the 0 from loopTargetBpm, also
// gives 1.0, so the loop keeps its own speed.
double KolmRackProcessor::loopTempoRatio (double loopTempo, double targetTempo) noexcept
{
    if (! hasTempo (loopTempo) || ! (targetTempo > 0.0) || ! std::isfinite (targetTempo)
        || std::abs (targetTempo - loopTempo) < tempoTolerance)
        return 1.0;
    return targetTempo / loopTempo;
}

// Arithmetic only, no allocation, so rebuildLoop can call it before submitting and buildLoopPlay
// again before sizing buffers. Here the result installed means no more than that the build may go
// ahead.
KolmRackProcessor::LoopBuildResult KolmRackProcessor::checkLoopBuildSize (const LoopSrc& source, double deviceRate,
                                                                          double ratio) noexcept
{
    if (source.audio.getNumSamples() < 1 || source.audio.getNumChannels() < 1 || ! (source.sampleRate > 0.0)
        || ! (deviceRate > 0.0) || ! (ratio > 0.0))
        return LoopBuildResult::tooShort;

    // Capped at the int range as well, because the accepted lengths are later cast to int.
    const double most = juce::jmin (maxLoopSeconds * deviceRate, (double) std::numeric_limits<int>::max());
    const double resampled = resampledLength (source, deviceRate);
    const double stretched = stretchedLength (resampled, ratio);
    // Written as negated comparisons so that a NaN length is refused too.
    if (! (resampled <= most) || ! (stretched <= most))
        return LoopBuildResult::tooLong;

    // The stretcher's minimum applies only when it will run; a very short loop at its own tempo is
    // still accepted.
    const bool stretches = std::abs (ratio - 1.0) >= unstretchedRatio;
    const int minimum = LoopStretcher::minimumLength (deviceRate);
    if (stretches && (resampled < minimum || stretched < minimum))
        return LoopBuildResult::tooShort;
    return LoopBuildResult::installed;
}

// Works from its arguments alone, so the worker reads no processor state. The play pointer stays
// null unless the build succeeded, which installLoopPlay relies on.
KolmRackProcessor::LoopBuild KolmRackProcessor::buildLoopPlay (const LoopSrc& source, double deviceRate, double ratio,
                                                               const std::function<bool()>& shouldStop)
{
    LoopBuild build;
    build.result = checkLoopBuildSize (source, deviceRate, ratio);
    if (build.result != LoopBuildResult::installed)
        return build;

    juce::AudioBuffer<float> resampled;
    resampleInto (source, deviceRate, resampled);
    // A decoded file can hold samples that are no numbers: the loop plays, stretches and
    // exports only numbers, as the audio block's input does.
    for (int c = 0; c < resampled.getNumChannels(); ++c)
    {
        float* samples = resampled.getWritePointer (c);
        for (int i = 0; i < resampled.getNumSamples(); ++i)
            samples[i] = guardedSample (samples[i]);
    }

    auto play = std::make_shared<LoopPlay>();
    play->ratio = ratio;
    if (std::abs (ratio - 1.0) < unstretchedRatio)
        play->audio = std::move (resampled);
    else
    {
        const int length = (int) stretchedLength (resampled.getNumSamples(), ratio);
        switch (LoopStretcher::stretch (resampled, play->audio, length, deviceRate, shouldStop))
        {
            case LoopStretcher::Result::done: break;
            case LoopStretcher::Result::tooShort: build.result = LoopBuildResult::tooShort; return build;
            case LoopStretcher::Result::stopped: build.result = LoopBuildResult::stopped; return build;
        }
    }

    double peak = 0.0;
    if (! play->audio.hasBeenCleared())
        for (int c = 0; c < play->audio.getNumChannels(); ++c)
            peak = juce::jmax (peak, (double) play->audio.getMagnitude (c, 0, play->audio.getNumSamples()));
    // The gain is stored beside the samples, not applied to them. A peak of 1.0 gives 0.5 and 0.25
    // gives 2.0; a peak of 0.1 would need 5.0 and is held at 2.0. The silentPeak floor keeps the
    // division away from zero.
    play->gain = (float) juce::jmin (normalisedPeak / juce::jmax (peak, silentPeak), maxLoopGain);

    build.play = std::move (play);
    return build;
}

void KolmRackProcessor::setLoopSource (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name, double bpm)
{
    // A new object instead of an edit in place, because a running build may still be reading the
    // old source.
    auto source = std::make_shared<LoopSrc>();
    source->audio = audio;
    source->sampleRate = rate;
    source->name = name;
    source->bpm = bpm;
    loopSource = std::move (source);
    loopBpm.store (bpm);
    engineChangeCounter.fetch_add (1);
    rebuildLoop();
}

// A positive override wins over the host's tempo. Zero means no tempo is known.
double KolmRackProcessor::loopTargetBpm() const noexcept
{
    const double fixed = tempoOverride.load();
    const double target = fixed > 0.0 ? fixed : hostBpm.load();
    // No number: no tempo; otherwise the tempo the rack will play at.
    return std::isfinite (target) && target > 0.0 ? RackEngine::usableTempo (target) : 0.0;
}

double KolmRackProcessor::rackTempo() const noexcept
{
    double bpm = tempoOverride.load() > 0.0 ? tempoOverride.load() : hostBpm.load();
    // Negated so that NaN also takes the fallback: the loop's own tempo if it has one, else
    // defaultBpm.
    if (! (bpm > 0.0))
        bpm = hasTempo (loopBpm.load()) ? loopBpm.load() : defaultBpm;
    return RackEngine::usableTempo (bpm);
}

void KolmRackProcessor::rebuildLoop()
{
    const auto source = loopSource;
    if (source == nullptr || source->audio.getNumSamples() < 1 || source->audio.getNumChannels() < 1
        || ! (source->sampleRate > 0.0) || ! (sampleRate > 0.0))
        return;

    const double target = loopTargetBpm();
    const double ratio = loopTempoRatio (source->bpm, target);
    // Recorded before the size check, so followLoopTempo does not retry a refused build on every
    // call at the same tempo and rate.
    loopBuiltBpm = target;
    loopBuiltSampleRate = sampleRate;

    // Refused before anything is sized: the installed loop stays.
    const auto size = checkLoopBuildSize (*source, sampleRate, ratio);
    if (size != LoopBuildResult::installed)
    {
        reportLoopBuildFailure (size);
        return;
    }

    // The superseded poll stops a running job, but a finished result may already be queued for the
    // message thread when a newer build starts; this number lets installLoopPlay recognise and
    // drop it.
    const int generation = ++loopGeneration;
    // The job shares ownership of the source, so setLoopSource may replace it meanwhile. The weak
    // reference is looked up in the queued message, which may run after the processor is gone.
    loopBuilder.submit ([processor = juce::WeakReference<KolmRackProcessor> (this), source, rate = sampleRate, ratio,
                         generation] (const LoopBuilder::Superseded& superseded)
    {
        auto build = buildLoopPlay (*source, rate, ratio, superseded);
        if (build.result == LoopBuildResult::stopped)
            return;
        juce::MessageManager::callAsync ([processor, build, generation]() mutable
        {
            if (auto* p = processor.get())
                p->installLoopPlay (std::move (build), generation);
        });
    });
}

void KolmRackProcessor::installLoopPlay (LoopBuild build, int generation)
{
    if (generation != loopGeneration)
        return; // a newer build was started: this one is dropped here, on the message thread

    if (build.play == nullptr)
    {
        reportLoopBuildFailure (build.result);
        return;
    }

    // After the swap this local holds the old loop, so nothing is freed while the spin lock is
    // held.
    auto replaced = std::move (build.play);
    {
        const juce::SpinLock::ScopedLockType lock (loopLock);
        std::swap (loopPlay, replaced);
    }
    lastLoopBuildResult = LoopBuildResult::installed;
    ++loopInstallCount;

    // A block may still hold the replaced loop; it must not be the one that frees it.
    if (replaced != nullptr)
        retiredLoopPlays.push_back (std::move (replaced));
    releaseRetiredLoops();
}

void KolmRackProcessor::reportLoopBuildFailure (LoopBuildResult result)
{
    lastLoopBuildResult = result;
    ++loopBuildFailures;
}

void KolmRackProcessor::releaseRetiredLoops()
{
    // A retired loop is out of loopPlay, so no block can take it again: once only this
    // list holds it, dropping it here is the last release.
    retiredLoopPlays.erase (std::remove_if (retiredLoopPlays.begin(), retiredLoopPlays.end(),
                                            [] (const auto& loop) { return loop.use_count() == 1; }),
                            retiredLoopPlays.end());

    // At most one retry timer is pending at a time; it repeats until the list is empty.
    if (retiredLoopPlays.empty() || retiredReleaseScheduled)
        return;
    retiredReleaseScheduled = true;
    juce::Timer::callAfterDelay (retiredRetryMs, [processor = juce::WeakReference<KolmRackProcessor> (this)]
    {
        if (auto* p = processor.get())
        {
            // Cleared before the call, or the check above would return early and no further retry
            // would be scheduled.
            p->retiredReleaseScheduled = false;
            p->releaseRetiredLoops();
        }
    });
}

void KolmRackProcessor::followLoopTempo()
{
    if (loopSource == nullptr || ! hasTempo (loopSource->bpm))
        return;
    const double target = loopTargetBpm();
    // When the tempo disappears, the loop stays as last built instead of returning to its own
    // speed.
    if (! (target > 0.0))
        return;
    // Compared with the last build tried, not the last call, so slow drift adds up: from 120,
    // steps to 120.02 and 120.04 are ignored and 120.06 rebuilds.
    if (std::abs (target - loopBuiltBpm) < tempoTolerance && sameRate (sampleRate, loopBuiltSampleRate))
        return;
    rebuildLoop();
}

// The copy made under the lock raises the use count, which keeps the loop alive for the caller and
// in the retired list after a swap.
std::shared_ptr<const KolmRackProcessor::LoopPlay> KolmRackProcessor::getInstalledLoop()
{
    const juce::SpinLock::ScopedLockType lock (loopLock);
    return loopPlay;
}
