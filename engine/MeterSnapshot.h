#pragma once

#include "HostParameterTable.h"

#include <cstdint>

// One drum hit as the meters show it.
struct MeterHit
{
    int32_t type = 0;       // 0 kick, 1 snare, 2 hat
    float strength = 0.0f;  // 0.15..1
    double beat = 0.0;      // beat position of the hit's sample
};

// The meters of one or more blocks. Inside the engine the four RMS fields hold sums
// of squares; the processor turns them into RMS values before handing them on.
struct MeterSnapshot
{
    static constexpr int maxHits = 64;

    double inRmsL = 0.0, inRmsR = 0.0;
    double outRmsL = 0.0, outRmsR = 0.0;
    double inPeak = 0.0;
    double outPeak = 0.0;
    bool outClip = false;
    double gainReduction = 0.0;        // DOVREL's compressor gain, dB (0 or below)
    double nettickGainReduction = 0.0; // NETTICK's largest gain reduction, dB
    double nettickLevel = -120.0;      // NETTICK's largest detector level, dB
    double unitPeak[HostParameterTable::numUnits] = {};
    double echoLevels[HostParameterTable::numUnits] = {};
    double driveLevels[HostParameterTable::numUnits] = {};
    double spaceLevel = 0.0;
    double beatPosition = 0.0;
    MeterHit hits[maxHits];
    int32_t hitCount = 0;

    // Folds source into target: the first source is copied, later ones keep the
    // larger levels, the deeper reduction, the newest beat and up to 64 hits.
    static void merge (MeterSnapshot& target, const MeterSnapshot& source, bool& hasData) noexcept;
};
