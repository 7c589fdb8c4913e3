/*
 * Turns two streams of settings into unit state: host parameter rows, pushed as a block into units
 * 0 to 11, and single indexed messages for units 12 to 17. The block push rereads engineParams on
 * each call, so it keeps no history beyond the few unit fields it deliberately leaves alone.
 * Messages change one value at a time, and some are gathered in engine fields first (section
 * order, drawn path, transport) before a unit sees them. The helpers bring values of doubtful type
 * or range into a form that is defined to convert and store.
 */
#include "RackEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// Rows of the units' settings (the On rows only decide chain membership).
enum SettingRow
{
    // Each value is the first row of a block, and later rows are reached by offset, so a row
    // inserted in the table shifts every block after it. DOVREL has two blocks: 35 to 40 and 64 to
    // 66.
    braskenHeat = 28,
    dovrelDepth = 35,
    tamselTilt = 42,
    quiskTime = 52,
    vardleMass = 59,
    dovrelKick = 64,
    selwickHpOn = 68,
    nettickThresh = 80,
    foskerPreOn = 90,
    lumbrelSlice = 101,
    harrickX = 110,
    cabbonX = 120,
    tosselfxFirstPad = 130
};

// These indices are caught before setParameter and mean something only together with the unit:
// 1000 is the mask for HALVERN, the first path value for SKERRIN and the transport for OMBRY.
constexpr int halvernMaskIndex = 1000;
constexpr int halvernOnsetIndex = 1001;
constexpr int halvernFirstOrderIndex = 1010;
constexpr int skerrinFirstPathIndex = 1000;
constexpr int skerrinMapSwitchIndex = 1500;
constexpr int ombryTransportIndex = 1000;
constexpr double largestIndex = 1.0e6;

// HALVERN's engine-level values, each kept in its meaning: a bit per section (seven
// sections), section codes 1..6, and an onset threshold whose ratio stays finite.
constexpr int halvernLargestMask = 127;
constexpr int halvernFirstSection = 1, halvernLastSection = 6;
// At the limits the ratio is 10^(60/20) = 1000 or 0.001.
constexpr double halvernThresholdLimitDb = 60.0;

// Truncation toward zero, for a value that may be anything: the double is held in a
// range where the conversion is defined (values that matter are far inside it).
int truncated (double v) noexcept
{
    // NaN would pass through std::clamp unchanged, and converting it to int is undefined.
    if (std::isnan (v))
        return 0;
    // 2.9 gives 2, -2.9 gives -2, and 5e9 gives 1000000.
    return (int) std::clamp (v, -largestIndex, largestIndex);
}

// NaN becomes the lower limit, not the middle or the previous value.
double clamped (double v, double lo, double hi) noexcept { return std::isnan (v) ? lo : std::clamp (v, lo, hi); }

// Round half away from zero of a value already held in range.
int roundedHalfAway (double v) noexcept { return (int) std::lround (v); }

// RAVELO's stored form of one message value: steps rounded to 0..n, the rest 0..1.
double raveloCondition (int index, double v) noexcept
{
    // Halves go up before the limit applies: with n = 3, 1.5 gives 2 and 7 gives 3. NaN is not
    // handled here; handleUnitMessage has already dropped it.
    auto roundTo = [v] (int n) { return std::clamp (std::floor (v + 0.5), 0.0, (double) n); };
    if (index == 4) return roundTo (3);
    if (index == 6) return roundTo (5);
    if (index == 7) return roundTo (4);
    if (index == 8 || index == 16) return roundTo (1);
    if (index >= 17 && index <= 32) return roundTo (2);
    if (index >= 49) return roundTo (1);
    // Indices 33 to 48 also end up here, between the two stepped ranges.
    return std::clamp (v, 0.0, 1.0);
}
} // namespace

