// The engine group of kolm_bench: the rack engine at 48 kHz stereo in 512-sample
// slices, with an empty chain, with each unit alone and with all eighteen in one chain;
// then each unit's prepare at 48 kHz.
//
// Every benchmark iteration is one slice. Two figures per benchmark:
//   realtime_factor    seconds of audio per second of CPU (thread CPU time over the
//                      timed slices): 100 means one second of audio costs 10 ms of a core.
//   worst_slice_share  the slowest slice's wall-clock time (steady_clock) as a share of
//                      the slice's own duration, 512 / 48000 s: 0.05 means 5 % of the budget.
//
// This file also holds the program's main() and its table reporter; other groups only
// register benchmarks (BENCHMARK or benchmark::RegisterBenchmark at static-init time).

#include "BenchTeardown.h"

#include "engine/RackEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int sliceLength = 512;
constexpr double sliceSeconds = sliceLength / sampleRate;
constexpr double tempo = 120.0;
constexpr double twoPi = 6.28318530717958647692;

// The drum loop: two bars of sixteenths. At 120 BPM a sixteenth is 6000 samples, so
// the loop (192000 samples, 4 s) is exactly 375 slices and needs no wrap inside a slice.
constexpr int stepsPerBeat = 4;
constexpr int numSteps = 32;
constexpr int samplesPerStep = (int) (sampleRate * 60.0 / tempo / stepsPerBeat);
constexpr int loopLength = numSteps * samplesPerStep;
static_assert (loopLength % sliceLength == 0, "the drum loop must be a whole number of slices");

// What each benchmark renders: a settling run first (untimed), then the timed slices.
constexpr int settlingSlices = 188;  // about 2 s
constexpr int64_t timedSlices = 1500; // 16 s of audio: eight bars, each loop four times

constexpr float loopPeak = 0.7f; // about -3 dBFS

//==============================================================================
// Flush denormals to zero (FTZ and DAZ) the way a host's audio thread does, for the
// lifetime of the object.
class ScopedDenormalFlush
{
public:
    ScopedDenormalFlush() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (saved | flushToZeroBit | denormalsAreZeroBit);
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        asm volatile ("msr fpcr, %0" : : "r"(saved | flushToZeroBit));
#endif
    }

    ~ScopedDenormalFlush()
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedDenormalFlush (const ScopedDenormalFlush&) = delete;
    ScopedDenormalFlush& operator= (const ScopedDenormalFlush&) = delete;

private:
#if defined(__SSE__) || defined(_M_X64)
    static constexpr unsigned int flushToZeroBit = 0x8000;    // MXCSR FTZ
    static constexpr unsigned int denormalsAreZeroBit = 0x0040; // MXCSR DAZ
    unsigned int saved = 0;
#elif defined(__aarch64__)
    static constexpr uint64_t flushToZeroBit = uint64_t (1) << 24; // FPCR FZ
    uint64_t saved = 0;
#endif
};

//==============================================================================
// Deterministic white noise in -1..1 (xorshift32): every machine renders the same loop.
class NoiseSource
{
public:
    explicit NoiseSource (uint32_t seed) noexcept : state (seed) {}

    double next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) state / 2147483648.0 - 1.0;
    }

private:
    uint32_t state;
};

// A synthetic drum-and-bass loop with accents, ghost notes, open hats, a quieter half
// bar and a snare run: enough movement for the compressors, gates, hit detector and
// tempo-synced units to do real work.
struct DrumLoop
{
    std::vector<float> left, right;

