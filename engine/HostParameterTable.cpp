/*
 * Turns host parameter values into engine values and display text, driven by one constant table. A
 * row's step count decides how its value is treated: with 0 steps the value stays a fraction from
 * 0 to 1, otherwise stepIndex rounds it to a whole step. The engine conversion and the text
 * conversion share that rounding, so a row with named steps shows the step the engine gets. The
 * table never changes after it is set up, and a row number outside it gets a neutral result
 * instead of a read past the end.
 */
#include "HostParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace HostParameterTable
{
namespace
{
// How a row's value reads as text.
enum class TextRule
{
    // The two gain rules differ only in the value that reads as 0 dB: 0.68 for the input, 0.74 for
    // the output.
    gainIn,
    gainOut,
    slot,
    onOff,
    heat,
    alloy,
    depth,
    sun,
    rate,
    echoTime,
    tide,
    redshift,
    highPass,
    plusMinus12Db,
    midFrequency,
    midQ,
    eqOutput,
    threshold,
    ratio,
    attack,
    release,
    knee,
    makeup,
    detectorHighPass,
    cabinet,
    ampOutput,
    percent
};

// The table fills these fields by position, so a changed field order has to be followed in every
// row.
struct RowInfo
{
    const char* id;
    const char* name;
    // For a rule that picks from a text array this must not exceed the array's length, because the
    // index runs up to steps - 1.
    int steps;
    // Already in engine form: 2 for foskerCab is the third of its four texts, "1x12", while 0.45
    // for braskenHeat is a fraction of the range.
    double defaultValue;
    TextRule text;
};

// Defaults of the log-mapped rows sit on round values: ln(v / lo) / ln(hi / lo).
double logDefault (double v, double lo, double hi) { return std::log (v / lo) / std::log (hi / lo); }

using T = TextRule;

// A row's position is its number. Inserting or moving a row shifts the ones after it, while the
// Row enum and onRowOfUnit in the header hold fixed numbers that would then point at the wrong
// rows. The array length is numRows, so with too few rows the rest would be zero-filled, and
// indexOf would hand their null IDs to strcmp.
const RowInfo rows[numRows] = {
    { "rackIn", "Rack Input", 0, 0.68, T::gainIn },
    { "rackOut", "Rack Output", 0, 0.74, T::gainOut },
    { "rackMix", "Rack Mix", 0, 1.0, T::percent },
    { "macro1", "Macro 1", 0, 0.5, T::percent },
    { "macro2", "Macro 2", 0, 0.5, T::percent },
    { "macro3", "Macro 3", 0, 0.5, T::percent },
    { "macro4", "Macro 4", 0, 0.5, T::percent },
    { "macro5", "Macro 5", 0, 0.5, T::percent },
    { "macro6", "Macro 6", 0, 0.5, T::percent },
    { "slot1", "Chain Slot 1", 19, 1, T::slot },
    { "slot2", "Chain Slot 2", 19, 2, T::slot },
    { "slot3", "Chain Slot 3", 19, 3, T::slot },
    { "slot4", "Chain Slot 4", 19, 4, T::slot },
    { "slot5", "Chain Slot 5", 19, 5, T::slot },
    { "slot6", "Chain Slot 6", 19, 0, T::slot },
    { "slot7", "Chain Slot 7", 19, 0, T::slot },
    { "slot8", "Chain Slot 8", 19, 0, T::slot },
    { "slot9", "Chain Slot 9", 19, 0, T::slot },
    { "slot10", "Chain Slot 10", 19, 0, T::slot },
    { "slot11", "Chain Slot 11", 19, 0, T::slot },
    { "slot12", "Chain Slot 12", 19, 0, T::slot },
    { "slot13", "Chain Slot 13", 19, 0, T::slot },
    { "slot14", "Chain Slot 14", 19, 0, T::slot },
    { "slot15", "Chain Slot 15", 19, 0, T::slot },
    { "slot16", "Chain Slot 16", 19, 0, T::slot },
    { "slot17", "Chain Slot 17", 19, 0, T::slot },
    { "slot18", "Chain Slot 18", 19, 0, T::slot },
    { "braskenOn", "BRASKEN On", 2, 1, T::onOff },
    { "braskenHeat", "BRASKEN Heat", 0, 0.45, T::heat },
    { "braskenHammer", "BRASKEN Hammer", 0, 0.65, T::percent },
    { "braskenTemper", "BRASKEN Temper", 0, 0.5, T::percent },
    { "braskenQuench", "BRASKEN Quench", 0, 0.5, T::percent },
    { "braskenAlloy", "BRASKEN Alloy", 4, 0, T::alloy },
    { "braskenMix", "BRASKEN Mix", 0, 1.0, T::percent },
    { "dovrelOn", "DOVREL On", 2, 1, T::onOff },
    { "dovrelDepth", "DOVREL Depth", 0, 0.3, T::depth },
    { "dovrelPressure", "DOVREL Pressure", 0, 0.4, T::percent },
    { "dovrelSonar", "DOVREL Sonar", 0, 0.35, T::percent },
    { "dovrelCurrent", "DOVREL Current", 0, 0.3, T::percent },
    { "dovrelHull", "DOVREL Hull", 0, 0.25, T::percent },
    { "dovrelMix", "DOVREL Mix", 0, 1.0, T::percent },
    { "tamselOn", "TAMSEL On", 2, 1, T::onOff },
    { "tamselTilt", "TAMSEL Tilt", 0, 0.45, T::percent },
    { "tamselSun", "TAMSEL Sun", 0, 0.4, T::sun },
    { "tamselBodyR", "TAMSEL Body Rate", 5, 1, T::rate },
    { "tamselBodyW", "TAMSEL Body Radius", 0, 0.5, T::percent },
    { "tamselCrackR", "TAMSEL Crack Rate", 5, 2, T::rate },
    { "tamselCrackW", "TAMSEL Crack Radius", 0, 0.65, T::percent },
    { "tamselAirR", "TAMSEL Air Rate", 5, 3, T::rate },
    { "tamselAirW", "TAMSEL Air Radius", 0, 0.85, T::percent },
    { "tamselMix", "TAMSEL Mix", 0, 1.0, T::percent },
    { "quiskOn", "QUISK On", 2, 1, T::onOff },
    { "quiskTime", "QUISK Time", 6, 2, T::echoTime },
    { "quiskRings", "QUISK Rings", 0, 0.5, T::percent },
    { "quiskDiffuse", "QUISK Diffuse", 0, 0.35, T::percent },
    { "quiskBleed", "QUISK Bleed", 0, 0.45, T::percent },
    { "quiskBrush", "QUISK Brush", 0, 0.6, T::percent },
    { "quiskWash", "QUISK Wash", 0, 0.4, T::percent },
    { "vardleOn", "VARDLE On", 2, 1, T::onOff },
    { "vardleMass", "VARDLE Mass", 0, 0.55, T::percent },
    { "vardleTide", "VARDLE Tide", 4, 0, T::tide },
    { "vardleRedshift", "VARDLE Redshift", 0, 0.0, T::redshift },
    { "vardleSmear", "VARDLE Smear", 0, 0.25, T::percent },
    { "vardleHold", "VARDLE Hold", 2, 0, T::onOff },
    { "dovrelKick", "DOVREL Kick Ping", 0, 1.0, T::percent },
    { "dovrelSnare", "DOVREL Snare Ping", 0, 1.0, T::percent },
    { "dovrelHats", "DOVREL Hats Ping", 0, 1.0, T::percent },
    { "selwickOn", "SELWICK On", 2, 1, T::onOff },
    { "selwickHpOn", "SELWICK High-pass On", 2, 0, T::onOff },
    { "selwickHp", "SELWICK High-pass", 0, logDefault (35, 20, 330), T::highPass },
    { "selwickLowOn", "SELWICK Low Shelf On", 2, 1, T::onOff },
    { "selwickLow", "SELWICK Low Shelf", 0, 0.5, T::plusMinus12Db },
    { "selwickMidOn", "SELWICK Mid On", 2, 1, T::onOff },
    { "selwickMidHz", "SELWICK Mid Frequency", 0, logDefault (740, 100, 8200), T::midFrequency },
    { "selwickMid", "SELWICK Mid Gain", 0, 0.5, T::plusMinus12Db },
    { "selwickMidQ", "SELWICK Mid Q", 0, logDefault (1.1, 0.3, 8), T::midQ },
    { "selwickHighOn", "SELWICK High Shelf On", 2, 1, T::onOff },
    { "selwickHigh", "SELWICK High Shelf", 0, 0.5, T::plusMinus12Db },
    { "selwickOut", "SELWICK Output", 0, 2.0 / 3.0, T::eqOutput },
    { "nettickOn", "NETTICK On", 2, 1, T::onOff },
    { "nettickThresh", "NETTICK Threshold", 0, 12.0 / 19.0, T::threshold },
    { "nettickRatio", "NETTICK Ratio", 0, 1.0 / 11.0, T::ratio },
    { "nettickAttack", "NETTICK Attack", 0, logDefault (24, 1, 70), T::attack },
    { "nettickRelease", "NETTICK Release", 0, logDefault (130, 20, 500), T::release },
    { "nettickKnee", "NETTICK Knee", 0, 2.0 / 9.0, T::knee },
    { "nettickMakeup", "NETTICK Makeup", 0, 0.375, T::makeup },
    { "nettickSc", "NETTICK Detector High-pass", 0, logDefault (80, 20, 275), T::detectorHighPass },
    { "nettickBlend", "NETTICK Blend", 0, 1.0, T::percent },
    { "nettickScOn", "NETTICK Detector High-pass On", 2, 1, T::onOff },
    { "foskerOn", "FOSKER On", 2, 1, T::onOff },
    { "foskerPreOn", "FOSKER Preamp On", 2, 1, T::onOff },
    { "foskerDrive", "FOSKER Drive", 0, 0.36, T::percent },
    { "foskerTone", "FOSKER Tone", 0, 0.55, T::percent },
    { "foskerBias", "FOSKER Bias", 0, 0.18, T::percent },
    { "foskerBass", "FOSKER Bass", 0, 0.5, T::plusMinus12Db },
    { "foskerCab", "FOSKER Cabinet", 4, 2, T::cabinet },
    { "foskerMic", "FOSKER Mic to Edge", 0, 0.35, T::percent },
    { "foskerDist", "FOSKER Distance", 0, 0.25, T::percent },
    { "foskerOut", "FOSKER Output", 0, 0.625, T::ampOutput },
    { "foskerBlend", "FOSKER Blend", 0, 1.0, T::percent },
    { "lumbrelOn", "LUMBREL On", 2, 1, T::percent },
    { "lumbrelSlice", "LUMBREL Slice", 0, 0.5, T::percent },
    { "lumbrelChance", "LUMBREL Chance", 0, 0.4, T::percent },
    { "lumbrelLen", "LUMBREL Length", 4, 1, T::percent },
    { "lumbrelDecay", "LUMBREL Decay", 0, 0.85, T::percent },
    { "lumbrelPitch", "LUMBREL Pitch", 0, 0.5, T::percent },
    { "lumbrelErase", "LUMBREL Erase", 0, 1.0, T::percent },
    { "lumbrelHold", "LUMBREL Hold", 2, 0, T::percent },
    { "lumbrelMix", "LUMBREL Mix", 0, 1.0, T::percent },
    { "harrickOn", "HARRICK On", 2, 1, T::percent },
    { "harrickX", "HARRICK Tongue", 0, 0.5, T::percent },
    { "harrickY", "HARRICK Jaw", 0, 0.5, T::percent },
    { "harrickThroat", "HARRICK Throat", 0, 0.5, T::percent },
    { "harrickResonance", "HARRICK Resonance", 0, 0.5, T::percent },
    { "harrickGrowl", "HARRICK Growl", 0, 0.2, T::percent },
    { "harrickBreath", "HARRICK Breath", 0, 0.25, T::percent },
    { "harrickChatter", "HARRICK Chatter", 5, 1, T::percent },
    { "harrickSpeed", "HARRICK Speed", 0, 0.5, T::percent },
    { "harrickMix", "HARRICK Mix", 0, 1.0, T::percent },
    { "cabbonOn", "CABBON On", 2, 1, T::percent },
    { "cabbonX", "CABBON X", 0, 0.5, T::percent },
    { "cabbonY", "CABBON Y", 0, 0.5, T::percent },
    { "cabbonFlip", "CABBON Flip", 0, 0.5, T::percent },
    { "cabbonTilt", "CABBON Tilt", 0, 0.5, T::percent },
    { "cabbonDrag", "CABBON Drag", 0, 0.35, T::percent },
    { "cabbonBounce", "CABBON Bounce", 0, 0.6, T::percent },
    { "cabbonKicks", "CABBON Kicked By", 4, 0, T::percent },
    { "cabbonSize", "CABBON Size", 0, 0.5, T::percent },
    { "cabbonMix", "CABBON Mix", 0, 1.0, T::percent },
    { "tosselfxOn", "TOSSEL EFX On", 2, 1, T::percent },
    { "tosselfxFilterOn", "TOSSEL EFX Filter On", 2, 0, T::percent },
    { "tosselfxFilterX", "TOSSEL EFX Filter X", 0, 0.5, T::percent },
    { "tosselfxFilterY", "TOSSEL EFX Filter Y", 0, 0.2, T::percent },
    { "tosselfxEchoOn", "TOSSEL EFX Echo On", 2, 0, T::percent },
    { "tosselfxEchoX", "TOSSEL EFX Echo X", 0, 0.45, T::percent },
    { "tosselfxEchoY", "TOSSEL EFX Echo Y", 0, 0.35, T::percent },
    { "tosselfxGateOn", "TOSSEL EFX Gate On", 2, 0, T::percent },
    { "tosselfxGateX", "TOSSEL EFX Gate X", 0, 0.3, T::percent },
    { "tosselfxGateY", "TOSSEL EFX Gate Y", 0, 0.7, T::percent },
    { "tosselfxWobbleOn", "TOSSEL EFX Wobble On", 2, 0, T::percent },
    { "tosselfxWobbleX", "TOSSEL EFX Wobble X", 0, 0.4, T::percent },
    { "tosselfxWobbleY", "TOSSEL EFX Wobble Y", 0, 0.5, T::percent },
    { "tosselfxSpaceOn", "TOSSEL EFX Space On", 2, 0, T::percent },
    { "tosselfxSpaceX", "TOSSEL EFX Space X", 0, 0.5, T::percent },
    { "tosselfxSpaceY", "TOSSEL EFX Space Y", 0, 0.3, T::percent },
    { "tosselfxCrushOn", "TOSSEL EFX Crush On", 2, 0, T::percent },
    { "tosselfxCrushX", "TOSSEL EFX Crush X", 0, 0.3, T::percent },
    { "tosselfxCrushY", "TOSSEL EFX Crush Y", 0, 0.5, T::percent },
    { "tosselfxSwirlOn", "TOSSEL EFX Swirl On", 2, 0, T::percent },
    { "tosselfxSwirlX", "TOSSEL EFX Swirl X", 0, 0.3, T::percent },
    { "tosselfxSwirlY", "TOSSEL EFX Swirl Y", 0, 0.5, T::percent },
    { "halvernOn", "HALVERN On", 2, 1, T::percent },
    { "zephrinOn", "ZEPHRIN On", 2, 1, T::percent },
    { "brannowOn", "BRANNOW On", 2, 1, T::percent },
    { "skerrinOn", "SKERRIN On", 2, 1, T::percent },
    { "ombryOn", "OMBRY On", 2, 1, T::percent },
    { "raveloOn", "RAVELO On", 2, 1, T::percent },
};

// The accessors below test the number here first, so the -1 that indexOf returns for an unknown ID
// can be passed on to them without reading outside the table.
bool isRow (int row) noexcept { return row >= 0 && row < numRows; }

// These arrays are indexed by the step with no further bounds check. Each needs as many texts as
// its rows have steps: rateTexts has 5 for the 5-step TAMSEL rates, echoTimeTexts has 6 for
// quiskTime.
const char* const onOffTexts[] = { "Off", "On" };
const char* const alloyTexts[] = { "Iron", "Copper", "Steel", "Bronze" };
const char* const rateTexts[] = { "2 bars", "1 bar", "1/2", "1/4", "1/8" };
const char* const echoTimeTexts[] = { "1/16", "1/8", "1/8 dotted", "1/4", "1/4 dotted", "1/2" };
const char* const tideTexts[] = { "Last beat", "Last half bar", "Every two bars", "Hold only" };
const char* const cabinetTexts[] = { "Off", "1x8", "1x12", "2x12" };

// Fixed-point text with the given number of decimals (a negative zero keeps its sign).
std::string fixed (double value, int decimals, const char* suffix)
{
    // snprintf ends the text within the 64 bytes; a longer result would be cut, not overrun.
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f%s", decimals, value, suffix);
    return text;
}

// A whole number; values beyond any sensible reading are held at +-1e9 so the
// conversion stays defined.
std::string whole (double value, const char* prefix, const char* suffix)
{
    // The finite test comes before the clamp, so an infinity reads as 0 and not as the limit. The
    // limit also fits a 32-bit long, the width lround returns on Windows.
    const double held = std::isfinite (value) ? std::clamp (value, -1.0e9, 1.0e9) : 0.0;
    char text[64];
    std::snprintf (text, sizeof (text), "%s%ld%s", prefix, std::lround (held), suffix);
    return text;
}

// Like whole, but the value is rounded in float, so a formula computed in float is not widened
// first. Halves go away from zero: 12.5 reads 13.
std::string wholeFloat (float value, const char* suffix)
{
    const float held = std::isfinite (value) ? std::clamp (value, -1.0e9f, 1.0e9f) : 0.0f;
    char text[64];
    std::snprintf (text, sizeof (text), "%ld%s", std::lroundf (held), suffix);
    return text;
}

// The engine squares value / unity to get its gain, so the level in dB is 40 log10 of the ratio
// instead of 20. With unity 0.68, x = 0.68 reads "0.0 dB" and x = 1 reads "6.7 dB".
std::string gainText (float x, double unity)
{
    // Keeps zero and negative values away from the logarithm. At the limit itself the input gain
    // would already read about -113 dB.
    if (x < 0.001f)
        return "-inf dB";
    return fixed (40.0 * std::log10 (x / unity), 1, " dB");
}

// Spreads the steps evenly over 0..1 and takes the nearest, giving 0 .. steps - 1. With 19 steps,
// 0.5 gives 18 * 0.5 = 9; with 2 steps, 0.5 rounds up to 1, which is On.
int stepIndex (int steps, float x) noexcept
{
    // Continuous rows come through here too, since the text function asks for an index before it
    // knows the rule.
    if (steps < 2)
        return 0;
    // NaN is tested first because clamp would pass it on, and rounding it gives no defined index.
    const float held = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
    return (int) std::lroundf ((float) (steps - 1) * held);
}
} // namespace

// The order is the unit id: slot value n stands for entry n - 1, and onRowOfUnit uses the same
// order. It stands outside the unnamed namespace because the header declares it extern.
const char* const unitNames[numUnits] = { "BRASKEN", "DOVREL",  "TAMSEL",     "QUISK",   "VARDLE",  "SELWICK",
                                          "NETTICK", "FOSKER",  "LUMBREL",    "HARRICK", "CABBON",  "TOSSEL EFX",
                                          "HALVERN", "ZEPHRIN", "BRANNOW",    "SKERRIN", "OMBRY",   "RAVELO" };

// Scans from the first row and returns the first match, so a duplicate ID further down would never
// be found.
int indexOf (const char* id) noexcept
{
    if (id == nullptr)
        return -1;
    for (int row = 0; row < numRows; ++row)
        if (std::strcmp (rows[row].id, id) == 0)
            return row;
    return -1;
}

// An unknown row gives an empty string and not a null pointer, so callers can use the result as
// text directly.
const char* parameterId (int row) noexcept { return isRow (row) ? rows[row].id : ""; }
const char* parameterName (int row) noexcept { return isRow (row) ? rows[row].name : ""; }
int stepCount (int row) noexcept { return isRow (row) ? rows[row].steps : 0; }
// RackEngine::prepare copies this straight into its parameter array. That works because stepped
// defaults are stored as indices: foskerCab gives 2, not 2/3.
double defaultValue (int row) noexcept { return isRow (row) ? rows[row].defaultValue : 0.0; }

float defaultNormalised (int row) noexcept
{
    if (! isRow (row))
        return 0.0f;
    const auto& info = rows[row];
    // stepIndex undoes this division: foskerCab's 2 / 3 becomes 0.667, and 3 * 0.667 rounds back
    // to 2. Testing for more than one step also avoids dividing by zero.
    return info.steps > 1 ? (float) (info.defaultValue / (info.steps - 1)) : (float) info.defaultValue;
}

// A number that is not a row has step count 0 and so gives 1, like a continuous row.
double largestEngineValue (int row) noexcept
{
    const int steps = stepCount (row);
    return steps > 1 ? steps - 1.0 : 1.0;
}

// Equal moves of x multiply the result by equal factors, so the middle is the geometric mean: from
// 20 to 500, x = 0.5 gives 100. Both lo and hi must be above zero for their logarithms to exist.
double logMap (double x, double lo, double hi) noexcept
{
    // A NaN fails the comparison and lands on lo, together with zero and negative values.
    const double t = x > 0.0 ? std::min (x, 1.0) : 0.0;
    const double lnLo = std::log (lo);
    return std::exp (lnLo + (std::log (hi) - lnLo) * t);
}
} // namespace HostParameterTable

