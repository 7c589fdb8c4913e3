#pragma once

#include "EngineParamSet.h"
#include "LoopBuilder.h"
#include "engine/RackEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// The product's audio processor: one per plug-in instance. It owns the host
// parameters, the rack engine, the hand-off state between the page and the audio
// thread, the loop, the capture, meter and scope buffers and the page's state text.
class KolmRackProcessor : public juce::AudioProcessor,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public juce::AsyncUpdater
{
public:
    static constexpr int numHostRows = HostParameterTable::numRows;
    static constexpr int bypassEntry = numHostRows; // index of "bypass" in hostParameters
    static constexpr int scopeLength = 8192;
    static constexpr int scopeReadLength = 1024;
    static constexpr int captureSeconds = 60;
    // The capture holds captureSeconds at rates up to this one, proportionally less above it.
    static constexpr double captureRateCap = 96000.0;
    // The highest device rate the rack prepares for; a rate above it, not positive or
    // no number is refused, and the rack stays silent until a usable one arrives.
    static constexpr double maxSampleRate = 768000.0;
    static constexpr int unitQueueReserve = 16384;
    static constexpr double tailSeconds = 20.0;
    static constexpr double constructionRate = 48000.0;
    static constexpr double defaultBpm = RackEngine::defaultBpm;

    // The decoded loop as the page sent it. Never changed after creation.
    struct LoopSrc
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        double bpm = 0.0; // 0 or less: the loop has no tempo
        juce::String name;
    };

    // The loop at the device rate, stretched to the tempo. Never changed after installation.
    struct LoopPlay
    {
        juce::AudioBuffer<float> audio; // two channels
        float gain = 1.0f;
        double ratio = 1.0;
    };

    // How the last loop build request ended. A failed one keeps the previous loop.
    enum class LoopBuildResult
    {
        none,      // nothing built yet
        installed, // the newest build is playing
        tooShort,  // a stretch needs LoopStretcher::minimumSeconds in and out
        tooLong,   // the loop would exceed maxLoopSeconds at the device rate
        stopped    // superseded or shut down: never reported
    };

    struct LoopBuild
    {
        std::shared_ptr<const LoopPlay> play; // set only when result is installed
        LoopBuildResult result = LoopBuildResult::none;
    };

    static constexpr double minLoopBpm = 20.0, maxLoopBpm = 999.0; // outside: the loop has no tempo
    static bool isLoopTempo (double bpm) noexcept { return bpm >= minLoopBpm && bpm <= maxLoopBpm; }
    static constexpr double maxLoopSeconds = 600.0;

    KolmRackProcessor();
    ~KolmRackProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // juce::AudioProcessorValueTreeState::Listener: host-side changes, on any thread.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    static bool isUsableSampleRate (double rate) noexcept { return rate > 0.0 && rate <= maxSampleRate; }
    bool isSampleRateRefused() const noexcept { return sampleRateRefused; }

    // Page and host parameter hand-off (message thread unless noted).
    void setEngineValues (const EngineParamSet& values);
    void queueUnitMessages (const std::vector<UnitMessage>& messages);
    void setParameterFromUi (int row, float value);
    void refreshParameterCaches();
    bool pollParameterChange (int row, float& value);
    void applyPendingEngineValues (const EngineParamSet& values) noexcept; // audio thread
    void pushHostParameters (bool force) noexcept;                         // audio or message thread

    // Page state.
    void setUiState (const juce::String& text);
    juce::String getUiState() const;

    // Capture of the host input (message thread): the buffers are sized here, when a
    // capture starts, never before; the page's "captureStop" clears `capturing`.
    void startCapture();

    // Hand-offs to the editor (message thread).
    // Inside a host, the meters, the hits they carry and the scope are worked out only
    // while an editor watches them (nobody else reads them there); a processor built
    // directly, by a tool or a test, keeps them all the time.
    void watchMeters (bool watching) noexcept;
    void takeMeterSnapshot (MeterSnapshot& out, bool& fresh);
    void readScope (std::vector<float>& left, std::vector<float>& right) const;
    bool takeCapturedAudio (std::vector<float>& left, std::vector<float>& right, double& rate);

    // Loop engine (message thread).
    void setLoopSource (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& name, double bpm);
    void rebuildLoop();
    void followLoopTempo();

    // The build itself: resample to the device rate, stretch by the tempo ratio,
    // normalise. Any thread; the loop engine runs it on its worker.
    static LoopBuild buildLoopPlay (const LoopSrc& source, double deviceRate, double ratio,
                                    const std::function<bool()>& shouldStop = {});
    // target / loop tempo, or 1 when either is missing or they are within 0.05 BPM.
    static double loopTempoRatio (double loopTempo, double targetTempo) noexcept;
    // installed when a build of this source, rate and ratio may run, else why not.
    static LoopBuildResult checkLoopBuildSize (const LoopSrc& source, double deviceRate, double ratio) noexcept;

    // Message thread: what the editor can show about the loop.
    std::shared_ptr<const LoopPlay> getInstalledLoop();
    LoopBuildResult getLastLoopBuildResult() const noexcept { return lastLoopBuildResult; }
    int getLoopBuildFailures() const noexcept { return loopBuildFailures; }
    int getLoopInstallCount() const noexcept { return loopInstallCount; }
    int getLoopGeneration() const noexcept { return loopGeneration; }
    double getLoopBuiltBpm() const noexcept { return loopBuiltBpm; }
    double getLoopBuiltSampleRate() const noexcept { return loopBuiltSampleRate; }

    // Loop export (message thread).
    bool renderLoopToWav (juce::MemoryBlock& out);
    juce::String loopExportFileName() const;
    // Writes the host parameters (page bypass applied) and every stored unit message
    // into an engine: how the export sets up its private rack. Returns the number of
    // unit messages replayed.
    int loadRackInto (RackEngine& target);

    const RackEngine& getEngine() const noexcept { return engine; }
    int getChunkSize() const noexcept { return (int) blockInL.size(); }
    // The rate the rack runs at (the last usable one prepared, 48000 before that).
    double getRackSampleRate() const noexcept { return sampleRate; }
    size_t getCaptureCapacity() const noexcept { return captureLeft.size(); }
    RackEngine& getEngineForTesting() noexcept { return engine; }
    bool isUnitValueStoredForTesting (int unit, int index) const
    {
        const juce::ScopedLock lock (unitMapLock);
        return unitMap.count ({ unit, index }) != 0;
    }

    // Written and read by the editor; read by the audio thread.
    std::atomic<int> selwickSolo { 0 };
    std::atomic<int> lastLatency { -1 };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> tempoOverride { 0.0 };
    std::atomic<int> hostPlaying { 0 };
    std::atomic<double> lastInputActivity { -1.0e9 };
    std::atomic<double> loopBpm { 0.0 };
    std::atomic<int> pageBypass { 0 };
    std::atomic<int> liveInput { 0 }, swapInput { 0 }, swapOutput { 0 };
    std::atomic<int> engineChangeCounter { 0 };
    std::atomic<int> restoreCounter { 0 };
    std::atomic<int> loopPlaying { 0 };
    std::atomic<size_t> captureWritePos { 0 };
    std::atomic<int> capturing { 0 };

    std::shared_ptr<const LoopSrc> getLoopSource() const { return loopSource; }

