// The page's unit messages as the engine's unit messages: the name tables, every
// accepted (unit, kind) pair, HALVERN's, SKERRIN's, OMBRY's and RAVELO's own fields,
// and what never gets through.
#include "editor/KolmRackEditor.h"
#include "editor/UnitMessageParsers.h"

#include "processor/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using kolm::parseUnitMessage;

// What a "unitMsg" carries, written as the page writes it.
std::vector<UnitMessage> parse (const char* unit, const char* msgJson)
{
    // The JSON text goes through the same parser a test could feed with any broken message, so
    // cases such as "null" or a plain list reach parseUnitMessage as values of that kind.
    return parseUnitMessage (unit, juce::JSON::parse (juce::String::fromUTF8 (msgJson)));
}

juce::StringArray words (const char* text) { return juce::StringArray::fromTokens (text, " ", ""); }

::testing::AssertionResult isRecord (const UnitMessage& m, int unit, int index, double value)
{
    // The value is compared exactly: parsing must pass a number on without rounding or rescaling
    // it. A mismatch prints both records.
    if (m.unit == unit && m.index == index && m.value == value)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "{" << m.unit << ", " << m.index << ", " << m.value << "}, expected {"
                                         << unit << ", " << index << ", " << value << "}";
}

// The protocol's names, written out from the protocol itself.
const char* const halvernNames =
    "inGain lowShelf lowMid highMid top drive character bits rate lowpass highpass resonance "
    "threshold ratio attack release transient sustain size decay gate preDelay damping outGain "
    "sub medMode medAmount medAge medBw medInst medNoise thTime thFb thTone thLevel thMode thSend mix";
// A name's position in these lists is its index in the unit's messages, so inserting or moving a
// name shifts the index of those behind it.
const char* const brannowNames =
    "console crunch bias alias recon dither quirk chip duty chipOct chipTone chipGate "
    "noise nMode nPitch nKey nDecay echo eNote eFb eTone eDegrade ePing "
    "drive clip contacts crushOn chipOn noiseOn echoOn dacOn mix output";
const char* const skerrinNames =
    "pressure humidity wind storm temp strike cell path rate range front output kx ky sx sy hx hy stormX stormY split mix";
const char* const zephrinGlobals = "disp refract xo1 xo2 xo3 wow spSize spDecay spTone glue mix output";
// The order of bands and suffixes is part of the index: each band takes 22 places, one for each
// suffix, and the globals follow after the last band.
const char* const zephrinBands = "sub body crack air";
const char* const zephrinSuffixes =
    "Glow Char Punch Sustain Tone Width Pan Echo Note Fb Damp Ping Duck Space Level Mute Solo Atk GlowOn PunchOn EchoOn SpaceOn";

TEST (UnitMessageNames, PositionalTablesGiveEachNameItsPosition)
{
    // The count is written down separately from the names, so a name lost from the lists above is
    // noticed even where the remaining ones still match their positions.
    const struct
    {
        const char* unit;
        kolm::ParamNameTable table;
        const char* names;
        int count;
    } tables[] = {
        { "halvern", kolm::halvernParamIndex, halvernNames, 38 },
        { "brannow", kolm::brannowParamIndex, brannowNames, 33 },
        { "skerrin", kolm::skerrinParamIndex, skerrinNames, 22 },
    };
    for (const auto& t : tables)
    {
        const auto names = words (t.names);
        ASSERT_EQ (names.size(), t.count) << t.unit;
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ (t.table (names[i]), i) << t.unit << " " << names[i];
    }
    // skerrin alone knows its last parameter, "mix", under a second name; both lead to 21.
    EXPECT_EQ (kolm::skerrinParamIndex ("_mix"), 21);
}

