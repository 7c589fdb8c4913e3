// Two threads prepare two engines at the same moment (a host with two instances, or a
// loop export next to playback), the first preparations of the program, then each
// renders the same signal through CABBON and TOSSEL EFX with every pad on. Built with
// -fsanitize=thread: a data race between the two preparations (the shared gate table's
// first build included) fails the run, and so do two renders that differ.

#include "engine/RackEngine.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double tempo = 120.0;
constexpr int length = 24000;
constexpr int slice = 512;
constexpr int tosselFirstPadOn = 130, tosselLastPadOn = 148, padStride = 3;

// One engine's run: the signal, and the output it renders.
struct Run
{
    std::unique_ptr<RackEngine> engine = std::make_unique<RackEngine>();
    std::vector<float> in = std::vector<float> ((size_t) length);
    std::vector<float> outL = std::vector<float> ((size_t) length), outR = std::vector<float> ((size_t) length);
};

// Everything is allocated before the threads start and freed after both end, so no
// memory changes hands between them except through the code under test.
void render (Run& run, std::atomic<int>& waiting)
{
    // Both threads leave this loop together, so both prepares run at once.
    waiting.fetch_sub (1);
    while (waiting.load() > 0)
        std::this_thread::yield();

    RackEngine& engine = *run.engine;
    engine.prepare (sampleRate);
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
        engine.engineParams[HostParameterTable::firstSlot + k] = 0.0;
    engine.engineParams[HostParameterTable::firstSlot] = RackEngine::cabbonId + 1.0;
    engine.engineParams[HostParameterTable::firstSlot + 1] = RackEngine::tosselfxId + 1.0;
    for (int row = tosselFirstPadOn; row <= tosselLastPadOn; row += padStride)
        engine.engineParams[row] = 1.0;
    engine.dirty = true;

    for (int i = 0; i < length; ++i)
        run.in[(size_t) i] = (float) (0.5 * std::sin (0.05 * i) * (i % 6000 < 2000 ? 1.0 : 0.1));
    for (int start = 0; start < length; start += slice)
        engine.process (run.in.data() + start, run.in.data() + start, run.outL.data() + start, run.outR.data() + start,
                        slice, start * tempo / 60.0 / sampleRate, tempo);
}
} // namespace

int main()
{
    std::atomic<int> waiting { 2 };
    Run first, second;
    std::thread a ([&] { render (first, waiting); });
    std::thread b ([&] { render (second, waiting); });
    a.join();
    b.join();

    if (std::memcmp (first.outL.data(), second.outL.data(), (size_t) length * sizeof (float)) != 0
        || std::memcmp (first.outR.data(), second.outR.data(), (size_t) length * sizeof (float)) != 0)
    {
        std::fprintf (stderr, "the two engines rendered different output\n");
        return 1;
    }
    std::printf ("two engines prepared at once: no race reported, identical output\n");
    return 0;
}
