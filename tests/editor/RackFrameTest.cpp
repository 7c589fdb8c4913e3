// "rackFrame" as the page receives it: its keys in their order, the meters, the scope
// text and what the frame says about the processor.
#include "editor/RackFrame.h"

#include "processor/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The top-level keys of a JSON object text, in the order they are written.
std::vector<juce::String> keysInText (const juce::String& json)
{
    // The scan counts open braces and brackets in depth, so the members of the outermost object
    // sit at depth 1. Only such members count as keys, in the order the text has them.
    std::vector<juce::String> keys;
    int depth = 0;
    bool inString = false;
    juce::String current;
    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // An escape takes the next character along unread, so \" inside a string does not end
            // it. The backslash stays in current: a key with escapes is listed in its raw
            // spelling.
            if (c == '\\')
            {
                current << c;
                ++p;
                current << *p;
            }
            else if (c == '"')
            {
                inString = false;
                // Looking ahead with a copy leaves p on the closing quote for the loop to step
                // over. A colon next makes the string a key; a value such as "AAAA" is followed by
                // a comma or a brace. Keys inside a host entry sit at depth 3 (object, list,
                // object) and drop out.
                auto after = p + 1;
                while (juce::CharacterFunctions::isWhitespace (*after))
                    ++after;
                if (depth == 1 && *after == ':')
                    keys.push_back (current);
            }
            else
            {
                current << c;
            }
            // Braces, brackets and commas inside a string must not reach the depth count below.
            continue;
        }
        if (c == '"')
        {
            inString = true;
            current.clear();
        }
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
    }
    return keys;
}

std::vector<juce::String> keysOf (const juce::var& frame) { return keysInText (juce::JSON::toString (frame, true)); }

std::vector<juce::String> split (const char* text)
{
    std::vector<juce::String> result;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
        result.push_back (word);
    return result;
}

MeterSnapshot sampleMeter()
{
    // The level fields all differ from one another, so a frame that swaps two of them, say inRmsL
    // and outRmsL, fails the exact comparisons.
    MeterSnapshot m;
    m.gainReduction = -3.0;
    m.inRmsL = 0.1;
    m.inRmsR = 0.2;
    m.outRmsL = 0.3;
    m.outRmsR = 0.4;
    m.inPeak = 0.5;
    m.outPeak = 1.5;
    m.outClip = true;
    m.nettickGainReduction = -2.0;
    m.nettickLevel = -30.0;
    // Unit i gets i / 100, so a list entry shows which unit it came from: entry 17 must read 0.17.
    for (int i = 0; i < HostParameterTable::numUnits; ++i)
        m.unitPeak[i] = i / 100.0;
    m.hits[0] = { 0, 0.75f, 3.5 };
    m.hits[1] = { 2, 0.25f, 3.75 };
    // hitCount, not the content of hits, decides how many hits the frame lists.
    m.hitCount = 2;
    m.beatPosition = 7.25;
    return m;
}

juce::Array<juce::var> twoHostValues()
{
    // The second entry is given by its bare number, 156; the page must still see it under the name
    // "raveloOn".
    return { kolm::hostValueEntry (HostParameterTable::rackMix, 0.25f), kolm::hostValueEntry (156, 1.0f) };
}

TEST (RackFrame, KeysInTheirOrder)
{
    // New meters and a non-empty host list together bring out the longest form of the frame.
    // Comparing whole vectors checks order, count and spelling at once.
    const auto full = kolm::makeRackFrame (true, sampleMeter(), "AAAA", {}, twoHostValues());
    EXPECT_EQ (keysOf (full), split ("fresh gr inL inR outL outR inPeak outPeak outClip space nettickGr nettickLv "
                                     "band echo drive hits beat scope scopeN sr hostBpm hostPlaying playing "
                                     "capturing captureSecs hostAudio bypassed latency version host"));

    // Without new meters and without host changes the frame keeps only what is always there.
    const auto quiet = kolm::makeRackFrame (false, sampleMeter(), "AAAA", {}, {});
    // The same filled meter goes in, but fresh is false, so none of its values appear; the empty
    // host list takes the "host" key away as well.
    EXPECT_EQ (keysOf (quiet), split ("fresh scope scopeN sr hostBpm hostPlaying playing "
                                      "capturing captureSecs hostAudio bypassed latency version"));
    EXPECT_FALSE ((bool) quiet["fresh"]);
}

