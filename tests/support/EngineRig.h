#pragma once

#include "engine/RackEngine.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

// Drives a RackEngine the way the processor does: slices of at most 1024 samples,
// each with the beat position of its first sample. The beat is computed from the
// sample count, so two slicings of one signal see the same beat positions.
struct EngineRig
{
    std::unique_ptr<RackEngine> engine = std::make_unique<RackEngine>();
    double bpm = 120.0;
    long position = 0; // samples rendered so far

    explicit EngineRig (double sampleRate, double tempo = 120.0) : bpm (tempo) { engine->prepare (sampleRate); }

    double& param (int row) { return engine->engineParams[row]; }

    // Empties every slot, then puts the given units into slots 1, 2, ... in order.
    void setChain (std::initializer_list<int> unitIds)
    {
        for (int k = 0; k < HostParameterTable::numSlots; ++k)
            param (HostParameterTable::firstSlot + k) = 0.0;
        int slot = 0;
        for (int id : unitIds)
            param (HostParameterTable::firstSlot + slot++) = id + 1.0;
        engine->dirty = true;
    }

    double beatAt (long sample) const { return (double) sample * (bpm / 60.0 / engine->sampleRate); }

    // Renders the input in slices of the given sizes (cycled).
    void render (const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
                 std::vector<float>& outR, const std::vector<int>& sliceSizes = { RackEngine::maxBlockSize })
    {
        const int total = (int) inL.size();
        outL.assign ((size_t) total, 0.0f);
        outR.assign ((size_t) total, 0.0f);
        size_t nextSize = 0;
        for (int start = 0; start < total;)
        {
            const int n = std::min ({ sliceSizes[nextSize++ % sliceSizes.size()], total - start, (int) RackEngine::maxBlockSize });
            engine->process (inL.data() + start, inR.data() + start, outL.data() + start, outR.data() + start, n,
                             beatAt (position), bpm);
            start += n;
            position += n;
        }
    }
};