    DrumLoop()
    {
        // One character per sixteenth: a digit is a velocity (1 soft .. 9 full), '.' a rest.
        // On the hat line 'o' is an open hat; on the bass line a letter is a note.
        const char* const kickSteps = "9.....7.9.......9.....6...9..7..";
        const char* const snareSteps = "....9.....2.9..2....9.....3.5679";
        const char* const hatSteps = "6.3.7.3.6.3.7.o.4.2.5.2.4.2.5.o.";
        const char* const bassSteps = "a..a..c.a.....d.a..a..c.e...d...";

        buffer[0].assign ((size_t) loopLength, 0.0);
        buffer[1].assign ((size_t) loopLength, 0.0);

        for (int step = 0; step < numSteps; ++step)
        {
            const int start = step * samplesPerStep;
            if (const double v = velocity (kickSteps[step]); v > 0.0)
                addKick (start, v);
            if (const double v = velocity (snareSteps[step]); v > 0.0)
                addSnare (start, v);
            if (hatSteps[step] == 'o')
                addHat (start, 0.6, openHatDecay);
            else if (const double v = velocity (hatSteps[step]); v > 0.0)
                addHat (start, v, closedHatDecay);
            if (const double f = bassFrequency (bassSteps[step]); f > 0.0)
                addBass (start, f);
        }

        double peak = 0.0;
        for (const auto& channel : buffer)
            for (double x : channel)
                peak = std::max (peak, std::abs (x));

        const double scale = peak > 0.0 ? loopPeak / peak : 0.0;
        left.resize ((size_t) loopLength);
        right.resize ((size_t) loopLength);
        for (int i = 0; i < loopLength; ++i)
        {
            left[(size_t) i] = (float) (buffer[0][(size_t) i] * scale);
            right[(size_t) i] = (float) (buffer[1][(size_t) i] * scale);
        }
    }

private:
    static constexpr double closedHatDecay = 0.025, openHatDecay = 0.18; // seconds

    std::vector<double> buffer[2];
    NoiseSource noise { 0x9e3779b9u };
    NoiseSource otherNoise { 0x7f4a7c15u };

    static double velocity (char c) noexcept { return c >= '1' && c <= '9' ? (c - '0') / 9.0 : 0.0; }

    static double bassFrequency (char c) noexcept
    {
        switch (c)
        {
            case 'a': return 55.0;
            case 'c': return 65.41;
            case 'd': return 73.42;
            case 'e': return 82.41;
            default: return 0.0;
        }
    }

    // Adds a mono-compatible sound with a per-sample function of (time, sample index).
    template <typename Voice>
    void add (int start, double seconds, double leftGain, double rightGain, Voice&& voice)
    {
        const int length = std::min ((int) (seconds * sampleRate), loopLength - start);
        for (int i = 0; i < length; ++i)
        {
            double l = 0.0, r = 0.0;
            voice (i / sampleRate, l, r);
            buffer[0][(size_t) (start + i)] += leftGain * l;
            buffer[1][(size_t) (start + i)] += rightGain * r;
        }
    }

    void addKick (int start, double v)
    {
        double phase = 0.0;
        add (start, 0.4, 1.0, 1.0, [&] (double t, double& l, double& r)
        {
            const double frequency = 48.0 + 110.0 * std::exp (-t / 0.03);
            phase += twoPi * frequency / sampleRate;
            const double body = std::sin (phase) * std::exp (-t / 0.13);
            const double click = 0.3 * noise.next() * std::exp (-t / 0.002);
            l = r = v * (body + click);
        });
    }

    void addSnare (int start, double v)
    {
        add (start, 0.3, 1.0, 0.9, [&] (double t, double& l, double& r)
        {
            const double tone = 0.5 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.05);
            const double a = noise.next(), b = otherNoise.next();
            const double envelope = 0.7 * std::exp (-t / 0.07);
            l = v * (tone + envelope * a);
            r = v * (tone + envelope * (0.8 * a + 0.2 * b));
        });
    }

    void addHat (int start, double v, double decay)
    {
        double previousL = 0.0, previousR = 0.0;
        add (start, 6.0 * decay, 0.7, 1.0, [&] (double t, double& l, double& r)
        {
            // The first difference of white noise: bright, like a hat.
            const double a = noise.next(), b = otherNoise.next();
            const double envelope = 0.35 * v * std::exp (-t / decay);
            l = envelope * (a - previousL);
            r = envelope * (b - previousR);
            previousL = a;
            previousR = b;
        });
    }

    void addBass (int start, double frequency)
    {
        add (start, 0.45, 1.0, 1.0, [&] (double t, double& l, double& r)
        {
            const double w = twoPi * frequency * t;
            const double tone = std::sin (w) + 0.5 * std::sin (2.0 * w) + 0.25 * std::sin (3.0 * w);
            l = r = 0.3 * tone * std::exp (-t / 0.2) * std::min (1.0, t / 0.004);
        });
    }
};

