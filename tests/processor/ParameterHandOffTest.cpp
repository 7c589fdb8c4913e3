/*
 * Values travel between the page, the host's parameters and the engine, and these tests follow
 * each direction. A page change goes to the host through setParameterFromUi, while a host change
 * raises a flag that pollParameterChange hands to the page once. Values and unit messages meant
 * for the engine wait until a block is processed, so most engine checks run a silent block first;
 * prepareToPlay also writes the host values and replays stored unit settings. Comparisons are
 * mostly exact, which is why host values are written as floats widened to double.
 */
#include "ProcessorFixture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
const int heatRow = HostParameterTable::indexOf ("braskenHeat");
// Unit messages are addressed by unit and index. Index 19 of unit 16 is a one-shot trigger, and
// index 1000 of unit 12 sets halvern's sectionBypassMask.
constexpr int ombryUnit = 16, abductIndex = 19;
constexpr int raveloUnit = 17;
constexpr int halvernUnit = 12, halvernMaskIndex = 1000;

// Processes one block so that waiting page values, host moves and unit messages are handed to the
// engine. The audio is discarded; callers look at engine state only.
void runSilentBlock (KolmRackProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    runBlock (p, buffer);
}

bool poll (KolmRackProcessor& p, int row, float& value) { return p.pollParameterChange (row, value); }

// Takes down whatever flags are up, so that later polls report only what happens afterwards.
void pollEveryRow (KolmRackProcessor& p)
{
    float ignored = 0.0f;
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        poll (p, row, ignored);
}

EngineParamSet pageValues (std::initializer_list<std::pair<int, double>> rows)
{
    EngineParamSet set;
    for (const auto& [row, value] : rows)
    {
        set.value[row] = value;
        // A value counts only with its flag: rows not listed here are left unmarked, so they don't
        // overwrite what the engine holds.
        set.set[row] = true;
    }
    return set;
}
} // namespace

TEST (ParameterHandOff, PageChangeReachesTheHostOnceAndIsNotEchoedBack)
{
    auto p = std::make_unique<KolmRackProcessor>();
    HostWatcher host;
    p->addListener (&host);

    p->setParameterFromUi (heatRow, 0.25f);
    // One change inside one begin/end gesture pair; hosts use the pair to know when a control is
    // being touched.
    EXPECT_EQ (host.parameterChanges, 1);
    EXPECT_EQ (host.gesturesBegun, 1);
    EXPECT_EQ (host.gesturesEnded, 1);
    EXPECT_EQ (p->getParameters()[heatRow]->getValue(), 0.25f);
    float value = -1.0f;
    EXPECT_FALSE (poll (*p, heatRow, value)) << "the page's own value came back as a host change";

    // Real automation afterwards does reach the page.
    setHostRow (*p, heatRow, 0.7f);
    ASSERT_TRUE (poll (*p, heatRow, value));
    EXPECT_EQ (value, 0.7f);
    p->removeListener (&host);
}

TEST (ParameterHandOff, EchoToleranceWorksBothWays)
{
    auto p = std::make_unique<KolmRackProcessor>();
    float value = 0.0f;
    setHostRow (*p, heatRow, 0.25004f);
    // Taking this change leaves no flag up, so the polls further down answer only for the later
    // host moves.
    ASSERT_TRUE (poll (*p, heatRow, value));

    // Within 1e-4 of the parameter: nothing goes to the host ...
    HostWatcher host;
    p->addListener (&host);
    p->setParameterFromUi (heatRow, 0.25f);
    // 0.25 is 4e-5 from the parameter's 0.25004, so the host hears nothing and the parameter is
    // not rewritten.
    EXPECT_EQ (host.parameterChanges, 0);
    EXPECT_EQ (host.gesturesBegun, 0);
    EXPECT_EQ (p->getParameters()[heatRow]->getValue(), 0.25004f);
    p->removeListener (&host);

    // ... but the page's value is the one host echoes are measured against now:
    // 0.24992 is 8e-5 from 0.25 and 1.2e-4 from 0.25004.
    setHostRow (*p, heatRow, 0.24992f);
    EXPECT_FALSE (poll (*p, heatRow, value));
    // 2e-4 from 0.25, which is beyond the tolerance, so this one is a real change for the page.
    setHostRow (*p, heatRow, 0.2498f);
    ASSERT_TRUE (poll (*p, heatRow, value));
    EXPECT_EQ (value, 0.2498f);
}