TEST (UnitMessageNames, ZephrinHasTwelveGlobalsAndFourBandsOfTwentyTwo)
{
    const auto globals = words (zephrinGlobals);
    ASSERT_EQ (globals.size(), 12);
    // The globals start behind the bands: 4 * 22 = 88, so "mix", at position 10, is 98.
    for (int i = 0; i < globals.size(); ++i)
        EXPECT_EQ (kolm::zephrinParamIndex (globals[i]), 88 + i) << globals[i];

    const auto bands = words (zephrinBands);
    const auto suffixes = words (zephrinSuffixes);
    ASSERT_EQ (suffixes.size(), 22);
    for (int band = 0; band < bands.size(); ++band)
        for (int s = 0; s < suffixes.size(); ++s)
            EXPECT_EQ (kolm::zephrinParamIndex (bands[band] + suffixes[s]), band * 22 + s) << bands[band] + suffixes[s];

    // Worked numbers, free of the loop's own formula: "body" is band 1 and "Pan" suffix 6, so 22 +
    // 6 = 28; "airLevel" is 3 * 22 + 14 = 80. "airSpaceOn" is 87, the last place before the
    // globals.
    EXPECT_EQ (kolm::zephrinParamIndex ("bodyPan"), 28);
    EXPECT_EQ (kolm::zephrinParamIndex ("airLevel"), 80);
    EXPECT_EQ (kolm::zephrinParamIndex ("crackSpaceOn"), 65);
    EXPECT_EQ (kolm::zephrinParamIndex ("airSpaceOn"), 87);
}

TEST (UnitMessageNames, EveryOtherNameIsUnknownEverywhere)
{
    // Names must match exactly: wrong case, a trailing blank or an underscore in between makes
    // them unknown. "_byp" and "_drawn" do occur among a page's settings but are no parameters, so
    // the tables must answer -1 for them.
    for (const auto* name : { "_byp", "_drawn", "", "subglow", "Mix", "mix ", "airspaceOn", "bodyGlowon", "crack_Glow" })
    {
        EXPECT_EQ (kolm::zephrinParamIndex (name), -1) << name;
        EXPECT_EQ (kolm::halvernParamIndex (name), -1) << name;
        EXPECT_EQ (kolm::brannowParamIndex (name), -1) << name;
        EXPECT_EQ (kolm::skerrinParamIndex (name), -1) << name;
    }
    EXPECT_EQ (kolm::halvernParamIndex ("_mix"), -1);
    EXPECT_EQ (kolm::zephrinParamIndex ("sub"), -1); // a band prefix alone
}

TEST (UnitMessagePairs, OnlyTheSevenAcceptedPairsBuildAnything)
{
    // The first seven rows are the accepted pairs. The others take a type from the wrong unit,
    // change the case, leave out the type or send no object at all, and must give an empty list.
    // The halvern row has no settings and still builds records, because its mask and threshold do
    // not depend on them.
    const struct
    {
        const char* unit;
        const char* msg;
        int firstUnit; // -1: an empty list
    } cases[] = {
        { "brannow", R"({"type":"params","p":{"crunch":0.3}})", 14 },
        { "zephrin", R"({"type":"params","p":{"mix":0.3}})", 13 },
        { "skerrin", R"({"type":"params","p":{"storm":0.3}})", 15 },
        { "halvern", R"({"type":"params","p":{}})", 12 },
        { "ombry", R"({"type":"param","id":3,"value":0.3})", 16 },
        { "ombry", R"({"type":"transport","playing":true})", 16 },
        { "ravelo", R"({"type":"state","values":[0.3]})", 17 },

        { "ombry", R"({"type":"params","p":{"depth":0.3}})", -1 },
        { "ravelo", R"({"type":"params","p":{"mix":0.3}})", -1 },
        { "brannow", R"({"type":"state","values":[0.3]})", -1 },
        { "Halvern", R"({"type":"params","p":{"mix":0.3}})", -1 },
        { "halvern", R"({"type":"Params","p":{"mix":0.3}})", -1 },
        { "tamsel", R"({"type":"params","p":{"mix":0.3}})", -1 },
        { "", R"({"type":"params","p":{"mix":0.3}})", -1 },
        { "zephrin", R"({"p":{"mix":0.3}})", -1 },
        { "zephrin", "null", -1 },
        { "zephrin", "[1, 2]", -1 },
    };
    for (const auto& c : cases)
    {
        const auto list = parse (c.unit, c.msg);
        // front() must not be called on an empty vector, so the empty list gets its -1 here.
        const int firstUnit = list.empty() ? -1 : list.front().unit;
        EXPECT_EQ (firstUnit, c.firstUnit) << c.unit << " " << c.msg;
    }
}

