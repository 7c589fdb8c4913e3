/*
 * Compares the host-facing parameter table with expected values written out row by row, then
 * probes its conversions at their edges. A row index ties the calls together: it selects the id,
 * name, step count and default, and the normalised default goes on into parameterValueText to give
 * the displayed text. Stepped rows use two forms of a value, a position from 0 to 1 and a step
 * index, and quantiseParameter leads from the first to the second. The tests share no changing
 * state, so their order does not matter.
 */
#include "engine/HostParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct ExpectedRow
{
    int row;
    const char* id;
    const char* name;
    // Zero marks a continuous row. Otherwise this is the number of choices: 2 for a switch, and 19
    // for a chain slot, which offers Empty and the 18 units.
    int steps;
    // For a stepped row this is the step index divided by steps - 1: slot2 holds step 2 of 19, so
    // 2 / 18 = 0.111111, and foskerCab gives 2 / 3 = 0.666667. The filter frequencies lie on a
    // logarithmic scale: 35 Hz between 20 and 330 Hz is ln(35 / 20) / ln(330 / 20) = 0.199623.
    double normalisedDefault; // as a host sees it, to six significant digits
    // Sign, decimals and unit are all part of the expected text, so row 61 has to keep its minus
    // sign even at zero.
    const char* textAtDefault;
};

