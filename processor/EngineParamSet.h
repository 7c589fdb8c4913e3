#pragma once

#include "engine/HostParameterTable.h"

#include <cstdint>

// Page values on their way to the engine: an engine value per host row, and whether
// the row carries one.
struct EngineParamSet
{
    double value[HostParameterTable::numRows] = {};
    bool set[HostParameterTable::numRows] = {};
};

// A settings message for units 12 to 17.
struct UnitMessage
{
    int32_t unit = 0;
    int32_t index = 0;
    double value = 0.0;
};