TEST (UnitMessageSettings, ReadInKeyOrderOnlyKnownNamesWithFiniteNumbers)
{
    // Key order is the page's; null, objects, lists, unknown names and numbers beyond
    // a double are skipped one by one; flags and texts are numbers as well.
    const auto list = parse ("brannow", R"({"type":"params","p":{
        "mix":0.25, "_byp":0, "crunch":true, "bias":false, "echo":"0.75 of it", "noise":"none",
        "chip":null, "duty":{"a":1}, "quirk":[1], "dither":1e999, "alias":-1e999, "console":3}})");
    // Six of twelve settings remain, in the page's order and not by index: 31, 1, 2, 17, 12, 0. A
    // flag becomes 1 or 0, and a text gives the number it starts with, so "0.75 of it" is 0.75 and
    // "none" is 0. 1e999 is too large for a double and drops out as not finite.
    ASSERT_EQ (list.size(), 6u);
    EXPECT_TRUE (isRecord (list[0], 14, 31, 0.25));
    EXPECT_TRUE (isRecord (list[1], 14, 1, 1.0));
    EXPECT_TRUE (isRecord (list[2], 14, 2, 0.0));
    EXPECT_TRUE (isRecord (list[3], 14, 17, 0.75));
    EXPECT_TRUE (isRecord (list[4], 14, 12, 0.0));
    EXPECT_TRUE (isRecord (list[5], 14, 0, 3.0));

    // Settings are read from an object only; a list under "p", or no "p", gives nothing.
    EXPECT_TRUE (parse ("zephrin", R"({"type":"params","p":[0.5]})").empty());
    EXPECT_TRUE (parse ("zephrin", R"({"type":"params"})").empty());

    // The editor's own reader is the same one.
    std::vector<UnitMessage> out;
    // The caller names the key, the unit number and the name table, so the same reader serves a
    // message whose settings are under "q".
    KolmRackEditor::collectUnitParams (juce::JSON::parse (R"({"q":{"mix":0.5,"bodyPan":0.1}})"), "q", 13,
                                       kolm::zephrinParamIndex, out);
    ASSERT_EQ (out.size(), 2u);
    EXPECT_TRUE (isRecord (out[0], 13, 98, 0.5));
    EXPECT_TRUE (isRecord (out[1], 13, 28, 0.1));
}

TEST (HalvernMessage, ParamsThenMaskThenThresholdThenOrder)
{
    const auto plain = parse ("halvern", R"({"type":"params","p":{"mix":0.5}})");
    // Mask and threshold come even when the message names neither, as 0 and 6.0. The codes 1000
    // and 1001 lie well above the 38 parameter indices and cannot be taken for one of them.
    ASSERT_EQ (plain.size(), 3u);
    EXPECT_TRUE (isRecord (plain[0], 12, 37, 0.5));
    EXPECT_TRUE (isRecord (plain[1], 12, 1000, 0.0));
    EXPECT_TRUE (isRecord (plain[2], 12, 1001, 6.0));

    const auto full = parse ("halvern", R"({"type":"params","p":{"inGain":-3,"thSend":1},
        "bypass":{"room":true},"thrDb":9.5,"order":[6,5,4,3,2,1]})");
    // Two settings, the mask, the threshold and six order records make ten. The tests below count
    // on this sequence.
    ASSERT_EQ (full.size(), 10u);
    EXPECT_TRUE (isRecord (full[0], 12, 0, -3.0));
    EXPECT_TRUE (isRecord (full[1], 12, 36, 1.0));
    EXPECT_TRUE (isRecord (full[2], 12, 1000, 32.0));
    EXPECT_TRUE (isRecord (full[3], 12, 1001, 9.5));
    // Each place in the order has a code of its own, 1010 to 1015, with the section's number as
    // value: the first place holds 6, the last 1.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (isRecord (full[4 + (size_t) i], 12, 1010 + i, 6.0 - i));
}