// The parameter table as hosts must see it, written out independently of the code.
const ExpectedRow expectedRows[] = {
    { 0, "rackIn", "Rack Input", 0, 0.68, "0.0 dB" },
    { 1, "rackOut", "Rack Output", 0, 0.74, "0.0 dB" },
    { 2, "rackMix", "Rack Mix", 0, 1, "100%" },
    { 3, "macro1", "Macro 1", 0, 0.5, "50%" },
    { 4, "macro2", "Macro 2", 0, 0.5, "50%" },
    { 5, "macro3", "Macro 3", 0, 0.5, "50%" },
    { 6, "macro4", "Macro 4", 0, 0.5, "50%" },
    { 7, "macro5", "Macro 5", 0, 0.5, "50%" },
    { 8, "macro6", "Macro 6", 0, 0.5, "50%" },
    { 9, "slot1", "Chain Slot 1", 19, 0.0555556, "BRASKEN" },
    { 10, "slot2", "Chain Slot 2", 19, 0.111111, "DOVREL" },
    { 11, "slot3", "Chain Slot 3", 19, 0.166667, "TAMSEL" },
    { 12, "slot4", "Chain Slot 4", 19, 0.222222, "QUISK" },
    { 13, "slot5", "Chain Slot 5", 19, 0.277778, "VARDLE" },
    { 14, "slot6", "Chain Slot 6", 19, 0, "Empty" },
    { 15, "slot7", "Chain Slot 7", 19, 0, "Empty" },
    { 16, "slot8", "Chain Slot 8", 19, 0, "Empty" },
    { 17, "slot9", "Chain Slot 9", 19, 0, "Empty" },
    { 18, "slot10", "Chain Slot 10", 19, 0, "Empty" },
    { 19, "slot11", "Chain Slot 11", 19, 0, "Empty" },
    { 20, "slot12", "Chain Slot 12", 19, 0, "Empty" },
    { 21, "slot13", "Chain Slot 13", 19, 0, "Empty" },
    { 22, "slot14", "Chain Slot 14", 19, 0, "Empty" },
    { 23, "slot15", "Chain Slot 15", 19, 0, "Empty" },
    { 24, "slot16", "Chain Slot 16", 19, 0, "Empty" },
    { 25, "slot17", "Chain Slot 17", 19, 0, "Empty" },
    { 26, "slot18", "Chain Slot 18", 19, 0, "Empty" },
    { 27, "braskenOn", "BRASKEN On", 2, 1, "On" },
    { 28, "braskenHeat", "BRASKEN Heat", 0, 0.45, "1665 F" },
    { 29, "braskenHammer", "BRASKEN Hammer", 0, 0.65, "65%" },
    { 30, "braskenTemper", "BRASKEN Temper", 0, 0.5, "50%" },
    { 31, "braskenQuench", "BRASKEN Quench", 0, 0.5, "50%" },
    { 32, "braskenAlloy", "BRASKEN Alloy", 4, 0, "Iron" },
    { 33, "braskenMix", "BRASKEN Mix", 0, 1, "100%" },
    { 34, "dovrelOn", "DOVREL On", 2, 1, "On" },
    { 35, "dovrelDepth", "DOVREL Depth", 0, 0.3, "990 m" },
    { 36, "dovrelPressure", "DOVREL Pressure", 0, 0.4, "40%" },
    { 37, "dovrelSonar", "DOVREL Sonar", 0, 0.35, "35%" },
    { 38, "dovrelCurrent", "DOVREL Current", 0, 0.3, "30%" },
    { 39, "dovrelHull", "DOVREL Hull", 0, 0.25, "25%" },
    { 40, "dovrelMix", "DOVREL Mix", 0, 1, "100%" },
    { 41, "tamselOn", "TAMSEL On", 2, 1, "On" },
    { 42, "tamselTilt", "TAMSEL Tilt", 0, 0.45, "45%" },
    { 43, "tamselSun", "TAMSEL Sun", 0, 0.4, "136 Hz" },
    { 44, "tamselBodyR", "TAMSEL Body Rate", 5, 0.25, "1 bar" },
    { 45, "tamselBodyW", "TAMSEL Body Radius", 0, 0.5, "50%" },
    { 46, "tamselCrackR", "TAMSEL Crack Rate", 5, 0.5, "1/2" },
    { 47, "tamselCrackW", "TAMSEL Crack Radius", 0, 0.65, "65%" },
    { 48, "tamselAirR", "TAMSEL Air Rate", 5, 0.75, "1/4" },
    { 49, "tamselAirW", "TAMSEL Air Radius", 0, 0.85, "85%" },
    { 50, "tamselMix", "TAMSEL Mix", 0, 1, "100%" },
    { 51, "quiskOn", "QUISK On", 2, 1, "On" },
    { 52, "quiskTime", "QUISK Time", 6, 0.4, "1/8 dotted" },
    { 53, "quiskRings", "QUISK Rings", 0, 0.5, "50%" },
    { 54, "quiskDiffuse", "QUISK Diffuse", 0, 0.35, "35%" },
    { 55, "quiskBleed", "QUISK Bleed", 0, 0.45, "45%" },
    { 56, "quiskBrush", "QUISK Brush", 0, 0.6, "60%" },
    { 57, "quiskWash", "QUISK Wash", 0, 0.4, "40%" },
    { 58, "vardleOn", "VARDLE On", 2, 1, "On" },
    { 59, "vardleMass", "VARDLE Mass", 0, 0.55, "55%" },
    { 60, "vardleTide", "VARDLE Tide", 4, 0, "Last beat" },
    { 61, "vardleRedshift", "VARDLE Redshift", 0, 0, "-0.0 st" },
    { 62, "vardleSmear", "VARDLE Smear", 0, 0.25, "25%" },
    { 63, "vardleHold", "VARDLE Hold", 2, 0, "Off" },
    { 64, "dovrelKick", "DOVREL Kick Ping", 0, 1, "100%" },
    { 65, "dovrelSnare", "DOVREL Snare Ping", 0, 1, "100%" },
    { 66, "dovrelHats", "DOVREL Hats Ping", 0, 1, "100%" },
    { 67, "selwickOn", "SELWICK On", 2, 1, "On" },
    { 68, "selwickHpOn", "SELWICK High-pass On", 2, 0, "Off" },
    { 69, "selwickHp", "SELWICK High-pass", 0, 0.199623, "35 Hz" },
    { 70, "selwickLowOn", "SELWICK Low Shelf On", 2, 1, "On" },
    { 71, "selwickLow", "SELWICK Low Shelf", 0, 0.5, "0.0 dB" },
    { 72, "selwickMidOn", "SELWICK Mid On", 2, 1, "On" },
    { 73, "selwickMidHz", "SELWICK Mid Frequency", 0, 0.454188, "740 Hz" },
    { 74, "selwickMid", "SELWICK Mid Gain", 0, 0.5, "0.0 dB" },
    { 75, "selwickMidQ", "SELWICK Mid Q", 0, 0.395711, "Q 1.10" },
    { 76, "selwickHighOn", "SELWICK High Shelf On", 2, 1, "On" },
    { 77, "selwickHigh", "SELWICK High Shelf", 0, 0.5, "0.0 dB" },
    { 78, "selwickOut", "SELWICK Output", 0, 0.666667, "0.0 dB" },
    { 79, "nettickOn", "NETTICK On", 2, 1, "On" },
    { 80, "nettickThresh", "NETTICK Threshold", 0, 0.631579, "-18.0 dBFS" },
    { 81, "nettickRatio", "NETTICK Ratio", 0, 0.090909, "2.0:1" },
    { 82, "nettickAttack", "NETTICK Attack", 0, 0.748042, "24.0 ms" },
    { 83, "nettickRelease", "NETTICK Release", 0, 0.581508, "130 ms" },
    { 84, "nettickKnee", "NETTICK Knee", 0, 0.222222, "4.0 dB" },
    { 85, "nettickMakeup", "NETTICK Makeup", 0, 0.375, "0.0 dB" },
    { 86, "nettickSc", "NETTICK Detector High-pass", 0, 0.528910, "80 Hz" },
    { 87, "nettickBlend", "NETTICK Blend", 0, 1, "100%" },
    { 88, "nettickScOn", "NETTICK Detector High-pass On", 2, 1, "On" },
    { 89, "foskerOn", "FOSKER On", 2, 1, "On" },
    { 90, "foskerPreOn", "FOSKER Preamp On", 2, 1, "On" },
    { 91, "foskerDrive", "FOSKER Drive", 0, 0.36, "36%" },
    { 92, "foskerTone", "FOSKER Tone", 0, 0.55, "55%" },
    { 93, "foskerBias", "FOSKER Bias", 0, 0.18, "18%" },
    { 94, "foskerBass", "FOSKER Bass", 0, 0.5, "0.0 dB" },
    { 95, "foskerCab", "FOSKER Cabinet", 4, 0.666667, "1x12" },
    { 96, "foskerMic", "FOSKER Mic to Edge", 0, 0.35, "35%" },
    { 97, "foskerDist", "FOSKER Distance", 0, 0.25, "25%" },
    { 98, "foskerOut", "FOSKER Output", 0, 0.625, "-3.0 dB" },
    { 99, "foskerBlend", "FOSKER Blend", 0, 1, "100%" },
    { 100, "lumbrelOn", "LUMBREL On", 2, 1, "100%" },
    { 101, "lumbrelSlice", "LUMBREL Slice", 0, 0.5, "50%" },
    { 102, "lumbrelChance", "LUMBREL Chance", 0, 0.4, "40%" },
    { 103, "lumbrelLen", "LUMBREL Length", 4, 0.333333, "33%" },
    { 104, "lumbrelDecay", "LUMBREL Decay", 0, 0.85, "85%" },
    { 105, "lumbrelPitch", "LUMBREL Pitch", 0, 0.5, "50%" },
    { 106, "lumbrelErase", "LUMBREL Erase", 0, 1, "100%" },
    { 107, "lumbrelHold", "LUMBREL Hold", 2, 0, "0%" },
    { 108, "lumbrelMix", "LUMBREL Mix", 0, 1, "100%" },
    { 109, "harrickOn", "HARRICK On", 2, 1, "100%" },
    { 110, "harrickX", "HARRICK Tongue", 0, 0.5, "50%" },
    { 111, "harrickY", "HARRICK Jaw", 0, 0.5, "50%" },
    { 112, "harrickThroat", "HARRICK Throat", 0, 0.5, "50%" },
    { 113, "harrickResonance", "HARRICK Resonance", 0, 0.5, "50%" },
    { 114, "harrickGrowl", "HARRICK Growl", 0, 0.2, "20%" },
    { 115, "harrickBreath", "HARRICK Breath", 0, 0.25, "25%" },
    { 116, "harrickChatter", "HARRICK Chatter", 5, 0.25, "25%" },
    { 117, "harrickSpeed", "HARRICK Speed", 0, 0.5, "50%" },
    { 118, "harrickMix", "HARRICK Mix", 0, 1, "100%" },
    { 119, "cabbonOn", "CABBON On", 2, 1, "100%" },
    { 120, "cabbonX", "CABBON X", 0, 0.5, "50%" },
    { 121, "cabbonY", "CABBON Y", 0, 0.5, "50%" },
    { 122, "cabbonFlip", "CABBON Flip", 0, 0.5, "50%" },
    { 123, "cabbonTilt", "CABBON Tilt", 0, 0.5, "50%" },
    { 124, "cabbonDrag", "CABBON Drag", 0, 0.35, "35%" },
    { 125, "cabbonBounce", "CABBON Bounce", 0, 0.6, "60%" },
    { 126, "cabbonKicks", "CABBON Kicked By", 4, 0, "0%" },
    { 127, "cabbonSize", "CABBON Size", 0, 0.5, "50%" },
    { 128, "cabbonMix", "CABBON Mix", 0, 1, "100%" },
    { 129, "tosselfxOn", "TOSSEL EFX On", 2, 1, "100%" },
    { 130, "tosselfxFilterOn", "TOSSEL EFX Filter On", 2, 0, "0%" },
    { 131, "tosselfxFilterX", "TOSSEL EFX Filter X", 0, 0.5, "50%" },
    { 132, "tosselfxFilterY", "TOSSEL EFX Filter Y", 0, 0.2, "20%" },
    { 133, "tosselfxEchoOn", "TOSSEL EFX Echo On", 2, 0, "0%" },
    { 134, "tosselfxEchoX", "TOSSEL EFX Echo X", 0, 0.45, "45%" },
    { 135, "tosselfxEchoY", "TOSSEL EFX Echo Y", 0, 0.35, "35%" },
    { 136, "tosselfxGateOn", "TOSSEL EFX Gate On", 2, 0, "0%" },
    { 137, "tosselfxGateX", "TOSSEL EFX Gate X", 0, 0.3, "30%" },
    { 138, "tosselfxGateY", "TOSSEL EFX Gate Y", 0, 0.7, "70%" },
    { 139, "tosselfxWobbleOn", "TOSSEL EFX Wobble On", 2, 0, "0%" },
    { 140, "tosselfxWobbleX", "TOSSEL EFX Wobble X", 0, 0.4, "40%" },
    { 141, "tosselfxWobbleY", "TOSSEL EFX Wobble Y", 0, 0.5, "50%" },
    { 142, "tosselfxSpaceOn", "TOSSEL EFX Space On", 2, 0, "0%" },
    { 143, "tosselfxSpaceX", "TOSSEL EFX Space X", 0, 0.5, "50%" },
    { 144, "tosselfxSpaceY", "TOSSEL EFX Space Y", 0, 0.3, "30%" },
    { 145, "tosselfxCrushOn", "TOSSEL EFX Crush On", 2, 0, "0%" },
    { 146, "tosselfxCrushX", "TOSSEL EFX Crush X", 0, 0.3, "30%" },
    { 147, "tosselfxCrushY", "TOSSEL EFX Crush Y", 0, 0.5, "50%" },
    { 148, "tosselfxSwirlOn", "TOSSEL EFX Swirl On", 2, 0, "0%" },
    { 149, "tosselfxSwirlX", "TOSSEL EFX Swirl X", 0, 0.3, "30%" },
    { 150, "tosselfxSwirlY", "TOSSEL EFX Swirl Y", 0, 0.5, "50%" },
    { 151, "halvernOn", "HALVERN On", 2, 1, "100%" },
    { 152, "zephrinOn", "ZEPHRIN On", 2, 1, "100%" },
    { 153, "brannowOn", "BRANNOW On", 2, 1, "100%" },
    { 154, "skerrinOn", "SKERRIN On", 2, 1, "100%" },
    { 155, "ombryOn", "OMBRY On", 2, 1, "100%" },
    { 156, "raveloOn", "RAVELO On", 2, 1, "100%" },
};
} // namespace