const DrumLoop& drumLoop()
{
    static const DrumLoop loop;
    return loop;
}

double threadCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

//==============================================================================
// Heavy paths: unit messages that switch on what a unit's defaults leave idle, sent
// after prepare to every chain that holds the unit. One function per unit, called
// from applyHeavyPaths.

// RAVELO: its FFT hop runs whatever the settings; on top, a pitch shift, a resonant
// filter, drive, a quarter-beat echo with feedback, sample-and-hold chaos, and the
// mid band and the LFO routed onto drive and pitch.
void raveloHeavyPath (RackEngine& engine)
{
    const std::pair<int, double> messages[] = {
        { 1, 0.6 },  { 2, 0.5 },  { 3, 0.6 },  { 4, 0.0 },  { 5, 0.7 }, { 7, 4.0 }, { 14, 0.3 },
        { 22, 1.0 }, { 38, 0.8 }, { 32, 1.0 }, { 48, 0.8 },
    };
    for (const auto& [index, value] : messages)
        engine.handleUnitMessage (RackEngine::raveloId, index, value);
}

// OMBRY: the transport plays, the pitch capture listens and analyses on every hit
// (automatic capture), and the location alternates between Canyon (echo) and Deep
// Space (cloud) every 0.5 s, so that a 0.6 s crossfade always runs both spaces.
namespace ombryBench
{
constexpr int transportIndex = 1000, locationIndex = 4, autoCaptureIndex = 12;
constexpr long slicesPerSwitch = 47; // about 0.5 s

void setUp (RackEngine& engine)
{
    engine.handleUnitMessage (RackEngine::ombryId, transportIndex, 1.0);
    engine.handleUnitMessage (RackEngine::ombryId, autoCaptureIndex, 1.0);
}

void beforeSlice (RackEngine& engine, long slice)
{
    if (slice % slicesPerSwitch == 0)
        engine.handleUnitMessage (RackEngine::ombryId, locationIndex, (slice / slicesPerSwitch) % 2 == 0 ? 2.0 : 1.0);
}
} // namespace ombryBench

// HALVERN: its MP3 medium at full amount, half worn and half the bandwidth (the notch
// sweeps and is redesigned on every sample, the pre-echo reads a second tap), on the
// strip's defaults.
void halvernHeavyPath (RackEngine& engine)
{
    const std::pair<int, double> messages[] = {
        { HalvernUnit::medMode, HalvernMedium::mp3 }, { HalvernUnit::medAmount, 1.0 }, { HalvernUnit::medAge, 0.5 },
        { HalvernUnit::medBw, 0.5 },
    };
    for (const auto& [index, value] : messages)
        engine.handleUnitMessage (RackEngine::halvernId, index, value);
}

// ZEPHRIN: every band sends to its echo (with wow, ping-pong on Body and Air) and to
// the space; everything else at its defaults (glow, punch followers, tilt and glue run).
void zephrinHeavyPath (RackEngine& engine)
{
    constexpr int perBand = 22, echo = 7, ping = 11, space = 13;
    for (int band = 0; band < 4; ++band)
    {
        engine.handleUnitMessage (RackEngine::zephrinId, band * perBand + echo, 0.5);
        engine.handleUnitMessage (RackEngine::zephrinId, band * perBand + ping, band % 2);
        engine.handleUnitMessage (RackEngine::zephrinId, band * perBand + space, 0.3);
    }
}

