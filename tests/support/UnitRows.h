#pragma once

#include "engine/HostParameterTable.h"

#include <algorithm>
#include <string>
#include <vector>

// Every host row of a unit except its On row: the rows whose ID starts with the unit's
// parameter name (DOVREL's ping rows too, wherever they stand). Read from the table,
// so a unit's rows are covered as soon as the table has them; empty for the units
// that take their settings as messages.
inline std::vector<int> settingRowsOf (int unitId)
{
    using namespace HostParameterTable;
    const std::string onId = parameterId (onRowOfUnit[unitId]);
    const std::string prefix = onId.substr (0, onId.size() - 2); // "braskenOn" -> "brasken"
    std::vector<int> rows;
    for (int row = 0; row < numRows; ++row)
        if (row != onRowOfUnit[unitId] && std::string (parameterId (row)).rfind (prefix, 0) == 0)
            rows.push_back (row);
    return rows;
}

// A unit's name as a test name takes it: "TOSSEL EFX" becomes "TOSSELEFX".
inline std::string unitTestName (int unitId)
{
    std::string name = HostParameterTable::unitNames[unitId];
    name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
    return name;
}