TEST (ParameterHandOff, UnpolledChangeKeepsTheNewestValue)
{
    auto p = std::make_unique<KolmRackProcessor>();
    // The page starts from the default, so a comparison with this value alone would wrongly
    // conclude that there is nothing to send.
    const float pageKnows = HostParameterTable::defaultNormalised (heatRow);
    setHostRow (*p, heatRow, 0.9f);
    setHostRow (*p, heatRow, 0.6f);
    // Back to what the page shows while the flag is up: still a change to send,
    // otherwise the page would keep showing 0.6.
    setHostRow (*p, heatRow, pageKnows);

    float value = -1.0f;
    // Three host moves collapse into one poll, which reads the value current at that moment; the
    // next poll finds the flag gone.
    ASSERT_TRUE (poll (*p, heatRow, value));
    EXPECT_EQ (value, pageKnows);
    EXPECT_FALSE (poll (*p, heatRow, value));
}

TEST (ParameterHandOff, RowsOutsideTheTableAreIgnored)
{
    auto p = std::make_unique<KolmRackProcessor>();
    HostWatcher host;
    p->addListener (&host);
    for (int row : { -1, HostParameterTable::numRows, 100000 })
        p->setParameterFromUi (row, 0.5f);
    EXPECT_EQ (host.parameterChanges, 0);
    // Bypass is a host parameter without a row, so writes to rows outside the table must leave it
    // at 0.
    EXPECT_EQ (p->getBypassParameter()->getValue(), 0.0f);
    p->removeListener (&host);

    // "bypass" and unknown IDs are no rows: nothing is flagged for the page.
    p->parameterChanged ("bypass", 1.0f);
    p->parameterChanged ("noSuchRow", 0.3f);
    float value = 0.0f;
    // Runs one past each end of the table, so the poll's own handling of bad rows is covered too.
    for (int row = -1; row <= HostParameterTable::numRows; ++row)
        ASSERT_FALSE (poll (*p, row, value)) << row;
}

TEST (ParameterHandOff, RefreshSendsEveryRowOnce)
{
    auto p = std::make_unique<KolmRackProcessor>();
    // Two rows are moved off their defaults, so the comparison below would notice a refresh that
    // sent defaults instead of current values.
    setHostRow (*p, heatRow, 0.33f);
    setHostRow (*p, HostParameterTable::rackOut, 0.1f);
    pollEveryRow (*p);

    p->refreshParameterCaches();
    float value = -1.0f;
    for (int row = 0; row < HostParameterTable::numRows; ++row)
    {
        // Rows that never moved are sent too: the refresh flags the whole table, and each poll
        // takes its row's flag down.
        ASSERT_TRUE (poll (*p, row, value)) << row;
        ASSERT_EQ (value, p->getParameters()[row]->getValue()) << row;
    }
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        ASSERT_FALSE (poll (*p, row, value)) << row;
}

TEST (ParameterHandOff, UnitMessagesReachTheEngineAndAreReplayedExceptTheAbductTrigger)
{
    auto p = std::make_unique<KolmRackProcessor>();
    p->prepareToPlay (48000.0, 512);
    auto& engine = p->getEngineForTesting();

    // Counts calls that queue something, not messages: the list of four below adds 1.
    const int counterBefore = p->engineChangeCounter.load();
    p->queueUnitMessages ({});
    EXPECT_EQ (p->engineChangeCounter.load(), counterBefore) << "an empty list does nothing";

    p->queueUnitMessages ({ { raveloUnit, 0, 0.3 }, { ombryUnit, abductIndex, 1.0 }, { halvernUnit, halvernMaskIndex, 5.0 },
                            { raveloUnit, 0, 0.4 } });
    EXPECT_EQ (p->engineChangeCounter.load(), counterBefore + 1);
    EXPECT_EQ (engine.ravelo.values[0], ravelo::constructedSettings[0]) << "only the audio thread hands messages to the engine";
    runSilentBlock (*p);
    EXPECT_EQ (engine.ravelo.values[0], 0.4) << "queue order: the later message wins";
    // The mask message carries a double, 5.0, and arrives as the integer 5.
    EXPECT_EQ (engine.halvern.sectionBypassMask, 5);

    EXPECT_TRUE (p->isUnitValueStoredForTesting (raveloUnit, 0));
    EXPECT_TRUE (p->isUnitValueStoredForTesting (halvernUnit, halvernMaskIndex));
    EXPECT_FALSE (p->isUnitValueStoredForTesting (ombryUnit, abductIndex)) << "a one-shot must not be replayed";

    // A second prepare finds the engine changed behind its back and replays the map.
    engine.ravelo.values[0] = 0.0;
    engine.halvern.sectionBypassMask = 0;
    p->prepareToPlay (44100.0, 256);
    EXPECT_EQ (engine.ravelo.values[0], 0.4);
    EXPECT_EQ (engine.halvern.sectionBypassMask, 5);

    // The export's private rack gets the two stored settings and not the trigger.
    auto exportRack = std::make_unique<RackEngine>();
    exportRack->prepare (48000.0);
    // Settings are stored per address, so the two messages for ravelo's index 0 count once, with
    // the later 0.4. With halvern's mask that makes 2.
    EXPECT_EQ (p->loadRackInto (*exportRack), 2);
    EXPECT_EQ (exportRack->ravelo.values[0], 0.4);
}