TEST (HalvernMessage, SectionBypassMask)
{
    // Each section has one bit: grit is 2, squash 8, room 32, and all seven together give 127.
    // "echo" is no section, so the first row is 2 + 32 = 34. Numbers count as flags, so 1 sets a
    // bit and 0 does not, and "Tone" is unknown because of its capital.
    const struct
    {
        const char* bypass;
        int mask;
    } cases[] = {
        { R"({"grit":true,"room":true,"echo":true})", 34 },
        { R"({"tone":false})", 0 },
        { R"({"tone":true,"grit":true,"filter":true,"squash":true,"hit":true,"room":true,"output":true})", 127 },
        { R"({"squash":1,"hit":0,"Tone":true})", 8 },
        { R"([1, 2])", 0 },
        { "null", 0 },
    };
    for (const auto& c : cases)
    {
        const auto json = juce::String (R"({"type":"params","bypass":)") + c.bypass + "}";
        const auto list = parse ("halvern", json.toRawUTF8());
        // There is no "p" here, yet the mask and the default threshold still arrive, with the mask
        // first.
        ASSERT_EQ (list.size(), 2u) << c.bypass;
        EXPECT_TRUE (isRecord (list[0], 12, 1000, c.mask)) << c.bypass;
    }
}

TEST (HalvernMessage, ThresholdAndOrderOnlyWhenTheyMakeSense)
{
    // A missing threshold and an unusable one differ: without "thrDb" the record carries 6.0, with
    // null or 1e999 there is no record at all. An order needs exactly six entries, each from 1 to
    // 6 once cut to a whole number, so 6.9 counts as 6 and "2" as 2. One bad entry discards the
    // whole order.
    const struct
    {
        const char* fields;
        bool threshold;
        double thresholdDb;
        int firstCode; // 0: no order records
    } cases[] = {
        { R"("thrDb":-12)", true, -12.0, 0 },
        { R"("thrDb":"3 dB")", true, 3.0, 0 },
        { R"("thrDb":null)", false, 0.0, 0 },
        { R"("thrDb":1e999)", false, 0.0, 0 },
        { R"("order":[1,2,3,4,5])", true, 6.0, 0 },
        { R"("order":[1,2,3,4,5,6,1])", true, 6.0, 0 },
        { R"("order":[6.9,5,4,3,2,1])", true, 6.0, 6 },
        { R"("order":["2",1,3,4,5,6])", true, 6.0, 2 },
        { R"("order":[0,1,2,3,4,5])", true, 6.0, 0 },
        { R"("order":[1,2,3,4,5,7])", true, 6.0, 0 },
        { R"("order":[1,2,3,4,5,null])", true, 6.0, 0 },
        { R"("order":[1,2,3,4,5,1e999])", true, 6.0, 0 },
        { R"("order":{"a":1})", true, 6.0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto json = juce::String (R"({"type":"params",)") + c.fields + "}";
        const auto list = parse ("halvern", json.toRawUTF8());
        // The mask always counts as one, the threshold as one if present, the order as six. With
        // an order present, the list's last six records are therefore its own, and expected - 6 is
        // its first place.
        const size_t expected = 1 + (c.threshold ? 1 : 0) + (c.firstCode != 0 ? 6 : 0);
        ASSERT_EQ (list.size(), expected) << c.fields;
        if (c.threshold)
        {
            EXPECT_TRUE (isRecord (list[1], 12, 1001, c.thresholdDb)) << c.fields;
        }
        if (c.firstCode != 0)
        {
            EXPECT_TRUE (isRecord (list[expected - 6], 12, 1010, c.firstCode)) << c.fields;
        }
    }
}

TEST (SkerrinMessage, AliasFirstBothInKeyOrderThenTheMapSwitch)
{
    const auto list = parse ("skerrin", R"({"type":"params","p":{"_mix":0.3,"mix":0.7,"_byp":0,"_drawn":null}})");
    // "_mix" and "mix" share index 21 and are both kept, so a reader that applies them in turn
    // ends with 0.7. "_byp" and the null path give no record of their own; the switch, code 1500,
    // closes the list.
    ASSERT_EQ (list.size(), 3u);
    EXPECT_TRUE (isRecord (list[0], 15, 21, 0.3));
    EXPECT_TRUE (isRecord (list[1], 15, 21, 0.7));
    EXPECT_TRUE (isRecord (list[2], 15, 1500, 0.0));

    // Without a settings object nothing at all, the switch included.
    EXPECT_TRUE (parse ("skerrin", R"({"type":"params","p":7})").empty());
}

// The 64 resampled points of a "params" message with this drawn path, or none when
// the path did not count; the switch's value in switchedOn.
std::vector<std::pair<double, double>> drawnPoints (const char* drawn, double& switchedOn)
{
    // The path is the only setting in this message, so a path that counts gives 64 * 2 + 1 = 129
    // records.
    const auto json = juce::String (R"({"type":"params","p":{"_drawn":)") + drawn + "}}";
    const auto list = parse ("skerrin", json.toRawUTF8());
    // -1 means that no switch was found, which keeps that case apart from a switch that is off.
    switchedOn = -1.0;
    std::vector<std::pair<double, double>> points;
    if (list.empty() || list.back().index != 1500)
        return points;
    switchedOn = list.back().value;
    if (list.size() == 129)
        for (int s = 0; s < 64; ++s)
        {
            // Point s has its x at 1000 + 2 * s and its y one above, so the points take the codes
            // 1000 to 1127.
            EXPECT_EQ (list[(size_t) (2 * s)].index, 1000 + 2 * s);
            EXPECT_EQ (list[(size_t) (2 * s + 1)].index, 1001 + 2 * s);
            points.emplace_back (list[(size_t) (2 * s)].value, list[(size_t) (2 * s + 1)].value);
        }
    return points;
}

TEST (SkerrinMessage, DrawnPathResampledToSixtyFourPointsOfAClosedPath)
{
    double on = 0.0;
    // Sample s lies at s * n / 64 counted in drawn points, with the path closed back to the first.
    // With n = 2, s = 16 is at 0.5, halfway to the second point; s = 32 is that point; s = 48 is
    // at 1.5, halfway back.
    const auto two = drawnPoints ("[[0,0],[1,1]]", on);
    ASSERT_EQ (two.size(), 64u);
    EXPECT_EQ (on, 1.0);
    EXPECT_EQ (two[0], std::make_pair (0.0, 0.0));
    EXPECT_EQ (two[16], std::make_pair (0.5, 0.5));
    EXPECT_EQ (two[32], std::make_pair (1.0, 1.0));
    EXPECT_EQ (two[48], std::make_pair (0.5, 0.5)); // on the way back to the first point

    // Three points: the last interval runs from the third point back to the first.
    const auto three = drawnPoints ("[[0,0],[1,0],[1,1]]", on);
    ASSERT_EQ (three.size(), 64u);
    // 63 * 3 / 64 is 2.953125: 0.953125 of the way from the third point (1,1) to (0,0). Each
    // interval gets the same share of the samples whatever its length, so the longer diagonal gets
    // no more than the two sides.
    EXPECT_DOUBLE_EQ (three[63].first, 1.0 - 0.953125);
    EXPECT_DOUBLE_EQ (three[63].second, 1.0 - 0.953125);
    // Sample 1 is at 3 / 64 = 0.046875 on the first side, where y stays 0.
    EXPECT_DOUBLE_EQ (three[1].first, 0.046875);
    EXPECT_EQ (three[1].second, 0.0);

    // Coordinates that are no numbers count as 0, like missing ones.
    const auto odd = drawnPoints (R"([[0.5],"x",[1e999,null]])", on);
    // An unreadable entry keeps its place as a point: [0.5] lacks its y and becomes (0.5, 0), and
    // "x" is no list and becomes (0, 0). Dropping them would leave one point, and the path would
    // not count.
    ASSERT_EQ (odd.size(), 64u);
    EXPECT_EQ (odd[0], std::make_pair (0.5, 0.0));
    for (const auto& [x, y] : odd)
        EXPECT_TRUE (std::isfinite (x) && std::isfinite (y));
}

TEST (SkerrinMessage, FewerThanTwoPointsSwitchTheMapOff)
{
    // One point, an empty list and values that are no list all count as no path.
    for (const auto* drawn : { "[[0.2,0.4]]", "[]", "null", R"({"0":[0,0]})", "3" })
    {
        double on = 0.0;
        // drawnPoints also returns nothing when the switch is missing; the 0.0 checked next shows
        // that it was sent, and sent as off.
        EXPECT_TRUE (drawnPoints (drawn, on).empty()) << drawn;
        EXPECT_EQ (on, 0.0) << drawn;
        const auto json = juce::String (R"({"type":"params","p":{"_drawn":)") + drawn + "}}";
        // A single record means the switch came alone, without any stray points before it.
        EXPECT_EQ (parse ("skerrin", json.toRawUTF8()).size(), 1u) << drawn;
    }
}

TEST (OmbryMessage, OneParameterWithinItsTable)
{
    // The id must lie in 0 to 43 after being cut to a whole number: 2.7 is 2, the text "20" is 20,
    // and -1 and 44 are refused. A missing value counts as 0, but one that is there and is null or
    // a list drops the message. A missing id drops it too.
    const struct
    {
        const char* msg;
        int index; // -1: nothing
        double value;
    } cases[] = {
        { R"({"type":"param","id":5,"value":0.3})", 5, 0.3 },
        { R"({"type":"param","id":19,"value":1})", 19, 1.0 },
        { R"({"type":"param","id":0})", 0, 0.0 },
        { R"({"type":"param","id":43,"value":-2})", 43, -2.0 },
        { R"({"type":"param","id":2.7,"value":1})", 2, 1.0 },
        { R"({"type":"param","id":"20","value":"128"})", 20, 128.0 },
        { R"({"type":"param","value":0.3})", -1, 0.0 },
        { R"({"type":"param","id":-1,"value":0.3})", -1, 0.0 },
        { R"({"type":"param","id":44,"value":0.3})", -1, 0.0 },
        { R"({"type":"param","id":1e999,"value":0.3})", -1, 0.0 },
        { R"({"type":"param","id":3,"value":null})", -1, 0.0 },
        { R"({"type":"param","id":3,"value":[1]})", -1, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto list = parse ("ombry", c.msg);
        if (c.index < 0)
        {
            EXPECT_TRUE (list.empty()) << c.msg;
            continue;
        }
        ASSERT_EQ (list.size(), 1u) << c.msg;
        EXPECT_TRUE (isRecord (list[0], 16, c.index, c.value)) << c.msg;
    }
}

TEST (OmbryMessage, TransportCodes)
{
    // restart wins over playing, so both rows with it give 2; otherwise playing gives 1 and its
    // absence 0. The record's index, 1000, is outside the parameter ids 0 to 43. The tempo sent
    // along adds no record.
    const struct
    {
        const char* msg;
        double code;
    } cases[] = {
        { R"({"type":"transport","restart":true,"playing":false})", 2.0 },
        { R"({"type":"transport","restart":true,"playing":true})", 2.0 },
        { R"({"type":"transport","playing":true,"bpm":120})", 1.0 },
        { R"({"type":"transport","playing":false})", 0.0 },
        { R"({"type":"transport"})", 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto list = parse ("ombry", c.msg);
        ASSERT_EQ (list.size(), 1u) << c.msg;
        EXPECT_TRUE (isRecord (list[0], 16, 1000, c.code)) << c.msg;
    }
}

TEST (RaveloMessage, StateListInOrderWithinItsFiftySevenValues)
{
    // Three values more than the list may hold: those at 57, 58 and 59 must be left out without
    // spoiling the others.
    juce::Array<juce::var> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.add (i / 100.0);
    // The object is reference counted: the juce::var made from it below holds it and frees it, so
    // there is no delete here.
    auto* msg = new juce::DynamicObject();
    msg->setProperty ("type", "state");
    msg->setProperty ("values", sixty);
    const auto list = parseUnitMessage ("ravelo", juce::var (msg));
    ASSERT_EQ (list.size(), 57u);
    for (int i = 0; i < 57; ++i)
        EXPECT_TRUE (isRecord (list[(size_t) i], 17, i, i / 100.0));

    const auto mixed = parse ("ravelo", R"({"type":"state","values":[0.5,null,"0.25",true,1e999,[1],0.75]})");
    // A skipped entry keeps its position, so the indices run 0, 2, 3, 6 and the later values do
    // not move up.
    ASSERT_EQ (mixed.size(), 4u);
    EXPECT_TRUE (isRecord (mixed[0], 17, 0, 0.5));
    EXPECT_TRUE (isRecord (mixed[1], 17, 2, 0.25));
    EXPECT_TRUE (isRecord (mixed[2], 17, 3, 1.0));
    EXPECT_TRUE (isRecord (mixed[3], 17, 6, 0.75));

    // Without a list under "values" nothing is built, even if an object has numbers for keys.
    EXPECT_TRUE (parse ("ravelo", R"({"type":"state"})").empty());
    EXPECT_TRUE (parse ("ravelo", R"({"type":"state","values":{"0":1}})").empty());
}

// The parsed messages land where the engine keeps them: the indices of both sides agree.
TEST (UnitMessageRoute, ParsedMessagesReachTheEngine)
{
    // The tests above know the codes only from the parser's side. Here the messages are queued in
    // the processor, one silent block is run, and only then is the engine's state read.
    KolmRackProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const std::pair<const char*, const char*> messages[] = {
        { "halvern", R"({"type":"params","p":{"mix":0.5},"bypass":{"grit":true},"thrDb":0,"order":[2,1,3,4,5,6]})" },
        { "skerrin", R"({"type":"params","p":{"_mix":0.4,"_drawn":[[0.2,0.4],[0.6,0.8]]}})" },
        { "ombry", R"({"type":"param","id":5,"value":0.25})" },
        { "ravelo", R"({"type":"state","values":[0.25,0.5]})" },
    };
    for (const auto& [unit, msg] : messages)
        processor.queueUnitMessages (parse (unit, msg));

    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    runBlock (processor, block);

    const auto& engine = processor.getEngine();
    EXPECT_EQ (engine.halvern.target[37], 0.5);
    // grit alone is bit 2. The threshold arrives in dB and is kept as a ratio, so 0 dB must read
    // 1.0.
    EXPECT_EQ (engine.halvern.sectionBypassMask, 2);
    EXPECT_DOUBLE_EQ (engine.halvern.onsetRatio, 1.0);
    EXPECT_EQ (engine.halvern.sectionOrder[0], 2);
    EXPECT_EQ (engine.halvern.sectionOrder[1], 1);
    EXPECT_EQ (engine.skerrin.target[21], 0.4);
    EXPECT_TRUE (engine.skerrin.mapOn);
    EXPECT_DOUBLE_EQ (engine.skerrin.drawnPoints[0].x, 0.2);
    // With two drawn points, sample 32 is exactly the second one, so its y is 0.8; it travelled
    // under the code 1000 + 2 * 32 + 1 = 1065.
    EXPECT_DOUBLE_EQ (engine.skerrin.drawnPoints[32].y, 0.8);
    // This unit is compared with a float; 0.25 is exact in both types, so the comparison stays
    // strict.
    EXPECT_EQ (engine.ombry.params[5], 0.25f);
    EXPECT_EQ (engine.ravelo.values[0], 0.25);
    EXPECT_EQ (engine.ravelo.values[1], 0.5);
}
} // namespace