// BRANNOW: POCKET 4 with its speaker, deep crunch with dither and bad contacts (clock
// jitter, crackles, dropouts), the chip two octaves down, noise keyed by every hit, and
// a ping-pong echo degrading on every pass.
void brannowHeavyPath (RackEngine& engine)
{
    const std::pair<int, double> messages[] = {
        { 0, 0.0 },  { 1, 0.6 },  { 5, 0.8 },  { 6, 0.8 },  { 7, 0.6 }, { 9, 2.0 }, { 12, 0.5 },
        { 15, 2.0 }, { 17, 0.6 }, { 21, 0.7 }, { 22, 1.0 }, { 23, 0.5 }, { 25, 0.8 },
    };
    for (const auto& [index, value] : messages)
        engine.handleUnitMessage (RackEngine::brannowId, index, value);
}

// SKERRIN: the stations from the three-band crossover (the kit detector still runs),
// a wide storm moving on a figure eight, more wind, room and rain.
void skerrinHeavyPath (RackEngine& engine)
{
    const std::pair<int, double> messages[] = {
        { 20, 1.0 }, { 7, 3.0 }, { 0, 0.3 }, { 1, 0.7 }, { 2, 0.6 }, { 3, 0.8 }, { 6, 0.8 },
    };
    for (const auto& [index, value] : messages)
        engine.handleUnitMessage (RackEngine::skerrinId, index, value);
}

void applyHeavyPaths (RackEngine& engine, const std::vector<int>& chain)
{
    for (const int id : chain)
    {
        switch (id)
        {
            case RackEngine::raveloId: raveloHeavyPath (engine); break;
            case RackEngine::ombryId: ombryBench::setUp (engine); break;
            case RackEngine::halvernId: halvernHeavyPath (engine); break;
            case RackEngine::zephrinId: zephrinHeavyPath (engine); break;
            case RackEngine::brannowId: brannowHeavyPath (engine); break;
            case RackEngine::skerrinId: skerrinHeavyPath (engine); break;
            default: break;
        }
    }
}

// Heavy paths that keep changing while the chain runs, before every slice (settling
// and timed), with the slice's number.
void moveHeavyPaths (RackEngine& engine, const std::vector<int>& chain, long slice)
{
    for (const int id : chain)
    {
        switch (id)
        {
            case RackEngine::ombryId: ombryBench::beforeSlice (engine, slice); break;
            default: break;
        }
    }
}

//==============================================================================
// One engine value set after prepare (row of HostParameterTable, value in engine form).
struct RowSetting
{
    int row;
    double value;
};

// One unit message sent after prepare and the heavy paths (unit id, index, value).
struct MessageSetting
{
    int unit;
    int index;
    double value;
};

