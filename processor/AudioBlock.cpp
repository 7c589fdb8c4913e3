#include "KolmRackProcessor.h"

#include "dsp/Finite.h"

#include <cmath>

namespace
{
bool anySampleSounds (const float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! (samples[i] == 0.0f)) // a sample that is no number counts as input too
            return true;
    return false;
}

double rootMeanSquare (double sumOfSquares, double scale) noexcept { return std::sqrt (scale * sumOfSquares); }

// Whatever a host, an upstream plug-in or a file hands over, the rack takes numbers
// within +60 dBFS: one NaN or infinity would otherwise live on in every recursive state.
// from and to may be the same buffer.
void guardInput (const float* from, float* to, int n) noexcept
{
    // guardedSample without a branch, so the loop runs four samples at a time: x - x is
    // 0 only for a finite x, and the clamp is guardedSample's.
    for (int i = 0; i < n; ++i)
    {
        const float x = from[i];
        const float finite = (x - x == 0.0f) ? x : 0.0f;
        to[i] = finite > inputCeiling ? inputCeiling : (finite < -inputCeiling ? -inputCeiling : finite);
    }
}
} // namespace

void KolmRackProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Transport: a host start stops the page's loop.
    double start = -1.0;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                hostBpm.store (*bpm);
            const bool playing = position->getIsPlaying();
            if (playing)
                if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite (*ppq))
                    start = *ppq; // a position that is no number is no position
            hostPlaying.store (playing ? 1 : 0);
            if (playing && ! hostWasPlaying)
                loopPlaying.store (0);
            hostWasPlaying = playing;
        }
    }

    engine.selwick.soloTarget = selwickSolo.load() != 0 ? 1.0 : 0.0;

    const bool metersWanted = meterWatchers.load() > 0 || wrapperType == wrapperType_Undefined;
    if (metersWanted && ! metersWereWanted)
    {
        // Back from rest: nothing of what stood still is carried over.
        engine.meter = MeterSnapshot();
        engine.meterSampleCount = 0;
        engine.nettick.blockMaxGr = 0.0;
        engine.nettick.blockMaxLevel = -120.0;
    }
    engine.metersWanted = metersWanted;
    metersWereWanted = metersWanted;

    // Queued unit messages, then page values; left for the next block when the lock is busy.
    if (unitQueueReady.load() != 0)
    {
        const juce::SpinLock::ScopedTryLockType lock (pendingLock);
        if (lock.isLocked())
        {
            unitQueueReady.store (0);
            for (const auto& m : unitQueue)
                engine.handleUnitMessage (m.unit, m.index, m.value);
            unitQueue.clear();
        }
    }
    if (pendingEngineValuesReady.load() != 0)
    {
        const juce::SpinLock::ScopedTryLockType lock (pendingLock);
        if (lock.isLocked())
        {
            pendingEngineValuesReady.store (0);
            applyPendingEngineValues (pendingEngineValues);
            std::fill (std::begin (pendingEngineValues.set), std::end (pendingEngineValues.set), false);
        }
    }

    pushHostParameters (false);

    const int total = buffer.getNumSamples();
    const int ins = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    if (sampleRateRefused)
    {
        buffer.clear(); // a refused rate: silence rather than anything sized for another rate
        return;
    }
    const int chunk = (int) blockInL.size();
    if (chunk == 0)
        return; // never prepared: the host's buffer stays as it is

    std::shared_ptr<const LoopPlay> loop;
    if (loopPlaying.load() != 0)
    {
        const juce::SpinLock::ScopedTryLockType lock (loopLock);
        if (lock.isLocked())
            loop = loopPlay;
    }
    const bool loopSounds = loop != nullptr && loop->audio.getNumSamples() > 0;

    const double bpm = rackTempo();
    currentBpm = bpm;
    if (tempoOverride.load() > 0.0)
        start = -1.0; // a tempo fixed by the page ignores the host's position

    if (start < 0.0)
        start = blockEndBeat;
    if (loopSounds && hostPlaying.load() == 0)
        start = loopPos / sampleRate * bpm / 60.0; // the beat follows the loop

    const bool standalone = wrapperType == wrapperType_Standalone;
    for (int offset = 0; offset < total; offset += chunk)
        processChunk (buffer, offset, juce::jmin (chunk, total - offset), ins, outs, start, bpm,
                      loopSounds ? loop.get() : nullptr, standalone);

    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, total);

    blockEndBeat = start;

    if (pendingMeterHasData)
    {
        const juce::SpinLock::ScopedTryLockType lock (meterLock);
        if (lock.isLocked())
        {
            MeterSnapshot::merge (sharedMeter, pendingMeter, sharedMeterHasData);
            pendingMeterHasData = false;
        }
    }

    // Never the last reference: a loop replaced during this block is kept in
    // retiredLoopPlays until the message thread sees no block holds it, and freed there.
    loop.reset();
}

