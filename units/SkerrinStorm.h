#pragma once

#include "SkerrinSettings.h"

// Where SKERRIN's storm cell stands on the map at a beat, and how much of it each
// station feels. Map coordinates run -1..1 (x to the right, y upward, y near 1 at the
// front); a setting v in 0..1 stands at (v - 0.5) x 2.
namespace skerrin
{
constexpr int numPathPoints = 64;
constexpr double stormReach = 1.15;  // the storm centre plus its path stays within this radius
constexpr double drawnReach = 1000.0; // far off the map: a drawn point there is felt nowhere

struct MapPoint
{
    double x = 0.0, y = 0.0;
};

inline double mapCoordinate (double v) noexcept { return (v - 0.5) * 2.0; }

// The storm's position at beat position `beat` (no number counts as 0) from the
// settings' targets: a tempo-synced offset around the storm centre along the chosen
// path, pulled back onto a circle of radius 1.15; or, on a drawn path with its map on,
// the drawn points themselves (each coordinate held within +-drawnReach).
MapPoint stormPosition (const double* targets, const MapPoint* drawnPoints, bool mapOn, double beat) noexcept;

// How much a station at `station` feels a storm at `storm`: 1 at its centre, falling
// as a Gaussian over the cell's radius.
double exposure (const double* targets, MapPoint station, MapPoint storm) noexcept;
} // namespace skerrin