// Drives one engine the way the processor does: slot rows name the chain (On rows
// stay at their defaults, `settings` set on top), each slice carries the beat of its
// first sample, and the meters are collected (here: cleared) after every slice. Without
// a meter reader the engine runs as the plug-in does in a host with its editor closed.
void runEngine (benchmark::State& state, std::vector<int> chain, std::vector<RowSetting> settings,
                std::vector<MessageSetting> messages, bool metersRead)
{
    const ScopedDenormalFlush denormalFlush;
    const auto& loop = drumLoop();

    auto engine = std::make_unique<RackEngine>();
    engine->prepare (sampleRate);
    engine->metersWanted = metersRead;
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
        engine->engineParams[HostParameterTable::firstSlot + k] =
            k < (int) chain.size() ? chain[(size_t) k] + 1.0 : 0.0;
    for (const auto& setting : settings)
        engine->engineParams[setting.row] = setting.value;
    engine->dirty = true;
    applyHeavyPaths (*engine, chain);
    for (const auto& message : messages)
        engine->handleUnitMessage (message.unit, message.index, message.value);

    std::vector<float> outL ((size_t) sliceLength), outR ((size_t) sliceLength);
    long position = 0;
    const double beatsPerSample = tempo / 60.0 / sampleRate;

    long slice = 0;
    auto renderSlice = [&]
    {
        moveHeavyPaths (*engine, chain, slice++);
        const int offset = (int) (position % loopLength);
        engine->process (loop.left.data() + offset, loop.right.data() + offset, outL.data(), outR.data(), sliceLength, (double) position * beatsPerSample, tempo);
        position += sliceLength;
        engine->meter = MeterSnapshot();
        engine->meterSampleCount = 0;
    };

    for (int i = 0; i < settlingSlices; ++i)
        renderSlice();

    double worstSeconds = 0.0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        const auto sliceStart = std::chrono::steady_clock::now();
        renderSlice();
        const auto sliceEnd = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        benchmark::ClobberMemory();
        worstSeconds = std::max (worstSeconds, std::chrono::duration<double> (sliceEnd - sliceStart).count());
    }
    const double cpuSeconds = threadCpuSeconds() - cpuStart;

    const bool finite = std::all_of (outL.begin(), outL.end(), [] (float x) { return std::isfinite (x); })
                        && std::all_of (outR.begin(), outR.end(), [] (float x) { return std::isfinite (x); });
    if (! finite)
    {
        state.SkipWithError ("the engine's output is not finite");
        return;
    }

    const double audioSeconds = (double) state.iterations() * sliceSeconds;
    state.counters["realtime_factor"] = cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
    state.counters["worst_slice_share"] = worstSeconds / sliceSeconds;
}

void addEngineBenchmark (const std::string& name, std::vector<int> chain, std::vector<RowSetting> settings = {},
                         std::vector<MessageSetting> messages = {}, bool metersRead = true)
{
    benchmark::RegisterBenchmark (("engine/" + name).c_str(), runEngine, std::move (chain), std::move (settings),
                                  std::move (messages), metersRead)
        ->Iterations (timedSlices)
        ->Unit (benchmark::kMicrosecond);
}

//=======================================================================
// Heavy-path rows of single units: one unit alone with host rows or unit messages
// that switch on its costliest path.
struct HeavyPathRow
{
    std::string name;
    int unit;
    std::vector<RowSetting> settings;
    std::vector<MessageSetting> messages = {};
};

// HALVERN with every section at work on top of its MP3 medium: tone, Tube drive into
// the crusher (bits and rate), a resonant filter, squash, hit, a gated room with
// pre-delay, the sub, and the BBD throw sending.
std::vector<MessageSetting> halvernEverySection()
{
    using H = HalvernUnit;
    const std::pair<int, double> messages[] = {
        { H::lowShelf, 4.0 },   { H::highMid, -3.0 },  { H::drive, 40.0 },    { H::character, HalvernGrit::tube },
        { H::bits, 12.0 },      { H::rate, 30000.0 },  { H::resonance, 40.0 }, { H::lowpass, 12000.0 },
        { H::threshold, -18.0 }, { H::ratio, 4.0 },    { H::transient, 50.0 }, { H::sustain, -30.0 },
        { H::size, 60.0 },      { H::gate, 90.0 },     { H::preDelay, 12.0 },  { H::sub, 50.0 },
        { H::thSend, 1.0 },     { H::thMode, HalvernThrow::bbd }, { H::thFb, 0.7 },
    };
    std::vector<MessageSetting> settings;
    for (const auto& [index, value] : messages)
        settings.push_back ({ RackEngine::halvernId, index, value });
    return settings;
}