TEST (ParameterHandOff, PageBypassForcesRackMixToZeroAndGivesTheHostValueBack)
{
    auto p = std::make_unique<KolmRackProcessor>();
    setHostRow (*p, HostParameterTable::rackMix, 0.8f);
    p->prepareToPlay (48000.0, 512);
    // The parameter holds a float, and 0.8f widened to double is not the double 0.8. The exact
    // comparisons below need the widened value.
    const double hostMix = (double) 0.8f;
    // A reference into the engine's values, so each check reads the current state without fetching
    // it again.
    const auto& mix = p->getEngine().engineParams[HostParameterTable::rackMix];
    runSilentBlock (*p);
    EXPECT_EQ (mix, hostMix);

    // The bypass is a flag the block reads, so the mix drops to 0 only once a block has run.
    p->pageBypass = 1;
    runSilentBlock (*p);
    EXPECT_EQ (mix, 0.0);
    p->setEngineValues (pageValues ({ { HostParameterTable::rackMix, 0.5 } }));
    runSilentBlock (*p);
    EXPECT_EQ (mix, 0.0) << "a page value for the mix is held at 0 too";

    // What returns is the host's 0.8, not the 0.5 the page sent during the bypass.
    p->pageBypass = 0;
    runSilentBlock (*p);
    EXPECT_EQ (mix, hostMix) << "the host parameter never moved, yet its value comes back";
}

TEST (ParameterHandOff, WhicheverArrivedLastIsInTheEngine)
{
    auto p = std::make_unique<KolmRackProcessor>();
    p->prepareToPlay (48000.0, 512);
    // One processor runs through the whole sequence, so each expected value depends on the steps
    // before it.
    const auto& heat = p->getEngine().engineParams[heatRow];

    // Host and page steps only leave a value waiting, and block adds nothing of its own. The last
    // host step repeats the 0.5 the parameter already has, so the page's 0.2 stays.
    enum Step { host, page, prepare, block };
    struct Case
    {
        Step step;
        double value; // the value given (host steps: as float), unused otherwise
        double expected;
    };
    const Case sequence[] = {
        { host, 0.3, (double) 0.3f },     { page, 0.7, 0.7 },
        { block, 0, 0.7 },                // the host value did not move: the page value stays
        { host, 0.5, (double) 0.5f },     { page, 0.9, 0.9 },
        { prepare, 0, (double) 0.5f },    // prepare writes every host value again
        { page, 0.2, 0.2 },               { host, 0.5, 0.2 }, // no host movement: no push
    };
    for (const auto& c : sequence)
    {
        switch (c.step)
        {
            case host: setHostRow (*p, heatRow, (float) c.value); break;
            case page: p->setEngineValues (pageValues ({ { heatRow, c.value } })); break;
            case prepare: p->prepareToPlay (48000.0, 512); break;
            case block: break;
        }
        // Prepare must have written the host value by itself; a block here would hide it if the
        // value arrived only with the next one.
        if (c.step != prepare)
            runSilentBlock (*p);
        // The step number is the element's distance from the start of the array, which works
        // because the loop variable is a reference.
        ASSERT_EQ (heat, c.expected) << "after step " << (&c - sequence);
    }
}

TEST (ParameterHandOff, PageValuesCollectUntilTheNextBlockAndNonNumbersNeverArrive)
{
    auto p = std::make_unique<KolmRackProcessor>();
    p->prepareToPlay (48000.0, 512);
    const auto& params = p->getEngine().engineParams;
    // Rows 30 to 32 get NaN and the two infinities below and must keep exactly these values.
    const double before30 = params[30], before31 = params[31], before32 = params[32];

    const int counterBefore = p->engineChangeCounter.load();
    p->setEngineValues (pageValues ({ { 28, 0.1 }, { 29, 0.2 } }));
    // The calls merge row by row: 28 goes from 0.1 to 0.3, while 29 keeps the 0.2 of the first
    // call.
    p->setEngineValues (pageValues ({ { 28, 0.3 },
                                      { 30, std::numeric_limits<double>::quiet_NaN() },
                                      { 31, std::numeric_limits<double>::infinity() },
                                      { 32, -std::numeric_limits<double>::infinity() } }));
    // The second call is counted like the first, although three of its four values are dropped.
    EXPECT_EQ (p->engineChangeCounter.load(), counterBefore + 2);
    EXPECT_NE (params[28], 0.3) << "page values wait for the audio thread";

    runSilentBlock (*p);
    EXPECT_EQ (params[28], 0.3);
    EXPECT_EQ (params[29], 0.2) << "a row only the first call set is still applied";
    EXPECT_EQ (params[30], before30);
    EXPECT_EQ (params[31], before31);
    EXPECT_EQ (params[32], before32);
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        ASSERT_TRUE (std::isfinite (params[row])) << row;

    // The pending flags were taken: a later block does not apply them again over a
    // host move.
    setHostRow (*p, 29, 0.6f);
    runSilentBlock (*p);
    // The second block matters: a page flag still up could put 0.2 back after the host's 0.6 had
    // been applied.
    runSilentBlock (*p);
    EXPECT_EQ (params[29], (double) 0.6f);
}