TEST (RackFrame, MetersAsThePageReadsThem)
{
    // The frame goes to text and back, so the values are those left after JSON. The exact
    // comparisons below therefore also need a number such as 0.1 to survive its printed form.
    const auto frame = juce::JSON::parse (juce::JSON::toString (
        kolm::makeRackFrame (true, sampleMeter(), "AAAA", {}, twoHostValues()), true));

    const std::pair<const char*, double> levels[] = {
        { "gr", -3.0 }, { "inL", 0.1 }, { "inR", 0.2 }, { "outL", 0.3 }, { "outR", 0.4 }, { "inPeak", 0.5 },
        { "outPeak", 1.5 }, { "space", 0.0 }, { "nettickGr", -2.0 }, { "nettickLv", -30.0 }, { "beat", 7.25 },
    };
    for (const auto& [key, value] : levels)
        EXPECT_EQ ((double) frame[key], value) << key;
    EXPECT_TRUE ((bool) frame["outClip"]);
    EXPECT_TRUE ((bool) frame["fresh"]);

    // The size is asserted first because entries 17 and 5 are read right after.
    for (const auto* key : { "band", "echo", "drive" })
        ASSERT_EQ (frame[key].size(), 18) << key;
    EXPECT_EQ ((double) frame["band"][17], 0.17);
    EXPECT_EQ ((double) frame["echo"][5], 0.0);

    ASSERT_EQ (frame["hits"].size(), 2);
    // Each hit is itself a list of three in the order sampleMeter gives them: 2, 0.25, 3.75. The
    // first stays an integer in the text, and the two fractions are exact in binary, so EXPECT_EQ
    // is enough.
    EXPECT_TRUE (frame["hits"][0][0].isInt());
    EXPECT_EQ ((int) frame["hits"][1][0], 2);
    EXPECT_EQ ((double) frame["hits"][1][1], 0.25);
    EXPECT_EQ ((double) frame["hits"][1][2], 3.75);

    ASSERT_EQ (frame["host"].size(), 2);
    EXPECT_EQ (frame["host"][0]["t"].toString(), "rackMix");
    EXPECT_EQ ((double) frame["host"][0]["v"], 0.25);
    EXPECT_EQ (frame["host"][1]["t"].toString(), "raveloOn");

    // A fresh frame without hits still carries the (empty) list.
    auto noHits = sampleMeter();
    // The two entries in hits stay filled; only the count drops to 0, and the list must come out
    // empty.
    noHits.hitCount = 0;
    const auto empty = kolm::makeRackFrame (true, noHits, "AAAA", {}, {});
    ASSERT_TRUE (empty["hits"].isArray());
    EXPECT_EQ (empty["hits"].size(), 0);
}

TEST (RackFrame, ScopeSamplesAsSixteenBits)
{
    // Values are limited to -1..1, multiplied by 32767 and cut towards zero: 0.99999 gives
    // 32766.67, hence 32766, and 0.5 gives 16383.5, hence 16383. The scale is the same on both
    // sides, so -1 becomes -32767 and not -32768. NaN counts as silence.
    const std::pair<float, int> cases[] = {
        { 1.0f, 32767 }, { -1.0f, -32767 }, { 2.0f, 32767 }, { -2.0f, -32767 }, { 0.99999f, 32766 },
        { -0.99999f, -32766 }, { 0.5f, 16383 }, { 0.0f, 0 }, { std::nanf (""), 0 }, { INFINITY, 32767 },
    };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ (kolm::scopeSampleValue (x), expected) << x;
}