std::vector<HeavyPathRow> heavyPathRows()
{
    // TOSSEL EFX: all seven pads on at their default positions (the filter and wobble
    // redesign per sample, the space runs). Each pad is an On row, then X and Y.
    constexpr int tosselPads = 7, rowsPerPad = 3;
    std::vector<RowSetting> tosselAllPads;
    for (int pad = 0; pad < tosselPads; ++pad)
        tosselAllPads.push_back ({ HostParameterTable::tosselfxOn + 1 + rowsPerPad * pad, 1.0 });

    return {
        { "TOSSEL EFX all pads", RackEngine::tosselfxId, tosselAllPads },
        { "HALVERN every section", RackEngine::halvernId, {}, halvernEverySection() },
    };
}

void registerUnitBenchmarks()
{
    for (auto& row : heavyPathRows())
        addEngineBenchmark (row.name, { row.unit }, std::move (row.settings), std::move (row.messages));
}

//==============================================================================
bool registerEngineBenchmarks()
{
    addEngineBenchmark ("empty chain", {});
    addEngineBenchmark ("empty chain, no meter reader", {}, {}, {}, false);

    std::vector<int> all;
    for (int id = 0; id < HostParameterTable::numUnits; ++id)
    {
        addEngineBenchmark (HostParameterTable::unitNames[id], { id });
        all.push_back (id);
    }

    addEngineBenchmark ("units 0-7", { 0, 1, 2, 3, 4, 5, 6, 7 }); // the eight units built so far

    addEngineBenchmark ("all eighteen", all);
    registerUnitBenchmarks();
    return true;
}

const bool engineBenchmarksRegistered = registerEngineBenchmarks();

//==============================================================================
// Input that is no number: "engine/NAME NaN input" feeds a unit (alone, heavy path
// on, after a settling run of the drum loop) slices whose every sample is NaN. The
// unit must stay within its budget while it starts again on each of them (one reset
// per slice at most) and give finite output.
void runNanInput (benchmark::State& state, int id)
{
    const ScopedDenormalFlush denormalFlush;
    const auto& loop = drumLoop();

    auto engine = std::make_unique<RackEngine>();
    engine->prepare (sampleRate);
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
        engine->engineParams[HostParameterTable::firstSlot + k] = k == 0 ? id + 1.0 : 0.0;
    engine->dirty = true;
    applyHeavyPaths (*engine, { id });

    std::vector<float> outL ((size_t) sliceLength), outR ((size_t) sliceLength);
    const std::vector<float> nanSlice ((size_t) sliceLength, std::numeric_limits<float>::quiet_NaN());
    long position = 0;
    const double beatsPerSample = tempo / 60.0 / sampleRate;
    auto renderSlice = [&] (const float* left, const float* right) {
        engine->process (left, right, outL.data(), outR.data(), sliceLength, (double) position * beatsPerSample, tempo);
        position += sliceLength;
        engine->meter = MeterSnapshot();
        engine->meterSampleCount = 0;
    };
    for (int i = 0; i < settlingSlices; ++i)
    {
        const int offset = (int) (position % loopLength);
        renderSlice (loop.left.data() + offset, loop.right.data() + offset);
    }

    double worstSeconds = 0.0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        const auto sliceStart = std::chrono::steady_clock::now();
        renderSlice (nanSlice.data(), nanSlice.data());
        const auto sliceEnd = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (outL.data());
        benchmark::ClobberMemory();
        worstSeconds = std::max (worstSeconds, std::chrono::duration<double> (sliceEnd - sliceStart).count());
    }
    const double cpuSeconds = threadCpuSeconds() - cpuStart;

    // The engine's own dry path carries the input on; what must stay finite is the
    // unit's own output.
    const bool finite = std::all_of (engine->floatOutL.begin(), engine->floatOutL.begin() + sliceLength, [] (float x) { return std::isfinite (x); })
                        && std::all_of (engine->floatOutR.begin(), engine->floatOutR.begin() + sliceLength, [] (float x) { return std::isfinite (x); });
    if (! finite)
    {
        state.SkipWithError ("the unit's output is not finite");
        return;
    }
    const double audioSeconds = (double) state.iterations() * sliceSeconds;
    state.counters["realtime_factor"] = cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
    state.counters["worst_slice_share"] = worstSeconds / sliceSeconds;
}

