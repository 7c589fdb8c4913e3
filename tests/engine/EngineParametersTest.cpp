// How host rows reach units 0 to 11 (conditioning, the tempo rules) and how unit
// messages reach units 12 to 17 (the router's own indices, RAVELO's conditioning),
// including values that are no number and indices out of range.

#include "support/EngineRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using namespace HostParameterTable;
using Id = RackEngine::UnitId;

constexpr double fs = 48000.0;
// Every ordered comparison with NaN is false, so a limit written as two plain comparisons passes
// it on unchanged. Infinity does obey such a limit, so the two values exercise different checks.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Rows of the settings these tests steer.
enum TestRow
{
    // Each number is an index into engineParams and matches the row number that
    // HostParameterTableTest.cpp expects for the same parameter. If a row is inserted or moved in
    // the host table, these numbers have to follow, or the tests steer another parameter while
    // still compiling.
    braskenAlloy = 32,
    tamselBodyRate = 44,
    tamselCrackRate = 46,
    tamselAirRate = 48,
    quiskTime = 52,
    vardleMass = 59,
    vardleTide = 60,
    vardleSmear = 62,
    vardleHold = 63,
    foskerPreOn = 90,
    foskerDrive = 91,
    foskerTone = 92,
    foskerBass = 94,
    foskerCab = 95,
    foskerMic = 96,
    foskerOut = 98,
    lumbrelSlice = 101,
    lumbrelLength = 103,
    lumbrelMix = 108,
    harrickChatter = 116,
    cabbonKicks = 126,
    // Rows 130 to 150 inclusive make 21 rows, so the first lands in pads[0] and the last in
    // pads[20].
    tosselfxFirstPad = 130,
    tosselfxLastPad = 150
};

std::unique_ptr<RackEngine> preparedEngine()
{
    // Each caller owns a fresh engine, already prepared at 48000 Hz, so nothing stored by one case
    // can colour the next.
    auto engine = std::make_unique<RackEngine>();
    engine->prepare (fs);
    return engine;
}

// Every field the unit-message router writes.
std::vector<double> messageState (const RackEngine& e)
{
    // Two snapshots can be compared because the fields go in in one fixed order. A field newly
    // written by the router has to be added here as well, or the tests that expect no change will
    // not notice when it does change.
    std::vector<double> s;
    // The lambda takes its array by reference, so a plain array keeps its length for std::begin
    // and std::end. Integer elements become doubles on insertion.
    auto add = [&s] (const auto& array) { s.insert (s.end(), std::begin (array), std::end (array)); };
    add (e.halvern.target);
    add (e.halvern.sectionOrder);
    add (e.halvernOrder);
    s.push_back (e.halvern.sectionBypassMask);
    s.push_back (e.halvern.onsetRatio);
    add (e.skerrin.target);
    // The stored path and the points inside the unit are recorded separately, because a path
    // message alters drawnPath alone and the copy into drawnPoints waits for the switch at index
    // 1500.
    add (e.drawnPath);
    for (const auto& p : e.skerrin.drawnPoints)
    {
        s.push_back (p.x);
        s.push_back (p.y);
    }
    s.push_back (e.skerrin.mapOn);
    // A transport message is held in these three flags until process() hands it to OMBRY, so the
    // flags are where a stray message would show.
    s.push_back (e.ombryPendingPlaying);
    s.push_back (e.ombryPendingRestart);
    s.push_back (e.ombryTransportPending);
    add (e.ravelo.values);
    return s;
}

bool sameState (const std::vector<double>& x, const std::vector<double>& y)
{
    // Compared as bits: NaN must not sneak in, and NaN != NaN would hide nothing.
    return x.size() == y.size() && std::equal (x.begin(), x.end(), y.begin(), [] (double a, double b) {
               // Comparing bits is stricter than ==, because 0.0 and -0.0 count as different. The
               // size test ahead of it is needed, since this form of std::equal reads as many
               // elements from y as x holds.
               return std::memcmp (&a, &b, sizeof (double)) == 0;
           });
}
} // namespace

