/*
 * Compares the framework-string accessors with HostParameterTable for each row, then with a few
 * literal values, so that an error shared by the table and its accessors would still show.
 */
#include "processor/HostParameterAccess.h"

#include <gtest/gtest.h>

TEST (HostParameterAccess, GivesTheTableRowByRowInTheFrameworksStrings)
{
    for (int row = 0; row < HostParameterTable::numRows; ++row)
    {
        EXPECT_EQ (parameterIndexForId (parameterId (row)), row);
        EXPECT_EQ (parameterId (row), juce::String (HostParameterTable::parameterId (row)));
        EXPECT_EQ (parameterName (row), juce::String (HostParameterTable::parameterName (row)));
        EXPECT_EQ (parameterDefaultNormalised (row), HostParameterTable::defaultNormalised (row));
    }
    EXPECT_EQ (parameterIndexForId ("raveloOn"), 156);
    // Lookup is exact: a different case or a trailing space is no match and gives -1.
    for (const char* notARow : { "bypass", "", "RACKIN", "rackIn " })
        EXPECT_EQ (parameterIndexForId (notARow), -1) << notARow;

    EXPECT_EQ (parameterId (9), "slot1");
    EXPECT_EQ (parameterName (9), "Chain Slot 1");
    EXPECT_FLOAT_EQ (parameterDefaultNormalised (10), 2.0f / 18.0f);
    // 157 is one past the last row, 156; out-of-range indexes give empty strings and 0.
    for (const int notARow : { -1, 157, 100000 })
    {
        EXPECT_TRUE (parameterId (notARow).isEmpty());
        EXPECT_TRUE (parameterName (notARow).isEmpty());
        EXPECT_EQ (parameterDefaultNormalised (notARow), 0.0f);
    }
}