void KolmRackProcessor::processChunk (juce::AudioBuffer<float>& buffer, int offset, int n, int ins, int outs,
                                      double& start, double bpm, const LoopPlay* loop, bool standalone) noexcept
{
    // Capture records the host input, also while the loop sounds; a capture being
    // started on the message thread is left alone for this chunk.
    if (capturing.load() != 0 && ins >= 1)
    {
        const juce::SpinLock::ScopedTryLockType captureHeld (captureLock);
        if (captureHeld.isLocked())
        {
            const size_t written = captureWritePos.load();
            const size_t room = written < captureLeft.size() ? captureLeft.size() - written : 0;
            const int k = (int) juce::jmin ((size_t) n, room);
            const float* left = buffer.getReadPointer (0, offset);
            const float* right = buffer.getReadPointer (ins >= 2 ? 1 : 0, offset);
            std::copy (left, left + k, captureLeft.begin() + (ptrdiff_t) written);
            std::copy (right, right + k, captureRight.begin() + (ptrdiff_t) written);
            captureWritePos.store (written + (size_t) k);
            if (k < n)
                capturing.store (0);
        }
    }

    // The rack's input: the playing loop, or the host's channels.
    if (loop != nullptr)
    {
        const int length = loop->audio.getNumSamples();
        const float* loopL = loop->audio.getReadPointer (0);
        const float* loopR = loop->audio.getReadPointer (juce::jmin (1, loop->audio.getNumChannels() - 1));
        int i = (loopPos >= 0.0 && loopPos < (double) length) ? (int) loopPos : 0;
        for (int s = 0; s < n; ++s)
        {
            blockInL[(size_t) s] = loopL[i] * loop->gain;
            blockInR[(size_t) s] = loopR[i] * loop->gain;
            if (++i >= length)
                i = 0;
        }
        loopPos = i;
        guardInput (blockInL.data(), blockInL.data(), n);
        guardInput (blockInR.data(), blockInR.data(), n);
    }
    else
    {
        const bool useInput = ! standalone || liveInput.load() != 0;
        const float* left = (useInput && ins >= 1) ? buffer.getReadPointer (0, offset) : nullptr;
        const float* right = (useInput && ins >= 2) ? buffer.getReadPointer (1, offset) : left;
        if (standalone && swapInput.load() != 0)
            std::swap (left, right);
        // The host's channels are guarded on their way in (silence needs no guard); the
        // activity is judged on what the host handed over.
        const float* const fromL = left;
        const float* const fromR = right != nullptr ? right : left;
        if (fromL != nullptr)
            guardInput (fromL, blockInL.data(), n);
        else
            std::fill (blockInL.begin(), blockInL.begin() + n, 0.0f);
        if (fromR != nullptr)
            guardInput (fromR, blockInR.data(), n);
        else
            std::fill (blockInR.begin(), blockInR.begin() + n, 0.0f);
        if ((fromL != nullptr && anySampleSounds (fromL, n)) || (fromR != nullptr && anySampleSounds (fromR, n)))
            lastInputActivity.store (juce::Time::getMillisecondCounterHiRes());
    }

    auto* bypass = hostParameters[bypassEntry];
    engine.hostBypass = bypass != nullptr && bypass->getValue() >= 0.5f;

    const double beatsPerSample = bpm / 60.0 / engine.sampleRate;
    for (int o = 0; o < n; o += RackEngine::maxBlockSize)
    {
        const int m = juce::jmin ((int) RackEngine::maxBlockSize, n - o);
        engine.process (blockInL.data() + o, blockInR.data() + o, blockOutL.data() + o, blockOutR.data() + o, m,
                        start + o * beatsPerSample, bpm);
    }

    if (engine.metersWanted)
        collectMeters (start + n * beatsPerSample);
    start += n / sampleRate * bpm / 60.0;

    if (engine.latencySamples != lastLatency.load())
    {
        lastLatency.store (engine.latencySamples);
        triggerAsyncUpdate(); // the message thread reports it to the host
    }

    const float* outL = blockOutL.data();
    const float* outR = blockOutR.data();
    if (standalone && swapOutput.load() != 0 && outs >= 2)
        std::swap (outL, outR);
    if (outs >= 1)
        buffer.copyFrom (0, offset, outL, n);
    if (outs >= 2)
        buffer.copyFrom (1, offset, outR, n);

    if (! engine.metersWanted)
        return;
    // The scope rings take the chunk in stretches that do not wrap.
    int w = scopeWriteIndex.load();
    for (int s = 0; s < n;)
    {
        const int count = juce::jmin (n - s, scopeLength - w);
        std::copy (outL + s, outL + s + count, scopeRingL.begin() + w);
        std::copy (outR + s, outR + s + count, scopeRingR.begin() + w);
        s += count;
        w = (w + count) & (scopeLength - 1);
    }
    scopeWriteIndex.store (w);
}