TEST (EngineParameters, HostRowsReachTheUnitsConditionedAsTheRoutingSays)
{
    struct Case
    {
        const char* name;
        // The order of the steps matters, since some results depend on history: 2.0 and then 0.0
        // on the cabinet row leaves cabinet at 2 with cabinetOn at 0. An empty list means one
        // applyParameters with the rows untouched.
        std::vector<std::pair<int, double>> steps; // each step: write the row, then applyParameters
        double bpm;
        std::function<double (const RackEngine&)> read;
        double expected;
    };
    // The cabinet number and its on state are two fields, so both are read. A row of 0.49 rounds
    // to 0, which clears cabinetOn and leaves the number at its former 3, while 0.5 rounds to 1
    // and switches on.
    auto cabinet = [] (const RackEngine& e) { return (double) e.fosker.cabinet; };
    auto cabinetOn = [] (const RackEngine& e) { return e.fosker.cabinetOn; };
    // Tide is truncated where the cabinet is rounded, so 1.99 gives 1. The limit has to act before
    // the conversion to an integer, because converting NaN or 1.0e300 to an integer is undefined
    // in C++.
    auto tide = [] (const RackEngine& e) { return (double) e.vardle.tide; };
    auto lumbrelTempo = [] (const RackEngine& e) { return e.lumbrel.bpm; };
    auto tosselTempo = [] (const RackEngine& e) { return e.tosselfx.bpm; };

    const Case cases[] = {
        // FOSKER's cabinet: rounded half away from zero, clamped to 0..3; Off keeps the last one.
        { "cabinet 0 after 2 keeps 2", { { foskerCab, 2.0 }, { foskerCab, 0.0 } }, 120.0, cabinet, 2.0 },
        { "cabinet 0 after 2 is off", { { foskerCab, 2.0 }, { foskerCab, 0.0 } }, 120.0, cabinetOn, 0.0 },
        { "cabinet 0.49 after 3 keeps 3", { { foskerCab, 3.0 }, { foskerCab, 0.49 } }, 120.0, cabinet, 3.0 },
        { "cabinet 0.49 is off", { { foskerCab, 3.0 }, { foskerCab, 0.49 } }, 120.0, cabinetOn, 0.0 },
        { "cabinet 0.5 rounds to 1", { { foskerCab, 0.5 } }, 120.0, cabinet, 1.0 },
        { "cabinet 0.5 is on", { { foskerCab, 0.0 }, { foskerCab, 0.5 } }, 120.0, cabinetOn, 1.0 },
        { "cabinet 2.5 rounds to 3", { { foskerCab, 2.5 } }, 120.0, cabinet, 3.0 },
        { "cabinet 9 clamps to 3", { { foskerCab, 9.0 } }, 120.0, cabinet, 3.0 },
        { "cabinet -4 is off", { { foskerCab, -4.0 } }, 120.0, cabinetOn, 0.0 },
        { "cabinet NaN keeps the last", { { foskerCab, 1.0 }, { foskerCab, notANumber } }, 120.0, cabinet, 1.0 },
        { "cabinet NaN is off", { { foskerCab, notANumber } }, 120.0, cabinetOn, 0.0 },
        { "cabinet huge clamps to 3", { { foskerCab, 1.0e300 } }, 120.0, cabinet, 3.0 },
        // FOSKER's continuous rows.
        { "preamp 0.5 is off", { { foskerPreOn, 0.5 } }, 120.0, [] (const RackEngine& e) { return e.fosker.preOn; }, 0.0 },
        { "preamp 0.51 is on", { { foskerPreOn, 0.51 } }, 120.0, [] (const RackEngine& e) { return e.fosker.preOn; }, 1.0 },
        { "drive clamps to 1", { { foskerDrive, 1.7 } }, 120.0, [] (const RackEngine& e) { return e.fosker.drive; }, 1.0 },
        { "tone 1 is +10 dB", { { foskerTone, 1.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.toneDb; }, 10.0 },
        { "tone 0 is -10 dB", { { foskerTone, 0.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.toneDb; }, -10.0 },
        { "tone 2 clamps to +10 dB", { { foskerTone, 2.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.toneDb; }, 10.0 },
        { "bass 0 is -12 dB", { { foskerBass, 0.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.bassDb; }, -12.0 },
        { "bass 1 is +12 dB", { { foskerBass, 1.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.bassDb; }, 12.0 },
        { "mic clamps to 0", { { foskerMic, -3.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.mic; }, 0.0 },
        { "out 1 is +6 dB", { { foskerOut, 1.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.outDb; }, 6.0 },
        { "out 0 is -18 dB", { { foskerOut, 0.0 } }, 120.0, [] (const RackEngine& e) { return e.fosker.outDb; }, -18.0 },
        // VARDLE: tide truncated toward zero and clamped to 0..3.
        { "tide 3.7 is 3", { { vardleTide, 3.7 } }, 120.0, tide, 3.0 },
        { "tide 1.99 is 1", { { vardleTide, 1.99 } }, 120.0, tide, 1.0 },
        { "tide -1 is 0", { { vardleTide, -1.0 } }, 120.0, tide, 0.0 },
        { "tide 9 is 3", { { vardleTide, 9.0 } }, 120.0, tide, 3.0 },
        { "tide NaN is 0", { { vardleTide, notANumber } }, 120.0, tide, 0.0 },
        { "tide huge is 3", { { vardleTide, 1.0e300 } }, 120.0, tide, 3.0 },
        { "tide hugely negative is 0", { { vardleTide, -1.0e300 } }, 120.0, tide, 0.0 },
        { "mass passes", { { vardleMass, 0.3 } }, 120.0, [] (const RackEngine& e) { return e.vardle.mass; }, 0.3 },
        { "smear is 0.9 x the row", { { vardleSmear, 0.5 } }, 120.0, [] (const RackEngine& e) { return e.vardle.smear; }, 0.45 },
        { "hold 0.5 is off", { { vardleHold, 0.5 } }, 120.0, [] (const RackEngine& e) { return (double) e.vardle.hold; }, 0.0 },
        { "hold 0.51 is on", { { vardleHold, 0.51 } }, 120.0, [] (const RackEngine& e) { return (double) e.vardle.hold; }, 1.0 },
        // LUMBREL: its rows in order, the mix as targets, tempo above 1 BPM or 120.
        { "slice passes", { { lumbrelSlice, 0.2 } }, 120.0, [] (const RackEngine& e) { return e.lumbrel.slice; }, 0.2 },
        { "length passes", { { lumbrelLength, 3.0 } }, 120.0, [] (const RackEngine& e) { return e.lumbrel.length; }, 3.0 },
        { "wet target is the mix", { { lumbrelMix, 0.3 } }, 120.0, [] (const RackEngine& e) { return e.lumbrel.wetTarget; },
          0.3 },
        { "dry target is 1 - mix", { { lumbrelMix, 0.3 } }, 120.0, [] (const RackEngine& e) { return e.lumbrel.dryTarget; },
          0.7 },
        { "first wet gain jumps", { { lumbrelMix, 0.3 } }, 120.0, [] (const RackEngine& e) { return e.lumbrel.wet; }, 0.3 },
        { "LUMBREL at 1.0 BPM", {}, 1.0, lumbrelTempo, 120.0 },
        { "LUMBREL at 1.01 BPM", {}, 1.01, lumbrelTempo, 1.01 },
        { "LUMBREL at 0 BPM", {}, 0.0, lumbrelTempo, 120.0 },
        { "LUMBREL at 150 BPM", {}, 150.0, lumbrelTempo, 150.0 },
        // TOSSEL EFX: the 21 pad rows, tempo 20..999 or 120.
        { "first pad", { { tosselfxFirstPad, 1.0 } }, 120.0, [] (const RackEngine& e) { return e.tosselfx.pads[0]; }, 1.0 },
        { "last pad", { { tosselfxLastPad, 0.77 } }, 120.0, [] (const RackEngine& e) { return e.tosselfx.pads[20]; }, 0.77 },
        { "pads marked changed", {}, 120.0, [] (const RackEngine& e) { return (double) e.tosselfx.padsChanged; }, 1.0 },
        { "TOSSEL EFX at 1000 BPM", {}, 1000.0, tosselTempo, 120.0 },
        { "TOSSEL EFX at 999 BPM", {}, 999.0, tosselTempo, 999.0 },
        { "TOSSEL EFX at 20 BPM", {}, 20.0, tosselTempo, 20.0 },
        { "TOSSEL EFX at 19.99 BPM", {}, 19.99, tosselTempo, 120.0 },
        { "TOSSEL EFX at NaN BPM", {}, notANumber, tosselTempo, 120.0 },
    };

    for (const auto& c : cases)
    {
        auto engine = preparedEngine();
        // Without this call the loop below would not run for such a case, and the tempo cases
        // would read what prepare left behind.
        if (c.steps.empty())
            engine->applyParameters (c.bpm);
        for (const auto& [row, value] : c.steps)
        {
            engine->engineParams[row] = value;
            // Calling applyParameters directly skips the tempo limit in process(), which is how
            // 1000 BPM and NaN arrive here unaltered. Applying after each write lets the unit take
            // in the earlier value before the later one.
            engine->applyParameters (c.bpm);
        }
        // The tolerance absorbs rounding in derived values, such as 1 - 0.3 for the dry target or
        // 0.9 x 0.5 for the smear.
        EXPECT_NEAR (c.read (*engine), c.expected, 1.0e-12) << c.name;
    }
}

TEST (EngineParameters, TempoRulesMeetTheEnginesOwnLimitOf1To999)
{
    // process() limits the tempo before applyParameters sees it, so 1000 BPM reaches
    // TOSSEL EFX as 999, inside its own range, while a direct 1000 falls back to 120.
    struct Case
    {
        double bpm, lumbrel, tossel;
    };
    // Finite tempos above the limit become 999, but infinity ends at 120 like NaN, zero and
    // negative tempos. The values 1.01 and 19 tell the two units apart: LUMBREL takes them as they
    // are, TOSSEL EFX falls back to 120 below 20.
    const Case cases[] = {
        { 1000.0, 999.0, 999.0 }, { 5000.0, 999.0, 999.0 }, { 1.0, 120.0, 120.0 },  { 1.01, 1.01, 120.0 },
        { 0.0, 120.0, 120.0 },    { -80.0, 120.0, 120.0 },  { notANumber, 120.0, 120.0 }, { infinity, 120.0, 120.0 },
        { 19.0, 19.0, 120.0 },    { 20.0, 20.0, 20.0 },     { 140.0, 140.0, 140.0 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig (fs);
        std::vector<float> silence (16, 0.0f), out (16);
        // One short block is enough, because both units keep the tempo they were handed. The two
        // output channels can share a buffer here since the samples are not looked at.
        rig.engine->process (silence.data(), silence.data(), out.data(), out.data(), 16, 0.0, c.bpm);
        EXPECT_EQ (rig.engine->lumbrel.bpm, c.lumbrel) << "tempo " << c.bpm;
        EXPECT_EQ (rig.engine->tosselfx.bpm, c.tossel) << "tempo " << c.bpm;
    }
}

TEST (EngineParameters, SlotRowsOutside1To18AreEmptySlots)
{
    struct Case
    {
        double value;
        int unit; // -1: empty
    };
    // A slot value is truncated and lowered by one to give the unit: 1.9 becomes 1 and unit 0,
    // 18.99 becomes 18 and unit 17, and 0.99 becomes 0, an empty slot. 4294967297 is 2^32 + 1,
    // which would wrap to 1 and bring in unit 0 if it were cut to 32 bits before the range check.
    const Case cases[] = {
        { 1.0, 0 },          { 1.9, 0 },         { 18.0, 17 },        { 18.99, 17 },     { 0.0, -1 },
        { 0.99, -1 },        { 19.0, -1 },       { -0.5, -1 },        { -3.0, -1 },      { notANumber, -1 },
        { infinity, -1 },    { -infinity, -1 },  { 1.0e300, -1 },     { -1.0e300, -1 },  { 4294967297.0, -1 },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine();
        // Clearing the slots first makes the chain length depend on the one slot written next; a
        // unit left in another slot would add to it.
        for (int k = 0; k < numSlots; ++k)
            engine->engineParams[firstSlot + k] = 0.0;
        // The slots ahead of this one are empty, so finding the unit at chain[0] also shows that
        // buildChain closes up gaps.
        engine->engineParams[firstSlot + 4] = c.value;
        int32_t chain[numUnits];
        const int length = engine->buildChain (chain);
        if (c.unit < 0)
        {
            EXPECT_EQ (length, 0) << "slot value " << c.value;
        }
        else
        {
            // ASSERT rather than EXPECT, because with an empty chain the next line would read
            // chain[0] uninitialised.
            ASSERT_EQ (length, 1) << "slot value " << c.value;
            EXPECT_EQ (chain[0], c.unit) << "slot value " << c.value;
        }
    }
}

TEST (EngineParameters, ChoiceRowsThatAreNoNumberOrHugeKeepTheRackFinite)
{
    // These rows pick from short lists, four to six steps in the host table, so a value may end up
    // as an integer or an array index, where NaN or 1.0e300 must not arrive unchecked.
    const int choiceRows[] = { braskenAlloy, tamselBodyRate, tamselCrackRate, tamselAirRate, quiskTime, vardleTide,
                               foskerCab, lumbrelLength, harrickChatter, cabbonKicks };
    const auto noiseL = signals::noise (4096, 0.5f, 11u);
    const auto noiseR = signals::noise (4096, 0.5f, 12u);

    // 3.0e9 is finite but lies above 2147483647, the largest 32-bit signed integer, so it catches
    // a direct conversion to int that a mere test for finite values would let pass.
    for (double value : { notANumber, infinity, -infinity, 1.0e300, -1.0e300, 3.0e9 })
    {
        SCOPED_TRACE (testing::Message() << "choice value " << value);
        // A new rig for each value matters because a NaN that enters a feedback path stays there
        // and would spoil the checks for the values after it.
        EngineRig rig (fs);
        // The units that own a row in choiceRows all have to be in the chain, or a bad choice in
        // one of them could not show in the rendered output.
        rig.setChain ({ Id::braskenId, Id::dovrelId, Id::tamselId, Id::quiskId, Id::vardleId, Id::foskerId,
                        Id::lumbrelId, Id::harrickId, Id::cabbonId });
        for (int row : choiceRows)
            rig.param (row) = value;

        std::vector<float> outL, outR;
        rig.render (noiseL, noiseR, outL, outR);
        EXPECT_TRUE (signals::allFinite (outL.data(), (int) outL.size()));
        EXPECT_TRUE (signals::allFinite (outR.data(), (int) outR.size()));
        EXPECT_GE (rig.engine->vardle.tide, 0);
        EXPECT_LE (rig.engine->vardle.tide, 3);
        // The lower bound is 1 although the row is clamped to 0..3, because 0 switches the cabinet
        // off and leaves the stored number alone.
        EXPECT_GE (rig.engine->fosker.cabinet, 1);
        EXPECT_LE (rig.engine->fosker.cabinet, 3);
    }
}

TEST (EngineParameters, RaveloValuesAreRoundedOrClampedByIndex)
{
    struct Case
    {
        int index;
        double value, stored;
    };
    // Stepped indices round halves up and then clamp to 0..n, so index 32 turns -0.6 into -1 and
    // then into 0. The others are clamped to 0..1 without rounding, as 0.42 at index 3 shows. The
    // cases at 15 and 16, 32 and 33, and 48 and 49 stand on both sides of a change from one kind
    // to the other.
    const Case cases[] = {
        { 16, 0.6, 1.0 },  { 20, 2.4, 2.0 },  { 40, 1.7, 1.0 },   // the worked cases
        { 4, 3.6, 3.0 },   { 4, 2.5, 3.0 },   { 4, 2.49, 2.0 },   // round, n = 3
        { 6, 7.0, 5.0 },   { 6, -2.0, 0.0 },  { 7, 3.5, 4.0 },    // n = 5, n = 4
        { 8, 0.49, 0.0 },  { 8, 0.5, 1.0 },   { 16, 3.0, 1.0 },   // n = 1
        { 0, -0.3, 0.0 },  { 3, 0.42, 0.42 }, { 5, 1.2, 1.0 },    // clamp
        { 9, 0.5, 0.5 },   { 15, 2.0, 1.0 },
        { 17, 1.5, 2.0 },  { 32, 0.7, 1.0 },  { 32, -0.6, 0.0 },  // round, n = 2
        { 33, 0.25, 0.25 }, { 48, -1.0, 0.0 },                     // clamp
        { 49, 0.5, 1.0 },  { 56, 0.4, 0.0 },  { 56, 9.0, 1.0 },   // round, n = 1
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine();
        engine->handleUnitMessage (Id::raveloId, c.index, c.value);
        // The index goes straight into values, so entries here must stay within 0 to 56. Indices
        // outside belong in the test for messages that change nothing.
        EXPECT_EQ (engine->ravelo.values[c.index], c.stored) << "index " << c.index << " value " << c.value;
    }
}

TEST (EngineParameters, SkerrinPathIsStoredAndSwitchedIntoTheMapStrictlyAboveOneHalf)
{
    auto engine = preparedEngine();
    // Point p has its x at 1000 + 2p and its y at 1001 + 2p. Point 63 therefore uses 1126 and
    // 1127, and the 64 points fill drawnPath[0] to drawnPath[127].
    engine->handleUnitMessage (Id::skerrinId, 1000, 0.1);  // x of point 0
    engine->handleUnitMessage (Id::skerrinId, 1001, 0.2);  // y of point 0
    engine->handleUnitMessage (Id::skerrinId, 1126, 0.8);  // x of point 63
    engine->handleUnitMessage (Id::skerrinId, 1127, 0.9);  // y of point 63
    EXPECT_EQ (engine->drawnPath[0], 0.1);
    EXPECT_EQ (engine->drawnPath[127], 0.9);
    EXPECT_FALSE (engine->skerrin.mapOn);
    EXPECT_EQ (engine->skerrin.drawnPoints[0].x, 0.0); // nothing copied before the switch

    // The stored path survives a new rate and a reset.
    engine->prepare (96000.0);
    engine->reset();

    // Switching on copies the stored path into drawnPoints. No path message has been sent since
    // prepare and reset, so the points can be right only if drawnPath outlasted both.
    engine->handleUnitMessage (Id::skerrinId, 1500, 1.0);
    EXPECT_TRUE (engine->skerrin.mapOn);
    EXPECT_EQ (engine->skerrin.drawnPoints[0].x, 0.1);
    EXPECT_EQ (engine->skerrin.drawnPoints[0].y, 0.2);
    EXPECT_EQ (engine->skerrin.drawnPoints[63].x, 0.8);
    EXPECT_EQ (engine->skerrin.drawnPoints[63].y, 0.9);

    // 0.5 switches the map off and keeps its points; a later path edit waits for the switch.
    engine->handleUnitMessage (Id::skerrinId, 1000, 0.7);
    engine->handleUnitMessage (Id::skerrinId, 1500, 0.5);
    EXPECT_FALSE (engine->skerrin.mapOn);
    EXPECT_EQ (engine->skerrin.drawnPoints[0].x, 0.1);
    engine->handleUnitMessage (Id::skerrinId, 1500, 0.5000001);
    EXPECT_TRUE (engine->skerrin.mapOn);
    EXPECT_EQ (engine->skerrin.drawnPoints[0].x, 0.7);

    // Indices beside the path are the unit's own parameters.
    engine->handleUnitMessage (Id::skerrinId, 3, 0.33);
    EXPECT_EQ (engine->skerrin.target[3], 0.33);
    const auto before = messageState (*engine);
    // Index 1128 would be drawnPath[128], the first element past its 128 values, so an upper bound
    // wrong by one would write outside the array.
    engine->handleUnitMessage (Id::skerrinId, 1128, 0.5); // one past the path: the unit ignores it
    engine->handleUnitMessage (Id::skerrinId, 999, 0.5);
    EXPECT_TRUE (sameState (messageState (*engine), before));
}

TEST (EngineParameters, HalvernOrderMaskAndOnsetRatioBelongToTheRouter)
{
    auto engine = preparedEngine();
    for (auto& entry : engine->halvern.sectionOrder)
        entry = 9; // whatever the unit holds, the whole stored order is copied in

    // The entry is the index minus 1010, so 1012 sets entry 2 of six. Starting from 1 to 6 this
    // gives 1, 2, 4, 4, 5, 6: a repeated section is stored as sent, and no other entry moves to
    // make room.
    engine->handleUnitMessage (Id::halvernId, 1012, 4.0);
    const int32_t afterFirst[] = { 1, 2, 4, 4, 5, 6 };
    EXPECT_TRUE (std::equal (std::begin (afterFirst), std::end (afterFirst), std::begin (engine->halvernOrder)));
    EXPECT_TRUE (std::equal (std::begin (afterFirst), std::end (afterFirst), std::begin (engine->halvern.sectionOrder)));

    // Messages build on the stored order: 2.7 becomes 2 in entry 5, the next message puts 3 in
    // entry 0, and the earlier 4 in entry 2 remains.
    engine->handleUnitMessage (Id::halvernId, 1015, 2.7); // truncated
    engine->handleUnitMessage (Id::halvernId, 1010, 3.0);
    const int32_t afterThree[] = { 3, 2, 4, 4, 5, 2 };
    EXPECT_TRUE (std::equal (std::begin (afterThree), std::end (afterThree), std::begin (engine->halvern.sectionOrder)));

    // The order survives a new rate and a reset; the processor replays the rest.
    engine->prepare (44100.0);
    engine->reset();
    // The router's own copy is the one checked, since it is what the next order message builds on.
    EXPECT_TRUE (std::equal (std::begin (afterThree), std::end (afterThree), std::begin (engine->halvernOrder)));

    engine->handleUnitMessage (Id::halvernId, 1000, 5.9);
    EXPECT_EQ (engine->halvern.sectionBypassMask, 5);

    // Index 1001 arrives in decibels and is held as an amplitude ratio: 6 dB gives about 1.995,
    // and -20 dB gives 10^(-20 / 20) = 0.1.
    engine->handleUnitMessage (Id::halvernId, 1001, 6.0);
    EXPECT_NEAR (engine->halvern.onsetRatio, signals::fromDb (6.0), 1.0e-12);
    engine->handleUnitMessage (Id::halvernId, 1001, -20.0);
    EXPECT_NEAR (engine->halvern.onsetRatio, 0.1, 1.0e-12);

    engine->handleUnitMessage (Id::halvernId, 5, 0.3);
    EXPECT_EQ (engine->halvern.target[5], 0.3);
    const auto before = messageState (*engine);
    engine->handleUnitMessage (Id::halvernId, 1016, 1.0); // past the order: the unit ignores it
    engine->handleUnitMessage (Id::halvernId, 1009, 1.0);
    EXPECT_TRUE (sameState (messageState (*engine), before));
}

TEST (EngineParameters, HalvernOrderMaskAndThresholdKeepTheirMeaning)
{
    // The mask is truncated and held to 0..127, an order entry to 1..6, and the threshold to
    // -60..60 dB, which is 0.001 to 1000 as a ratio. That last limit has to act on the decibels
    // before the power is taken, since 7000 dB would be 10^350, more than a double can hold.
    const struct
    {
        int index;
        double sent;
        double held; // the mask, the order entry (1012, entry 2) or the onset ratio
    } cases[] = {
        { 1000, -3.5, 0 },          { 1000, 127.9, 127 },     { 1000, 1.0e9, 127 },  { 1000, -1.0e9, 0 },
        { 1012, 0.0, 1 },           { 1012, -7.0, 1 },        { 1012, 6.9, 6 },      { 1012, 1.0e9, 6 },
        { 1001, 1.0e6, 1000.0 },    { 1001, -1.0e6, 0.001 },  { 1001, 7000.0, 1000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.index) + " = " + std::to_string (c.sent));
        auto engine = preparedEngine();
        engine->handleUnitMessage (Id::halvernId, c.index, c.sent);
        if (c.index == 1000)
            EXPECT_EQ (engine->halvern.sectionBypassMask, c.held);
        else if (c.index == 1012)
        {
            EXPECT_EQ (engine->halvernOrder[2], c.held);
            EXPECT_EQ (engine->halvern.sectionOrder[2], c.held);
        }
        else
        {
            EXPECT_TRUE (std::isfinite (engine->halvern.onsetRatio));
            // The tolerance scales with the expected ratio, because a fixed one would be too
            // strict at 1000 or too loose at 0.001.
            EXPECT_NEAR (engine->halvern.onsetRatio, c.held, 1.0e-9 * c.held);
        }
    }
}

TEST (EngineParameters, OmbryTransportMessageWaitsForTheNextBlock)
{
    struct Case
    {
        // One number carries two flags: above 0.5 means play, above 1.5 means play from the start.
        // Both limits are strict, so 0.5 still means stop and 1.5 plays without a restart.
        double value;
        bool playing, restart;
    };
    for (const auto& c : { Case { 0.0, false, false }, Case { 0.5, false, false }, Case { 0.51, true, false },
                           Case { 1.0, true, false }, Case { 1.5, true, false }, Case { 1.51, true, true },
                           Case { 2.0, true, true } })
    {
        auto engine = preparedEngine();
        // Cleared by hand so that a true below can come from the message alone.
        engine->ombryTransportPending = false;
        engine->handleUnitMessage (Id::ombryId, 1000, c.value);
        EXPECT_TRUE (engine->ombryTransportPending) << "value " << c.value;
        EXPECT_EQ (engine->ombryPendingPlaying, c.playing) << "value " << c.value;
        EXPECT_EQ (engine->ombryPendingRestart, c.restart) << "value " << c.value;
    }

    // The hand-off: a restart before a position from the host, then the host position.
    EngineRig rig (fs);
    rig.setChain ({ Id::ombryId });
    RackEngine& e = *rig.engine;
    std::vector<float> in (64, 0.0f), out (64);
    // This block uses up any hand-off still pending, so the message below is the one the next
    // block acts on.
    e.process (in.data(), in.data(), out.data(), out.data(), 64, 0.0, 120.0);
    // These two marks make a missed hand-off visible, as the next block must replace 777 by the
    // restart position and 77 by its tempo.
    e.ombry.transportPosition = 777.0;
    e.ombry.transportBpm = 77.0;
    e.handleUnitMessage (Id::ombryId, 1000, 2.0);
    EXPECT_FALSE (e.ombry.transportPlaying); // nothing reaches OMBRY between blocks

    // While it plays OMBRY counts the slice on from the position it was handed.
    e.process (in.data(), in.data(), out.data(), out.data(), 64, -1.0, 120.0); // no host position
    EXPECT_TRUE (e.ombry.transportPlaying);
    EXPECT_EQ (e.ombry.transportPosition, 0.0 + 64.0);
    EXPECT_EQ (e.ombry.transportBpm, 120.0);
    // The block has to spend both flags, or the restart would strike again in the next one.
    EXPECT_FALSE (e.ombryTransportPending);
    EXPECT_FALSE (e.ombryPendingRestart);

    e.process (in.data(), in.data(), out.data(), out.data(), 64, 2.0, 120.0);
    // The host position counts beats: 2 beats at 120 BPM last 2 x 60 / 120 = 1 second, or 48000
    // samples, and the block itself adds 64, giving 48064.
    EXPECT_DOUBLE_EQ (e.ombry.transportPosition, 2.0 * 60.0 / 120.0 * fs + 64.0);
    EXPECT_TRUE (e.ombry.transportPlaying);

    // A tempo change alone is handed over too; a stop waits for the next block.
    e.process (in.data(), in.data(), out.data(), out.data(), 64, 2.0, 90.0);
    EXPECT_EQ (e.ombry.transportBpm, 90.0);
    e.handleUnitMessage (Id::ombryId, 1000, 0.0);
    e.process (in.data(), in.data(), out.data(), out.data(), 64, 2.0, 90.0);
    EXPECT_FALSE (e.ombry.transportPlaying);
}

TEST (EngineParameters, MessagesThatAreNoNumberOrOutOfRangeChangeNothing)
{
    struct Case
    {
        int unit, index;
        double value;
    };
    // Infinite values are dropped, not clamped. Infinity would otherwise pass the test above 0.5
    // at SKERRIN's 1500 and above 1.5 at OMBRY's 1000, turning on the map or the playback. Large
    // finite values are treated differently: HALVERN's mask clamps 1.0e9 to 127.
    const Case cases[] = {
        { Id::halvernId, 1000, notANumber },  { Id::halvernId, 1001, infinity },    { Id::halvernId, 1012, -infinity },
        { Id::halvernId, 5, notANumber },     { Id::halvernId, -1, 0.5 },           { Id::halvernId, -1010, 0.5 },
        { Id::skerrinId, 1000, notANumber },  { Id::skerrinId, 1500, infinity },    { Id::skerrinId, -1, 0.5 },
        { Id::skerrinId, 3, -infinity },      { Id::ombryId, 1000, notANumber },    { Id::ombryId, 1000, infinity },
        { Id::ombryId, -1, 1.0 },             { Id::raveloId, 16, notANumber },     { Id::raveloId, 0, infinity },
        { Id::raveloId, -1, 0.5 },            { Id::raveloId, 57, 0.5 },            { Id::raveloId, 1000, 0.5 },
        { Id::zephrinId, -5, 0.5 },           { Id::brannowId, 2, notANumber },
        // Units 0 to 11 take host rows only; no unit beyond 17 exists.
        { Id::braskenId, 0, 1.0 },            { Id::tosselfxId, 3, 1.0 },           { 18, 0, 1.0 },
        { -1, 0, 1.0 },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine();
        // A handler that wiped the state back to its defaults would go unnoticed on an untouched
        // engine.
        engine->handleUnitMessage (Id::raveloId, 16, 1.0); // some state to keep
        engine->handleUnitMessage (Id::skerrinId, 1000, 0.25);
        const auto before = messageState (*engine);
        // The host rows are copied too, because messageState does not cover them and a message
        // addressed to units 0 to 11 must not end up there.
        double paramsBefore[numRows];
        std::copy (std::begin (engine->engineParams), std::end (engine->engineParams), paramsBefore);

        engine->handleUnitMessage (c.unit, c.index, c.value);
        EXPECT_TRUE (sameState (messageState (*engine), before))
            << "unit " << c.unit << " index " << c.index << " value " << c.value;
        EXPECT_TRUE (std::equal (std::begin (paramsBefore), std::end (paramsBefore), std::begin (engine->engineParams)));
    }
}
