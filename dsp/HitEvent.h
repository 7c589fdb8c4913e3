#pragma once

#include <cstdint>

// One drum hit found in the rack's input during the current engine call.
struct HitEvent
{
    int32_t sampleIndex = 0; // sample within the current call
    int32_t type = 0;        // 0 kick, 1 snare, 2 hat
    double strength = 0.0;   // 0.15..1
};

constexpr int maxHitEventsPerCall = 64;
