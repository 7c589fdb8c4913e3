/*
 * Turns the settings and a beat position into the storm's place on the map, then turns the
 * distance from a station to that place into a weight. Nothing is kept between calls, so the same
 * beat and settings give the same place again, even after a jump in the song. The caller finds the
 * place first and passes it to the weighting for each station.
 */
#include "SkerrinStorm.h"

#include <algorithm>
#include <cmath>

namespace skerrin
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr double reachPerRange = 0.42;
constexpr double passStretch = 1.6;
constexpr double figureEightWidth = 0.5;
constexpr double smallestCell = 0.12, cellPerSetting = 0.55;

double fractionOf (double x) noexcept
{
    const double f = x - std::floor (x);
    return f < 1.0 ? f : 0.0; // a tiny negative x rounds up to 1
}

// Truncates, so 2.9 picks step 2; the clamp keeps the result usable as a table index.
int stepOf (double v, int last) noexcept { return (int) std::clamp (v, 0.0, (double) last); }

double held (double c) noexcept { return std::clamp (c, -drawnReach, drawnReach); }
} // namespace

MapPoint stormPosition (const double* t, const MapPoint* drawnPoints, bool mapOn, double beat) noexcept
{
    if (! std::isfinite (beat))
        beat = 0.0;
    const double per = cycleBeats[stepOf (t[rate], lastRate)];
    const int pathChoice = stepOf (t[path], lastPath);
    const double cycles = beat / per;

    if (pathChoice == drawn && mapOn)
    {
        const double u = fractionOf (cycles) * numPathPoints;
        const double whole = std::floor (u);
        const int i0 = (int) whole & (numPathPoints - 1);
        // The mask wraps only because numPathPoints is a power of two. It closes the loop: at
        // 0.995 of a cycle u is 63.68, so point 63 blends 0.68 of the way to point 0.
        const int i1 = (i0 + 1) & (numPathPoints - 1);
        const double f = u - whole;
        const MapPoint a { held (drawnPoints[i0].x), held (drawnPoints[i0].y) };
        const MapPoint b { held (drawnPoints[i1].x), held (drawnPoints[i1].y) };
        return { a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f };
    }

    const double ph = twoPi * cycles;
    const double reach = reachPerRange * t[range];
    const double angle = twoPi * t[front];
    const double dx = std::cos (angle), dy = std::sin (angle);

    double ox = 0.0, oy = 0.0;
    switch (pathChoice)
    {
        case sweep:
        {
            const double s = reach * std::sin (ph);
            ox = dx * s;
            oy = dy * s;
            break;
        }
        case circle:
            ox = reach * std::cos (ph + angle);
            oy = reach * std::sin (ph + angle);
            break;
        case figureEight:
        {
            const double u = reach * std::sin (ph);
            const double v = figureEightWidth * reach * std::sin (2.0 * ph);
            // Turns the figure so its long axis lies along the front's angle.
            ox = dx * u - dy * v;
            oy = dy * u + dx * v;
            break;
        }
        case pass:
        {
            // Runs from -1 to 1 over a cycle, then jumps back to the start.
            const double s = 2.0 * fractionOf (cycles) - 1.0;
            ox = passStretch * reach * dx * s;
            oy = passStretch * reach * dy * s;
            break;
        }
        default: break; // still, and drawn without a map
    }

    MapPoint p { mapCoordinate (t[stormX]) + ox, mapCoordinate (t[stormY]) + oy };
    const double distance = std::hypot (p.x, p.y);
    if (distance > stormReach)
    {
        // One factor for both coordinates keeps the bearing: (1.5, 2.0) at distance 2.5 becomes
        // (0.69, 0.92).
        p.x *= stormReach / distance;
        p.y *= stormReach / distance;
    }
    return p;
}

double exposure (const double* t, MapPoint station, MapPoint storm) noexcept
{
    // The smallest cell keeps the divisor below above zero when the setting is 0.
    const double radius = smallestCell + cellPerSetting * t[cell];
    const double d = std::hypot (station.x - storm.x, station.y - storm.y) / radius;
    return std::exp (-d * d);
}
} // namespace skerrin