void RackEngine::applyParameters (double bpm) noexcept
{
    const double* p = engineParams;

    brasken.setParameters (p[braskenHeat], p[braskenHeat + 1], p[braskenHeat + 2], p[braskenHeat + 3],
                           truncated (p[braskenHeat + 4]), p[braskenHeat + 5]);

    dovrel.setParameters (p[dovrelDepth], p[dovrelDepth + 1], p[dovrelDepth + 2], p[dovrelDepth + 3], p[dovrelDepth + 4],
                          p[dovrelDepth + 5], bpm, p[dovrelKick], p[dovrelKick + 1], p[dovrelKick + 2]);

    tamsel.setParameters (p[tamselTilt], p[tamselTilt + 1], truncated (p[tamselTilt + 2]), p[tamselTilt + 3],
                          truncated (p[tamselTilt + 4]), p[tamselTilt + 5], truncated (p[tamselTilt + 6]), p[tamselTilt + 7],
                          p[tamselTilt + 8]);

    quisk.setParameters (truncated (p[quiskTime]), p[quiskTime + 1], p[quiskTime + 2], p[quiskTime + 3], p[quiskTime + 4],
                         p[quiskTime + 5], bpm);

    vardle.mass = p[vardleMass];
    // Truncated first, then limited, so 2.9 selects 2 and 7 selects 3.
    vardle.tide = std::clamp (truncated (p[vardleMass + 1]), 0, 3);
    vardle.redshift = p[vardleMass + 2];
    vardle.smear = 0.9 * p[vardleMass + 3];
    vardle.hold = p[vardleMass + 4] > 0.5;

    selwick.setParameters (p[selwickHpOn], p[selwickHpOn + 1], p[selwickHpOn + 2], p[selwickHpOn + 3], p[selwickHpOn + 4],
                           p[selwickHpOn + 5], p[selwickHpOn + 6], p[selwickHpOn + 7], p[selwickHpOn + 8],
                           p[selwickHpOn + 9], p[selwickHpOn + 10]);

    nettick.setParameters (p[nettickThresh], p[nettickThresh + 1], p[nettickThresh + 2], p[nettickThresh + 3],
                           p[nettickThresh + 4], p[nettickThresh + 5], p[nettickThresh + 6], p[nettickThresh + 7],
                           p[nettickThresh + 8]);

    const double* f = p + foskerPreOn;
    fosker.preOn = f[0] > 0.5 ? 1 : 0;
    fosker.drive = clamped (f[1], 0.0, 1.0);
    // Maps 0..1 to -10..+10 dB: 0.75 gives (75 - 50) * 0.2 = 5.
    fosker.toneDb = (clamped (f[2], 0.0, 1.0) * 100.0 - 50.0) * 0.2;
    fosker.bias = clamped (f[3], 0.0, 1.0);
    fosker.bassDb = clamped (f[4], 0.0, 1.0) * 24.0 - 12.0;
    // Rounds to the nearest choice, so 1.5 selects cabinet 2; NaN becomes 0, which is off.
    const int cabinetChoice = roundedHalfAway (clamped (f[5], 0.0, 3.0));
    fosker.cabinetOn = cabinetChoice != 0 ? 1 : 0;
    if (cabinetChoice != 0)
        fosker.cabinet = cabinetChoice; // choosing "Off" keeps the last cabinet
    fosker.mic = clamped (f[6], 0.0, 1.0);
    fosker.distance = clamped (f[7], 0.0, 1.0);
    // Maps 0..1 to -18..+6 dB, with 0 dB at 0.75.
    fosker.outDb = clamped (f[8], 0.0, 1.0) * 24.0 - 18.0;
    fosker.blend = clamped (f[9], 0.0, 1.0);

    const double* l = p + lumbrelSlice;
    lumbrel.slice = l[0];
    lumbrel.chance = l[1];
    lumbrel.length = l[2];
    lumbrel.decay = l[3];
    lumbrel.pitch = l[4];
    lumbrel.erase = l[5];
    lumbrel.hold = l[6];
    lumbrel.mix = l[7];
    // NaN fails the comparison too and so gets 120.
    lumbrel.bpm = bpm > 1.0 ? bpm : 120.0;
    lumbrel.wetTarget = l[7];
    lumbrel.dryTarget = 1.0 - l[7];
    // The first pass sets the current gains straight to their targets; while mixReady stays set,
    // later passes move only the targets.
    if (! lumbrel.mixReady)
    {
        lumbrel.wet = lumbrel.wetTarget;
        lumbrel.dry = lumbrel.dryTarget;
        lumbrel.mixReady = true;
    }

    harrick.setParameters (p + harrickX, bpm);
    cabbon.setParameters (p + cabbonX);

    // The pad rows must stay contiguous and in the order of the pads array, since they are copied
    // as one run.
    std::copy (p + tosselfxFirstPad, p + tosselfxFirstPad + TosselFxUnit::numPadValues, tosselfx.pads);
    tosselfx.padsChanged = true;
    // A tempo out of range is replaced, not limited: 10 becomes 120, not 20.
    tosselfx.bpm = (bpm >= 20.0 && bpm <= 999.0) ? bpm : 120.0;
    // Until the unit is ready, the pads are only stored and flagged as changed.
    if (tosselfx.ready)
        tosselfx.mapPads();
}

