/*
 * Folds one meter snapshot into a running one. The caller keeps hasData, and while it is false the
 * next snapshot replaces whatever the target held.
 */
#include "MeterSnapshot.h"

#include <algorithm>

void MeterSnapshot::merge (MeterSnapshot& target, const MeterSnapshot& source, bool& hasData) noexcept
{
    if (! hasData)
    {
        target = source;
        hasData = true;
        return;
    }

    // A NaN in the source compares false and leaves the target's value standing.
    auto keepLarger = [] (double& t, double s) { t = std::max (t, s); };
    keepLarger (target.inRmsL, source.inRmsL);
    keepLarger (target.inRmsR, source.inRmsR);
    keepLarger (target.outRmsL, source.outRmsL);
    keepLarger (target.outRmsR, source.outRmsR);
    keepLarger (target.inPeak, source.inPeak);
    keepLarger (target.outPeak, source.outPeak);
    keepLarger (target.nettickGainReduction, source.nettickGainReduction);
    keepLarger (target.nettickLevel, source.nettickLevel);
    for (int u = 0; u < HostParameterTable::numUnits; ++u)
    {
        keepLarger (target.unitPeak[u], source.unitPeak[u]);
        keepLarger (target.echoLevels[u], source.echoLevels[u]);
        keepLarger (target.driveLevels[u], source.driveLevels[u]);
    }
    keepLarger (target.spaceLevel, source.spaceLevel);
    target.outClip = target.outClip || source.outClip;
    // Values are 0 dB or below, so the deeper one is the smaller: -6 wins over -2.
    target.gainReduction = std::min (target.gainReduction, source.gainReduction);
    target.beatPosition = source.beatPosition;

    // Earlier hits keep their places; with 60 held, 4 more fit and the rest are dropped.
    for (int i = 0; i < source.hitCount && target.hitCount < maxHits; ++i)
        target.hits[target.hitCount++] = source.hits[i];
}