private:
    void handleAsyncUpdate() override;
    void processChunk (juce::AudioBuffer<float>& buffer, int offset, int n, int ins, int outs, double& start, double bpm,
                       const LoopPlay* loop, bool standalone) noexcept;

    double loopTargetBpm() const noexcept;
    // The rack's tempo: the page's, the host's, the loop's, or 120, held within the
    // engine's limits (the audio block and the export).
    double rackTempo() const noexcept;
    void installLoopPlay (LoopBuild build, int generation);
    void reportLoopBuildFailure (LoopBuildResult result);
    void releaseRetiredLoops();

    juce::AudioProcessorValueTreeState parameterTree;
    RackEngine engine;
    double sampleRate = constructionRate;
    bool sampleRateRefused = false; // the last prepareToPlay came with a rate the rack refuses
    std::vector<float> blockInL, blockInR, blockOutL, blockOutR;

    juce::SpinLock pendingLock;
    EngineParamSet pendingEngineValues;
    std::atomic<int> pendingEngineValuesReady { 0 };
    std::vector<UnitMessage> unitQueue;
    std::atomic<int> unitQueueReady { 0 };

    std::map<std::pair<int, int>, double> unitMap;
    juce::CriticalSection unitMapLock;

    bool hostWasPlaying = false;
    double blockEndBeat = 0.0;
    double currentBpm = defaultBpm;

    std::shared_ptr<const LoopSrc> loopSource;
    int lastPageBypass = -1;

    juce::SpinLock loopLock;
    std::shared_ptr<const LoopPlay> loopPlay;
    double loopPos = 0.0;
    int loopGeneration = 0;
    double loopBuiltBpm = 0.0, loopBuiltSampleRate = 0.0;
    // Replaced loops, freed here once no audio block holds them (message thread only).
    std::vector<std::shared_ptr<const LoopPlay>> retiredLoopPlays;
    bool retiredReleaseScheduled = false;
    LoopBuildResult lastLoopBuildResult = LoopBuildResult::none;
    int loopBuildFailures = 0;
    int loopInstallCount = 0;

    // Sized by startCapture while the audio thread is kept off them by captureLock,
    // which the audio block only tries.
    juce::SpinLock captureLock;
    std::vector<float> captureLeft, captureRight;

    juce::SpinLock meterLock;
    MeterSnapshot sharedMeter;
    bool sharedMeterHasData = false;
    MeterSnapshot pendingMeter;
    bool pendingMeterHasData = false;

    std::vector<float> scopeRingL, scopeRingR;
    std::atomic<int> scopeWriteIndex { 0 };
    std::atomic<int> meterWatchers { 0 };
    void collectMeters (double endBeat) noexcept; // audio thread
    bool metersWereWanted = true; // audio thread

    juce::RangedAudioParameter* hostParameters[numHostRows + 1] = {};
    juce::String parameterIds[numHostRows];
    std::atomic<float> uiValue[numHostRows];
    std::atomic<float> hostValue[numHostRows];
    std::atomic<int> hostValueChanged[numHostRows];
    std::atomic<float>* rawParameterValues[numHostRows] = {};
    float lastRaw[numHostRows];
    // Raised by parameterChanged: a row's raw value may have moved since the audio
    // block last read them (pushHostParameters reads them only then).
    std::atomic<int> hostRowsMoved { 1 };

    juce::String uiState;
    juce::CriticalSection uiStateLock;

    // Last: destroyed first, so its thread is joined before anything else goes.
    LoopBuilder loopBuilder;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KolmRackProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KolmRackProcessor)
};