// For a slot row x = 0.5 gives 9, which the engine's unitInSlot reads as unit id 8, LUMBREL.
double quantiseParameter (int row, float x) noexcept
{
    using namespace HostParameterTable;
    if (row < 0 || row >= numRows)
        return 0.0;
    // Needed ahead of the clamp at the end, which would let a NaN through to the engine.
    if (std::isnan (x))
        x = 0.0f; // a value that is no number reads as the bottom of the range
    const int steps = stepCount (row);
    if (steps > 1)
        return (double) stepIndex (steps, x);
    return (double) std::clamp (x, 0.0f, 1.0f);
}

// The index, the clamped value and the raw value are prepared once, and the row's rule picks the
// one it needs.
std::string parameterValueText (int row, float x)
{
    using namespace HostParameterTable;
    if (row < 0 || row >= numRows)
        return {};
    if (std::isnan (x))
        x = 0.0f;

    const auto& info = rows[row];
    // Stays within 0 .. steps - 1 for any x, which is what lets the cases below index their arrays
    // directly.
    const int i = stepIndex (info.steps, x);
    // The dB and ratio formulas use this clamped copy and stop at their end values; logMap clamps
    // x for itself.
    const double c = std::clamp ((double) x, 0.0, 1.0);

    // There is no default case, so a compiler can warn when a new rule is added without a text.
    switch (info.text)
    {
        case TextRule::gainIn: return gainText (x, 0.68);
        case TextRule::gainOut: return gainText (x, 0.74);
        // Step 0 is the empty slot, so names start at step 1 and step 18 reaches the last entry,
        // unitNames[17].
        case TextRule::slot: return i == 0 ? "Empty" : unitNames[i - 1];
        case TextRule::onOff: return onOffTexts[i];
        case TextRule::heat: return wholeFloat (900.0f + 1700.0f * x, " F");
        case TextRule::alloy: return alloyTexts[i];
        // Squaring gives the shallow end more travel: x = 0.3 reads 990 m and x = 0.5 reads 2750
        // m.
        case TextRule::depth: return wholeFloat (11000.0f * x * x, " m");
        case TextRule::sun: return wholeFloat (60.0f + 190.0f * x, " Hz");
        case TextRule::rate: return rateTexts[i];
        case TextRule::echoTime: return echoTimeTexts[i];
        case TextRule::tide: return tideTexts[i];
        case TextRule::redshift: return fixed (-12.0 * (double) x, 1, " st");
        // The limits must match those given to logDefault in the table, or the default stops
        // reading as its round value: selwickHp stores about 0.2 and reads back as 35 Hz.
        case TextRule::highPass: return whole (logMap (x, 20, 330), "", " Hz");
        case TextRule::plusMinus12Db: return fixed (24.0 * c - 12.0, 1, " dB");
        case TextRule::midFrequency: return whole (logMap (x, 100, 8200), "", " Hz");
        case TextRule::midQ: return "Q " + fixed (logMap (x, 0.3, 8), 2, "");
        case TextRule::eqOutput: return fixed (18.0 * c - 12.0, 1, " dB");
        // Runs from -42 to -4; the default 12/19 gives 24 - 42 = -18.
        case TextRule::threshold: return fixed (38.0 * c - 42.0, 1, " dBFS");
        // Runs from 1:1 to 12:1; the default 1/11 reads "2.0:1".
        case TextRule::ratio: return fixed (11.0 * c + 1.0, 1, ":1");
        case TextRule::attack: return fixed (logMap (x, 1, 70), 1, " ms");
        case TextRule::release: return whole (logMap (x, 20, 500), "", " ms");
        case TextRule::knee: return fixed (18.0 * c, 1, " dB");
        case TextRule::makeup: return fixed (16.0 * c - 6.0, 1, " dB");
        case TextRule::detectorHighPass: return whole (logMap (x, 20, 275), "", " Hz");
        case TextRule::cabinet: return cabinetTexts[i];
        case TextRule::ampOutput: return fixed (24.0 * c - 18.0, 1, " dB");
        case TextRule::percent: break;
    }
    return wholeFloat (100.0f * x, "%");
}
