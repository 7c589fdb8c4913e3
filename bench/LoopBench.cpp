// The loop group of kolm_bench: for each demo loop, the time to build its playback
// buffer from 44.1 kHz to a 48 kHz device at 120 BPM (resample, stretch, normalise),
// and the time to render its export through the default rack. Both figures are
// multiples of real time: seconds of loop per second of CPU. A loop must build in a
// small fraction of its own length.

#include "BenchTeardown.h"

#include "processor/KolmRackProcessor.h"
#include "tools/demoloops/DemoLoops.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double deviceRate = 48000.0;
constexpr double rackTempo = 120.0;
constexpr int deviceBlock = 512;
constexpr int installTimeoutMs = 60000;

// The framework's message loop, for the export's loop installation. It is shut down in
// main(): left to the exit handlers, its shutdown crashed the program after the last run.
std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& juceRunning()
{
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> running;
    return running;
}

void ensureJuce()
{
    if (juceRunning() == nullptr)
        juceRunning() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

const bool juceTeardownRegistered = addBenchTeardown ([] { juceRunning().reset(); });

KolmRackProcessor::LoopSrc decodeDemoLoop (int index)
{
    const auto bytes = demoloops::renderDemoLoopWav (index);
    KolmRackProcessor::LoopSrc source;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    if (reader == nullptr)
        return source;
    source.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&source.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    source.sampleRate = reader->sampleRate;
    source.bpm = demoloops::demoLoopInfo (index).bpm;
    source.name = demoloops::demoLoopInfo (index).title;
    return source;
}

double secondsOf (const KolmRackProcessor::LoopSrc& source) { return source.audio.getNumSamples() / source.sampleRate; }

void buildBenchmark (benchmark::State& state, int index)
{
    const auto source = decodeDemoLoop (index);
    const double ratio = KolmRackProcessor::loopTempoRatio (source.bpm, rackTempo);
    for (auto _ : state)
    {
        auto build = KolmRackProcessor::buildLoopPlay (source, deviceRate, ratio);
        benchmark::DoNotOptimize (build.play);
    }
    state.counters["realtime_factor"] = benchmark::Counter (secondsOf (source), benchmark::Counter::kIsIterationInvariantRate);
}

void exportBenchmark (benchmark::State& state, int index)
{
    ensureJuce();
    const auto source = decodeDemoLoop (index);
    KolmRackProcessor processor;
    processor.prepareToPlay (deviceRate, deviceBlock);
    processor.tempoOverride.store (rackTempo);
    const int installs = processor.getLoopInstallCount();
    processor.setLoopSource (source.audio, source.sampleRate, source.name, source.bpm);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) installTimeoutMs;
    while (processor.getLoopInstallCount() == installs && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    const auto loop = processor.getInstalledLoop();
    if (loop == nullptr)
    {
        state.SkipWithError ("the loop was not installed");
        return;
    }

    juce::MemoryBlock wav;
    for (auto _ : state)
        benchmark::DoNotOptimize (processor.renderLoopToWav (wav));
    state.counters["realtime_factor"] =
        benchmark::Counter (loop->audio.getNumSamples() / deviceRate, benchmark::Counter::kIsIterationInvariantRate);
}

bool registerLoopBenchmarks()
{
    for (int index = 0; index < demoloops::numDemoLoops; ++index)
    {
        const std::string title = demoloops::demoLoopInfo (index).title;
        benchmark::RegisterBenchmark (("loop/build 44.1k->48k at 120 BPM/" + title).c_str(), buildBenchmark, index)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (2);
        benchmark::RegisterBenchmark (("loop/export/" + title).c_str(), exportBenchmark, index)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (2);
    }
    return true;
}

const bool registered = registerLoopBenchmarks();
} // namespace