// A rejected message leaves the earlier setting in place. The finite check also protects the
// clamps below, which would let NaN through.
void RackEngine::handleUnitMessage (int unit, int index, double value) noexcept
{
    // Page values can carry anything: no number, no negative index reaches a unit.
    if (! std::isfinite (value) || index < 0)
        return;

    switch (unit)
    {
        case halvernId:
            if (index == halvernMaskIndex)
                halvern.sectionBypassMask = std::clamp (truncated (value), 0, halvernLargestMask);
            else if (index == halvernOnsetIndex)
                halvern.onsetRatio = std::pow (10.0, std::clamp (value, -halvernThresholdLimitDb, halvernThresholdLimitDb) / 20.0);
            else if (index >= halvernFirstOrderIndex && index < halvernFirstOrderIndex + numHalvernSections)
            {
                // Index 1012 with value 9 stores 6 in position 2. A reordering arrives one
                // position per message, so a section may appear twice until the last one lands.
                halvernOrder[index - halvernFirstOrderIndex] = std::clamp (truncated (value), halvernFirstSection, halvernLastSection);
                std::copy (std::begin (halvernOrder), std::end (halvernOrder), std::begin (halvern.sectionOrder));
            }
            else
                halvern.setParameter (index, value);
            break;

        case zephrinId: zephrin.setParameter (index, value); break;
        case brannowId: brannow.setParameter (index, value); break;

        case skerrinId:
            if (index >= skerrinFirstPathIndex && index < skerrinFirstPathIndex + drawnPathLength)
                drawnPath[index - skerrinFirstPathIndex] = value;
            else if (index == skerrinMapSwitchIndex)
            {
                // Path values reach the unit only here, so they must be sent before the switch,
                // and a later edit needs the switch sent again. Index 1005 is drawnPath[5], the y
                // of point 2.
                if (value > 0.5)
                {
                    for (int k = 0; k < SkerrinUnit::numPathPoints; ++k)
                        skerrin.drawnPoints[k] = { drawnPath[2 * k], drawnPath[2 * k + 1] };
                    skerrin.mapOn = true;
                }
                else
                    skerrin.mapOn = false;
            }
            else
                skerrin.setParameter (index, value);
            break;

        case ombryId:
            if (index == ombryTransportIndex)
            {
                // The transport is only noted here: 0 stops, 1 plays, 2 plays with a restart. A
                // second message before the hand-over replaces the first.
                ombryTransportPending = true;
                ombryPendingPlaying = value > 0.5;
                ombryPendingRestart = value > 1.5;
            }
            else
                ombry.setParameter (index, (float) std::clamp (value, (double) -FLT_MAX, (double) FLT_MAX));
            break;

        case raveloId:
            // Indices past the end of the array are ignored.
            if (index < RaveloUnit::numValues)
                ravelo.values[index] = raveloCondition (index, value);
            break;

        default: break; // units 0 to 11 take host parameters only
    }
}