bool registerNanInputBenchmarks()
{
    for (const int id : { (int) RackEngine::halvernId, (int) RackEngine::zephrinId, (int) RackEngine::brannowId,
                           (int) RackEngine::skerrinId })
        benchmark::RegisterBenchmark (("engine/" + std::string (HostParameterTable::unitNames[id]) + " NaN input").c_str(),
                                      runNanInput, id)
            ->Iterations (timedSlices)
            ->Unit (benchmark::kMicrosecond);
    return true;
}

const bool nanInputBenchmarksRegistered = registerNanInputBenchmarks();

//==============================================================================
// Unit prepare times: "engine/NAME prepare" prepares a freshly constructed unit at
// 48 kHz, as every export's private engine does. Counters in milliseconds: the mean
// and the slowest of the iterations (construction and destruction are not timed).
constexpr int prepareIterations = 20;

template <typename Unit>
double secondsToPrepare()
{
    auto unit = std::make_unique<Unit>();
    const auto start = std::chrono::steady_clock::now();
    unit->prepare (sampleRate);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (unit.get());
    return std::chrono::duration<double> (end - start).count();
}

using PrepareTimer = double (*)();

// In unit-id order.
const PrepareTimer prepareTimers[HostParameterTable::numUnits] = {
    secondsToPrepare<BraskenUnit>, secondsToPrepare<DovrelUnit>,   secondsToPrepare<TamselUnit>,
    secondsToPrepare<QuiskUnit>,   secondsToPrepare<VardleUnit>,   secondsToPrepare<SelwickUnit>,
    secondsToPrepare<NettickUnit>, secondsToPrepare<FoskerUnit>,   secondsToPrepare<LumbrelUnit>,
    secondsToPrepare<HarrickUnit>, secondsToPrepare<CabbonUnit>,   secondsToPrepare<TosselFxUnit>,
    secondsToPrepare<HalvernUnit>, secondsToPrepare<ZephrinUnit>,  secondsToPrepare<BrannowUnit>,
    secondsToPrepare<SkerrinUnit>, secondsToPrepare<OmbryUnit>,    secondsToPrepare<RaveloUnit>,
};

void runPrepare (benchmark::State& state, PrepareTimer timer)
{
    double total = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        const double seconds = timer();
        total += seconds;
        worst = std::max (worst, seconds);
    }
    const double iterations = (double) std::max<int64_t> (state.iterations(), 1);
    state.counters["prepare_ms"] = 1000.0 * total / iterations;
    state.counters["worst_prepare_ms"] = 1000.0 * worst;
}

bool registerPrepareBenchmarks()
{
    for (int id = 0; id < HostParameterTable::numUnits; ++id)
        benchmark::RegisterBenchmark (("engine/" + std::string (HostParameterTable::unitNames[id]) + " prepare").c_str(),
                                      runPrepare, prepareTimers[id])
            ->Iterations (prepareIterations)
            ->Unit (benchmark::kMillisecond);
    return true;
}

const bool prepareBenchmarksRegistered = registerPrepareBenchmarks();

//==============================================================================
// The console table: one row per run, the CPU time per iteration and every counter as
// a plain decimal with three significant digits (no SI prefixes, so 0.05 reads 0.0500).
// A new header comes whenever the counter columns change (another group, other counters).
class TableReporter : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext (const Context& context) override
    {
        nameWidth = std::max (context.name_field_width, minNameWidth);
        PrintBasicContext (&GetErrorStream(), context);
        return true;
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            printRow (run);
    }

