#pragma once

#include <cstddef>
#include <vector>

// A stereo signal in double precision, as the per-sample units see it.
struct Stereo
{
    std::vector<double> left, right;
};

// Runs a per-sample unit over a whole signal, the way the engine calls it.
template <typename Unit>
Stereo runPerSample (Unit& unit, const std::vector<double>& inL, const std::vector<double>& inR)
{
    Stereo out { inL, inR };
    for (size_t i = 0; i < inL.size(); ++i)
        unit.process (out.left[i], out.right[i]);
    return out;
}