TEST (HostParameterTable, EveryRowAsHostsSeeIt)
{
    // A row added to the table without a line in the list, or the reverse, stops the test here
    // before any row is compared.
    ASSERT_EQ (std::size (expectedRows), (size_t) HostParameterTable::numRows);
    for (const auto& e : expectedRows)
    {
        SCOPED_TRACE (e.id);
        // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare
        // their addresses.
        EXPECT_STREQ (HostParameterTable::parameterId (e.row), e.id);
        EXPECT_STREQ (HostParameterTable::parameterName (e.row), e.name);
        EXPECT_EQ (HostParameterTable::stepCount (e.row), e.steps);
        // The list is rounded, so 1 / 18 stands as 0.0555556 and is off by about 4e-8. The
        // tolerance covers that and still tells neighbouring steps apart.
        EXPECT_NEAR (HostParameterTable::defaultNormalised (e.row), e.normalisedDefault, 1.0e-6);
        // Looking the id up must lead back to the same row, so two rows sharing an id could not
        // both pass.
        EXPECT_EQ (HostParameterTable::indexOf (e.id), e.row);
        // The text function takes the normalised position, not the stored default: 0.111111 for
        // slot2, not 2.0.
        EXPECT_EQ (parameterValueText (e.row, HostParameterTable::defaultNormalised (e.row)), e.textAtDefault);
    }
}