// The engine's meters of a chunk, completed where they stand (the sums become RMS
// values), collected for the editor, then cleared.
void KolmRackProcessor::collectMeters (double endBeat) noexcept
{
    auto& meter = engine.meter;
    meter.gainReduction = engine.dovrel.gainReduction;
    meter.beatPosition = endBeat;
    meter.nettickGainReduction = juce::jmax (meter.nettickGainReduction, engine.nettick.blockMaxGr);
    meter.nettickLevel = juce::jmax (meter.nettickLevel, engine.nettick.blockMaxLevel);
    engine.nettick.blockMaxGr = 0.0;
    engine.nettick.blockMaxLevel = -120.0;

    const int counted = engine.meterSampleCount;
    const double scale = counted > 0 ? 1.0 / counted : 0.0;
    meter.inRmsL = rootMeanSquare (meter.inRmsL, scale);
    meter.inRmsR = rootMeanSquare (meter.inRmsR, scale);
    meter.outRmsL = rootMeanSquare (meter.outRmsL, scale);
    meter.outRmsR = rootMeanSquare (meter.outRmsR, scale);
    if (counted > 0)
        MeterSnapshot::merge (pendingMeter, meter, pendingMeterHasData);
    meter = MeterSnapshot();
    engine.meterSampleCount = 0;
}

void KolmRackProcessor::watchMeters (bool watching) noexcept { meterWatchers.fetch_add (watching ? 1 : -1); }

void KolmRackProcessor::takeMeterSnapshot (MeterSnapshot& out, bool& fresh)
{
    const juce::SpinLock::ScopedLockType lock (meterLock);
    fresh = sharedMeterHasData;
    sharedMeterHasData = false;
    out = sharedMeter;
}

void KolmRackProcessor::readScope (std::vector<float>& left, std::vector<float>& right) const
{
    left.resize (scopeReadLength);
    right.resize (scopeReadLength);
    const int end = scopeWriteIndex.load();
    for (int i = 0; i < scopeReadLength; ++i)
    {
        const int p = (end - scopeReadLength + i) & (scopeLength - 1);
        left[(size_t) i] = scopeRingL[(size_t) p];
        right[(size_t) i] = scopeRingR[(size_t) p];
    }
}

bool KolmRackProcessor::takeCapturedAudio (std::vector<float>& left, std::vector<float>& right, double& rate)
{
    const size_t n = juce::jmin (captureLeft.size(), captureWritePos.load());
    if (n == 0 || capturing.load() != 0)
        return false;
    left.assign (captureLeft.begin(), captureLeft.begin() + (ptrdiff_t) n);
    right.assign (captureRight.begin(), captureRight.begin() + (ptrdiff_t) n);
    rate = sampleRate;
    return true;
}