TEST (RackFrame, ScopeTextHoldsBothChannelsLittleEndian)
{
    std::vector<float> left (1024, 0.0f), right (1024, 0.0f);
    left[0] = 1.0f;
    left[1023] = -1.0f;
    right[0] = 0.5f;
    right[1] = -2.0f;
    juce::MemoryBlock bytes;
    const auto text = kolm::encodeScope (left, right, bytes);
    // Two channels of 1024 samples at two bytes make 4096 bytes. Base64 writes four characters for
    // each started group of three bytes: 1366 groups, 5464 characters.
    EXPECT_EQ (text.length(), 5464);
    EXPECT_EQ (bytes.getSize(), 4096u);

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, text));
    ASSERT_EQ (decoded.getDataSize(), 4096u);
    const auto* b = static_cast<const uint8_t*> (decoded.getData());
    // The low byte comes first. The step through uint16_t and int16_t brings the sign back: bytes
    // 01 80 form 0x8001, which is -32767.
    auto word = [b] (size_t offset) { return (int16_t) (uint16_t) (b[offset] | (b[offset + 1] << 8)); };
    EXPECT_EQ (word (0), 32767);
    // The left channel fills bytes 0 to 2047 and the right one starts at 2048; the samples are not
    // interleaved. Byte 2 reading 0 below proves it, since an interleaved text would have right[0]
    // there.
    EXPECT_EQ (word (2 * 1023), -32767);
    EXPECT_EQ (word (2048), 16383);
    EXPECT_EQ (word (2050), -32767);
    EXPECT_EQ (word (2), 0);

    // Reused buffers: a second frame is the same text for the same samples.
    EXPECT_EQ (kolm::encodeScope (left, right, bytes), text);
}

TEST (RackFrame, StatusReadFromTheProcessor)
{
    KolmRackProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto status = kolm::readFrameStatus (processor);
    EXPECT_EQ (status.sampleRate, 48000.0);
    EXPECT_FALSE (status.hostAudio);
    EXPECT_FALSE (status.bypassed);
    EXPECT_FALSE (status.loopPlaying);
    EXPECT_FALSE (status.capturing);
    EXPECT_EQ (status.captureSecs, 0.0);
    EXPECT_EQ (status.latency, processor.getLatencySamples());

    // The write position counts samples, so 96000 at the prepared 48000 Hz must read as 2.0
    // seconds.
    processor.captureWritePos.store (96000);
    processor.capturing.store (1);
    processor.loopPlaying.store (1);
    processor.hostPlaying.store (1);
    processor.hostBpm.store (93.5);
    processor.lastInputActivity.store (juce::Time::getMillisecondCounterHiRes());
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    status = kolm::readFrameStatus (processor);
    EXPECT_EQ (status.captureSecs, 2.0);
    EXPECT_TRUE (status.capturing);
    EXPECT_TRUE (status.loopPlaying);
    EXPECT_TRUE (status.hostPlaying);
    EXPECT_EQ (status.hostBpm, 93.5);
    EXPECT_TRUE (status.hostAudio);
    EXPECT_TRUE (status.bypassed);

    // Input seen longer ago than 300 ms is no longer the host's audio.
    processor.lastInputActivity.store (juce::Time::getMillisecondCounterHiRes() - 301.0);
    // The stamp is 301 ms old when stored and only ages until it is read, so a slow machine cannot
    // turn the result round.
    EXPECT_FALSE (kolm::readFrameStatus (processor).hostAudio);

    // status was read before the stamp was aged and is passed on as it was, so captureSecs is
    // still 2.0.
    const auto frame = kolm::makeRackFrame (false, {}, "AAAA", status, {});
    EXPECT_EQ ((double) frame["captureSecs"], 2.0);
    EXPECT_TRUE (frame["latency"].isInt());
    EXPECT_TRUE (frame["scopeN"].isInt());
    // scopeN is 1024 although "AAAA" stands for three bytes only: the number does not follow from
    // the length of the text.
    EXPECT_EQ ((int) frame["scopeN"], 1024);
    EXPECT_EQ (frame["version"].toString(), "1.0.0");
}
} // namespace
