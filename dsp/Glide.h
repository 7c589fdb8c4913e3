#pragma once

#include <cmath>

// One step of a one-pole glide that lands exactly on its target once within reach.
// Returns true while the value still moves (the final snap is not a move).
inline bool glideToward (double& current, double target, double coefficient, double snapDistance) noexcept
{
    if (std::abs (target - current) > snapDistance)
    {
        current += (target - current) * coefficient;
        return true;
    }
    current = target;
    return false;
}
