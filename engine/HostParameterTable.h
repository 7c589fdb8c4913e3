#pragma once

#include <string>

// The fixed vocabulary of the rack: one row per host-automatable parameter. The row
// number is the parameter's index everywhere (the processor's caches, the engine's
// parameter array, the page's messages). Plain data: no framework needed.
namespace HostParameterTable
{
constexpr int numRows = 157;

// Row numbers the engine and the processor address by name.
enum Row
{
    rackIn = 0,
    rackOut = 1,
    rackMix = 2,
    firstSlot = 9, // slot1 .. slot18 are rows 9 .. 26
    numSlots = 18,
    braskenOn = 27,
    dovrelOn = 34,
    tamselOn = 41,
    quiskOn = 51,
    vardleOn = 58,
    dovrelKick = 64,
    selwickOn = 67,
    nettickOn = 79,
    foskerOn = 89,
    lumbrelOn = 100,
    harrickOn = 109,
    cabbonOn = 119,
    tosselfxOn = 129,
    halvernOn = 151,
};

constexpr int numUnits = 18;
constexpr int slotSteps = 19; // empty + 18 units

// The On row of each unit id.
constexpr int onRowOfUnit[numUnits] = { 27, 34, 41, 51, 58, 67, 79, 89, 100, 109, 119, 129, 151, 152, 153, 154, 155, 156 };

// Unit names as hosts and the page show them, by unit id.
extern const char* const unitNames[numUnits];

// The row whose ID equals id exactly (case-sensitive); -1 when none (also for "bypass").
int indexOf (const char* id) noexcept;

// The row's ID and display name; empty for a number that is not a row.
const char* parameterId (int row) noexcept;
const char* parameterName (int row) noexcept;

// 0 = continuous; otherwise the number of steps. 0 for any number that is not a row.
int stepCount (int row) noexcept;

// The stored default: the normalised value of a continuous row, the step index of a
// stepped row. 0 for a number that is not a row.
double defaultValue (int row) noexcept;

// The default a host sees (0..1): default / (steps - 1) for a stepped row.
float defaultNormalised (int row) noexcept;

// The top of a row's engine form: 1 for a continuous row, steps - 1 for a stepped row.
double largestEngineValue (int row) noexcept;

// exp(ln lo + (ln hi - ln lo) t) with t = x clamped to 0..1.
double logMap (double x, double lo, double hi) noexcept;
} // namespace HostParameterTable

// A host value (0..1) in engine form: continuous rows clamped to 0..1, stepped rows
// rounded to a step index. 0 for a number that is not a row.
double quantiseParameter (int row, float normalisedValue) noexcept;

// The text a host shows for a row at a normalised value; empty for a number that is not a row.
std::string parameterValueText (int row, float normalisedValue);