TEST (HostParameterTable, IndexOfMatchesExactly)
{
    EXPECT_EQ (HostParameterTable::indexOf ("bypass"), -1);
    EXPECT_EQ (HostParameterTable::indexOf (""), -1);
    // A null pointer gets the same -1 as an unknown id, so it has to be tested for before any
    // characters are compared.
    EXPECT_EQ (HostParameterTable::indexOf (nullptr), -1);
    // Case counts: this id and the next each differ from a real one in the case of a single
    // letter.
    EXPECT_EQ (HostParameterTable::indexOf ("RackIn"), -1);
    EXPECT_EQ (HostParameterTable::indexOf ("raveloon"), -1);
    // Row 156 is the last one, so the search has to reach the very end of the table.
    EXPECT_EQ (HostParameterTable::indexOf ("raveloOn"), 156);
}

TEST (HostParameterTable, StoredDefaultsOfSteppedRowsAreStepIndices)
{
    // defaultValue gives the step index where defaultNormalised gives the position, so slot2 is
    // 2.0 here and 2 / 18 there. On a continuous row such as rackIn both are 0.68, apart from
    // float rounding.
    EXPECT_EQ (HostParameterTable::defaultValue (10), 2.0);   // slot2
    EXPECT_EQ (HostParameterTable::defaultValue (95), 2.0);   // foskerCab
    EXPECT_EQ (HostParameterTable::defaultValue (0), 0.68);   // rackIn
}

