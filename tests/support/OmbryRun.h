#pragma once

#include "units/OmbryUnit.h"

#include <algorithm>
#include <memory>
#include <vector>

// Drives an OMBRY unit the way the engine does: slices of doubles in place.
struct OmbryOutput
{
    std::vector<double> left, right;
};

inline std::unique_ptr<OmbryUnit> preparedOmbry (double sampleRate)
{
    auto unit = std::make_unique<OmbryUnit>();
    unit->prepare (sampleRate);
    return unit;
}

// Runs the input through the unit in slices of the given sizes (cycled).
inline OmbryOutput runOmbry (OmbryUnit& unit, const std::vector<float>& inL, const std::vector<float>& inR,
                             const std::vector<int>& sliceSizes = { 512 })
{
    OmbryOutput out { { inL.begin(), inL.end() }, { inR.begin(), inR.end() } };
    size_t next = 0;
    for (int start = 0; start < (int) inL.size();)
    {
        const int n = std::min (sliceSizes[next++ % sliceSizes.size()], (int) inL.size() - start);
        unit.process (out.left.data() + start, out.right.data() + start, n);
        start += n;
    }
    return out;
}