TEST (ParameterHandOff, APageValueReachesTheHostOnlyAsAFiniteValueInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Non-finite values are dropped and finite ones are held in 0 to 1: 1.0e30 becomes 1, but
    // infinity does not. Valid results are never negative, which leaves -1 free as the marker for
    // no change.
    const struct
    {
        float sent, hostHolds; // hostHolds < 0: the parameter keeps its value, the host hears nothing
    } cases[] = { { nan, -1.0f }, { inf, -1.0f }, { -inf, -1.0f }, { 1.5f, 1.0f }, { -3.0f, 0.0f }, { 1.0e30f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sent);
        // A new processor puts the parameter back at its default. The single change expected for
        // held values needs that default to lie away from both 0 and 1, or the value would count
        // as an echo.
        auto p = std::make_unique<KolmRackProcessor>();
        HostWatcher host;
        p->addListener (&host);
        auto* parameter = p->getParameters()[heatRow];
        const float before = parameter->getValue();

        p->setParameterFromUi (heatRow, c.sent);
        EXPECT_TRUE (std::isfinite (parameter->getValue()));
        if (c.hostHolds < 0.0f)
        {
            EXPECT_EQ (parameter->getValue(), before);
            EXPECT_EQ (host.parameterChanges, 0);
        }
        else
        {
            EXPECT_EQ (parameter->getValue(), c.hostHolds);
            EXPECT_EQ (host.parameterChanges, 1);
        }
        p->removeListener (&host);
    }
}

TEST (ParameterHandOff, PageValuesOutsideTheirRangeAreHeldInItAndTheRackPlaysOn)
{
    const int depthRow = HostParameterTable::indexOf ("dovrelDepth");
    const int slotRow = HostParameterTable::firstSlot + 1; // slot 1 is set by the host below
    const int tideRow = HostParameterTable::indexOf ("vardleTide");
    // These are engine values in each row's own range, not normalised ones: a slot runs from 0 to
    // 18, and the tide row stops at 3. Sending 3.7 gives 3, held at the top and not rounded to 4.
    const struct
    {
        int row;
        double sent, engineHolds;
    } cases[] = {
        { HostParameterTable::rackOut, 1.0e200, 1.0 }, { HostParameterTable::rackIn, -5.0, 0.0 }, { depthRow, 1.00001, 1.0 },
        { slotRow, 40.0, 18.0 }, { slotRow, -2.0, 0.0 }, { tideRow, 3.7, 3.0 }, { tideRow, 9.0, 3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (HostParameterTable::parameterId (c.row)) + " = " + std::to_string (c.sent));
        auto p = makeEmptyRack (48000.0, 512);
        // Puts the unit behind depthRow into the rack's first slot, while slotRow addresses the
        // slot after it, so the slot cases leave this unit in place.
        setSlotUnit (*p, 0, RackEngine::dovrelId);
        p->setEngineValues (pageValues ({ { c.row, c.sent } }));
        const auto noise = signals::noise (24000, 0.5f, 7);
        auto out = render (*p, noise, noise, 512);
        EXPECT_EQ (p->getEngine().engineParams[c.row], c.engineHolds);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        // A loose bound, about 30 dB over full scale: it catches output that runs away without
        // pinning the level of any setting.
        EXPECT_LT (signals::peak (out.left.data(), (int) out.left.size()), 32.0);

        // Back at its default the rack sounds again: nothing stayed stuck.
        p->setEngineValues (pageValues ({ { c.row, HostParameterTable::defaultValue (c.row) } }));
        out = render (*p, noise, noise, 512);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        // Only the second half is measured, which gives the rack 12000 samples, a quarter of a
        // second, to recover. The same processor plays on, so any state damaged by the first
        // render would still show.
        EXPECT_GT (signals::rms (out.left.data() + 12000, 12000), 0.01);
    }
}