private:
    static constexpr size_t minNameWidth = 10;
    static constexpr int timeWidth = 14;
    static constexpr int minCounterWidth = 12;
    static constexpr int significantDigits = 3;
    static constexpr int maxDecimals = 6;

    size_t nameWidth = minNameWidth;
    std::vector<std::string> columns;
    bool printedHeader = false;

    // The run's name without the fixed iteration count every row would repeat.
    static std::string displayName (const Run& run)
    {
        auto name = run.run_name;
        name.iterations.clear();
        std::string text = name.str();
        if (run.run_type == Run::RT_Aggregate)
            text += "_" + run.aggregate_name;
        return text;
    }

    static int widthOf (const std::string& column) { return std::max (minCounterWidth, (int) column.size() + 1); }

    static std::string plain (double value)
    {
        int decimals = 0;
        if (value != 0.0 && std::isfinite (value))
            decimals = std::clamp (significantDigits - 1 - (int) std::floor (std::log10 (std::abs (value))), 0,
                                   maxDecimals);
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    void printHeader (const Run& run)
    {
        auto& out = GetOutputStream();
        columns.clear();
        for (const auto& counter : run.counters)
            columns.push_back (counter.first);

        char line[256];
        std::snprintf (line, sizeof (line), "%-*s%*s", (int) nameWidth, "Benchmark", timeWidth, "CPU/iteration");
        std::string header = line;
        for (const auto& column : columns)
        {
            std::snprintf (line, sizeof (line), "%*s", widthOf (column), column.c_str());
            header += line;
        }
        out << std::string (header.size(), '-') << '\n' << header << '\n' << std::string (header.size(), '-') << '\n';
        printedHeader = true;
    }

    void printRow (const Run& run)
    {
        auto& out = GetOutputStream();
        if (run.error_occurred)
        {
            out << displayName (run) << "  ERROR: " << run.error_message << '\n';
            return;
        }

        std::vector<std::string> names;
        for (const auto& counter : run.counters)
            names.push_back (counter.first);
        if (! printedHeader || names != columns)
            printHeader (run);

        // A percentage aggregate (the coefficient of variation) holds ratios, not times.
        const bool percentage = run.run_type == Run::RT_Aggregate
                                && run.aggregate_unit == benchmark::StatisticUnit::kPercentage;
        auto counterText = [percentage] (double value)
        { return percentage ? plain (value * 100.0) + " %" : plain (value); };

        char line[256];
        const std::string time = percentage ? counterText (run.cpu_accumulated_time)
                                            : plain (run.GetAdjustedCPUTime()) + " "
                                                  + benchmark::GetTimeUnitString (run.time_unit);
        std::snprintf (line, sizeof (line), "%-*s%*s", (int) nameWidth, displayName (run).c_str(), timeWidth,
                       time.c_str());
        out << line;
        for (const auto& column : columns)
        {
            std::snprintf (line, sizeof (line), "%*s", widthOf (column), counterText (run.counters.at (column).value).c_str());
            out << line;
        }
        out << '\n' << std::flush;
    }
};

// Google Benchmark's flags all work; --benchmark_format=... (console, json, csv) gives
// the library's own reporters instead of the table.
bool asksForFormat (int argc, char** argv)
{
    constexpr const char* formatFlag = "--benchmark_format";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], formatFlag, std::strlen (formatFlag)) == 0)
            return true;
    return false;
}
std::vector<BenchTeardown>& teardowns()
{
    static std::vector<BenchTeardown> registered;
    return registered;
}
} // namespace

bool addBenchTeardown (BenchTeardown teardown)
{
    teardowns().push_back (teardown);
    return true;
}

void runBenchTeardowns()
{
    for (auto t = teardowns().rbegin(); t != teardowns().rend(); ++t)
        (*t)();
    teardowns().clear();
}

int main (int argc, char** argv)
{
    const bool libraryFormat = asksForFormat (argc, argv);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    TableReporter table;
    benchmark::RunSpecifiedBenchmarks (libraryFormat ? nullptr : &table);
    benchmark::Shutdown();
    runBenchTeardowns();
    return 0;
}
