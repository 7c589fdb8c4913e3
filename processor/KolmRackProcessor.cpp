/*
 * Builds, prepares and tears down the processor around the audio callback. The constructor ties
 * each table row to its host parameter and seeds the value caches. prepareToPlay must then size
 * the chunk buffers before processBlock can run the engine, and it brings the engine to the new
 * rate with the host values and stored unit messages. Latency changes found while processing
 * return through handleAsyncUpdate, and startCapture arms the recording that processChunk fills.
 */
#include "HostParameterAccess.h"
#include "KolmRackProcessor.h"

namespace
{
// Keeps the chunk above zero even when a host announces 0 samples: processBlock takes an empty
// blockInL for a rack never prepared.
constexpr int minimumChunk = 64;
} // namespace

KolmRackProcessor::KolmRackProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "KolmRackParams", createParameterLayout())
{
    unitQueue.reserve (unitQueueReserve);

    for (int row = 0; row < numHostRows; ++row)
    {
        parameterIds[row] = parameterId (row);
        hostParameters[row] = parameterTree.getParameter (parameterIds[row]);
        const float normalisedDefault = parameterDefaultNormalised (row);
        uiValue[row].store (normalisedDefault);
        hostValue[row].store (normalisedDefault);
        hostValueChanged[row].store (0);
        parameterTree.addParameterListener (parameterIds[row], this);
        rawParameterValues[row] = parameterTree.getRawParameterValue (parameterIds[row]);
        lastRaw[row] = -1.0f;
    }
    // Bypass has no table row and sits in the extra slot after them; a failed cast leaves null,
    // which processChunk reads as not bypassed.
    hostParameters[bypassEntry] = dynamic_cast<juce::AudioParameterBool*> (parameterTree.getParameter ("bypass"));

    scopeRingL.assign (scopeLength, 0.0f);
    scopeRingR.assign (scopeLength, 0.0f);
    engine.prepare (constructionRate);
}

KolmRackProcessor::~KolmRackProcessor()
{
    for (int row = 0; row < numHostRows; ++row)
        parameterTree.removeParameterListener (parameterIds[row], this);
    masterReference.clear(); // loop builds still running find their processor gone
    // A latency update still queued must not reach a destroyed processor.
    cancelPendingUpdate();
}

const juce::String KolmRackProcessor::getName() const { return JucePlugin_Name; }

void KolmRackProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Everything is sized by the rate: a rate that is no number, not positive or beyond
    // any device would size it without bound. The rack keeps what it had and is silent.
    sampleRateRefused = ! isUsableSampleRate (newSampleRate);
    if (sampleRateRefused)
        return;

    sampleRate = newSampleRate;

    // Not a limit on the host: with a chunk of 512, processBlock runs a block of 1000 as 512 and
    // 488.
    const size_t chunk = (size_t) juce::jmax (minimumChunk, maximumExpectedSamplesPerBlock);
    for (auto* buffer : { &blockInL, &blockInR, &blockOutL, &blockOutR })
        buffer->assign (chunk, 0.0f);

    // takeCapturedAudio reports the current rate, so samples recorded at the previous one are
    // dropped.
    captureWritePos.store (0);

    engine.prepare (newSampleRate);
    pushHostParameters (true);
    {
        const juce::ScopedLock lock (unitMapLock);
        for (const auto& [key, value] : unitMap)
            engine.handleUnitMessage (key.first, key.second, value);
    }
    engine.reset();

    engine.refreshLatency(); // the chain the host values name, so the first report is right
    if (engine.latencySamples != getLatencySamples())
        setLatencySamples (engine.latencySamples);

    // loopPos counts samples at the device rate, so a position from the old rate means nothing
    // now.
    loopPos = 0.0;
    if (loopSource != nullptr)
        rebuildLoop();
}

void KolmRackProcessor::releaseResources() {}

void KolmRackProcessor::startCapture()
{
    // Cleared first and set last, so no new chunk starts recording until buffers and write
    // position are ready.
    capturing.store (0);
    {
        const juce::SpinLock::ScopedLockType lock (captureLock); // waits out a block that is copying
        // 48000 Hz gives 2,880,000 samples per channel; 192000 Hz is capped to 5,760,000, which
        // lasts 30 seconds.
        const auto length = (size_t) (juce::jmin (sampleRate, captureRateCap) * captureSeconds);
        if (captureLeft.size() != length)
        {
            captureLeft.assign (length, 0.0f);
            captureRight.assign (length, 0.0f);
        }
        captureWritePos.store (0);
    }
    capturing.store (1);
}

double KolmRackProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool KolmRackProcessor::acceptsMidi() const { return false; }
bool KolmRackProcessor::producesMidi() const { return false; }

juce::AudioProcessorParameter* KolmRackProcessor::getBypassParameter() const { return hostParameters[bypassEntry]; }

bool KolmRackProcessor::hasEditor() const { return true; }

int KolmRackProcessor::getNumPrograms() { return 1; }
int KolmRackProcessor::getCurrentProgram() { return 0; }
void KolmRackProcessor::setCurrentProgram (int) {}
const juce::String KolmRackProcessor::getProgramName (int) { return {}; }
void KolmRackProcessor::changeProgramName (int, const juce::String&) {}

bool KolmRackProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Mono into stereo works because processChunk feeds the left channel to both sides.
    if (out == stereo)
        return in == stereo || in == mono;
    if (out == mono)
        return in == mono;
    return false;
}

void KolmRackProcessor::handleAsyncUpdate()
{
    // Still -1 until a chunk has stored a latency, and then there is nothing to report.
    const int latency = lastLatency.load();
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency); // tells the host, with the latency-changed flag
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KolmRackProcessor(); }