TEST (HostParameterTable, QuantisingByRowKind)
{
    struct Case
    {
        int row;
        float x;
        double expected;
    };
    // A stepped row takes the nearest of its steps, x times steps - 1, rounded with halves up. Row
    // 32 has four steps, so 0.5 x 3 = 1.5 gives 2 and 1 / 6 x 3 = 0.5 gives 1; cutting the range
    // into four equal parts would give 0 for 1 / 6. Continuous rows are clamped to 0..1. NaN gives
    // 0 on both kinds, while infinity goes to the nearer end.
    const Case cases[] = {
        { 9, 0.0f, 0 },      { 9, 1.0f / 18.0f, 1 }, { 9, 0.99f, 18 }, { 9, 1.2f, 18 }, { 9, -0.1f, 0 },
        { 27, 0.49f, 0 },    { 27, 0.5f, 1 },        { 32, 0.5f, 2 },  { 32, 1.0f / 6.0f, 1 },
        { 28, 1.3f, 1.0 },   { 28, -0.2f, 0.0 },     { 28, 0.25f, 0.25 },
        { 28, NAN, 0.0 },    { 9, NAN, 0.0 },        { 9, INFINITY, 18 }, { 9, -INFINITY, 0 },
    };
    // Exact comparison works because the expected results are whole numbers or 0.25, which float
    // and double both hold exactly.
    for (const auto& c : cases)
        EXPECT_EQ (quantiseParameter (c.row, c.x), c.expected) << "row " << c.row << " x " << c.x;
}

TEST (HostParameterTable, TextsAtTheEndsOfTheRanges)
{
    struct Case
    {
        int row;
        float x;
        const char* text;
    };
    // Row 28 follows 900 + 1700 x, which gives 1665 F at its default of 0.45, 2600 F at 1 and,
    // without a clamp, 2770 F at 1.1. Row 71 is clamped, so 1.5 reads 12.0 dB where the straight
    // line would reach 24. In row 20, 12 / 18 is step 12 and names unit 11, because step 0 is
    // Empty. The top of row 0 agrees with 40 log10(1 / 0.68) = 6.7 dB, and so near zero as 0.0009
    // the text turns to -inf.
    const Case cases[] = {
        { 0, 0.0009f, "-inf dB" },  { 0, 1.0f, "6.7 dB" },     { 1, 1.0f, "5.2 dB" },
        { 61, 0.0f, "-0.0 st" },    { 61, 1.0f, "-12.0 st" },  { 75, 0.0f, "Q 0.30" },
        { 75, 1.0f, "Q 8.00" },     { 81, 1.0f, "12.0:1" },        { 80, 0.0f, "-42.0 dBFS" },
        { 69, 0.0f, "20 Hz" },      { 69, 1.0f, "330 Hz" },    { 73, 1.0f, "8200 Hz" },
        { 82, 0.0f, "1.0 ms" },     { 83, 1.0f, "500 ms" },    { 86, 1.0f, "275 Hz" },
        { 28, 1.0f, "2600 F" },     { 35, 1.0f, "11000 m" },   { 43, 1.0f, "250 Hz" },
        { 9, 1.0f, "RAVELO" },      { 20, 12.0f / 18.0f, "TOSSEL EFX" },
        { 44, 0.0f, "2 bars" },     { 52, 1.0f, "1/2" },       { 60, 1.0f, "Hold only" },
        { 95, 0.0f, "Off" },        { 98, 0.0f, "-18.0 dB" },  { 78, 1.0f, "6.0 dB" },
        // Out of range: choices clamp their step, linear dB rules clamp c, integer formulas do not.
        { 32, 2.0f, "Bronze" },     { 71, 1.5f, "12.0 dB" },   { 71, -1.0f, "-12.0 dB" },
        { 2, 1.1f, "110%" },        { 28, 1.1f, "2770 F" },
        // From row 99 on every row reads as a percentage, switches and choices too.
        { 100, 0.0f, "0%" },        { 100, 1.0f, "100%" },     { 103, 1.0f / 3.0f, "33%" },
        { 151, 1.0f, "100%" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (parameterValueText (c.row, c.x), c.text) << "row " << c.row << " x " << c.x;
    }
}

TEST (HostParameterTable, LookupsOutsideTheTableAreSafe)
{
    // Valid rows run from 0 to 156, so -1 and 157 are the nearest misses on either side, and the
    // other two lie far outside.
    for (int row : { -1, -1000, 157, 100000 })
    {
        // A continuous row also reports 0 steps, so this result alone does not tell a caller that
        // the row is missing.
        EXPECT_EQ (HostParameterTable::stepCount (row), 0);
        EXPECT_EQ (HostParameterTable::defaultValue (row), 0.0);
        EXPECT_EQ (HostParameterTable::defaultNormalised (row), 0.0f);
        // The answer is 0 and not the 0.7 that a continuous row would return, so an unknown row
        // does not pass its input through.
        EXPECT_EQ (quantiseParameter (row, 0.7f), 0.0);
        EXPECT_EQ (parameterValueText (row, 0.7f), "");
        // Ids and names come back as an empty string, never as a null pointer, which EXPECT_STREQ
        // would tell apart. Callers can therefore use the result as a C string without a test of
        // their own.
        EXPECT_STREQ (HostParameterTable::parameterId (row), "");
        EXPECT_STREQ (HostParameterTable::parameterName (row), "");
    }
}

TEST (HostParameterTable, LogMapClampsItsPosition)
{
    // Position 0 gives the lower bound and 1 the upper, so -3 stops at 20 and 7 at 330 instead of
    // running on along the curve.
    EXPECT_DOUBLE_EQ (HostParameterTable::logMap (-3.0, 20, 330), 20.0);
    EXPECT_DOUBLE_EQ (HostParameterTable::logMap (7.0, 20, 330), 330.0);
    // Halfway along a logarithmic scale lies the geometric mean: 100 x (10000 / 100)^0.5 = 1000,
    // where a linear map would give 5050.
    EXPECT_NEAR (HostParameterTable::logMap (0.5, 100, 10000), 1000.0, 1e-9);
}
