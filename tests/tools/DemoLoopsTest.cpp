#include "tools/demoloops/DemoLoops.h"

#include "engine/DrumHitDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace demoloops;

namespace
{
constexpr double sampleRate = 44100.0;

// What the product's embedded-file table expects of the ten loops, in order.
struct ExpectedLoop
{
    int bpm, frames;
};
constexpr ExpectedLoop expectedLoops[numDemoLoops] = {
    { 100, 211680 }, { 101, 235783 }, { 82, 516293 }, { 90, 470434 }, { 94, 900765 },
    { 87, 243310 }, { 84, 504001 }, { 116, 364966 }, { 105, 403201 }, { 102, 207531 },
};

// FNV-1a (64 bits) of each file, recorded from the generator. A change here means
// the loops sound different: check them, then record the new values.
constexpr uint64_t pinnedHashes[numDemoLoops] = {
    0x80b6d8dcf481d4abull,
    0xa76d4454b3bdc5caull,
    0x613ba177bb3794e9ull,
    0xaea24ad339a6bf95ull,
    0x00e629449c6357d3ull,
    0x75b01ed06e26c81cull,
    0x053a53421d878e37ull,
    0x236cb5f3dcffd79bull,
    0x86f4e67f336c77abull,
    0x37d5590afbb869acull,
};

uint64_t fnv1a (const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes)
    {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

uint32_t le32 (const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8 | (uint32_t) b[at + 2] << 16 | (uint32_t) b[at + 3] << 24;
}

uint16_t le16 (const std::vector<uint8_t>& b, size_t at) { return (uint16_t) (b[at] | b[at + 1] << 8); }

// A WAV file read chunk by chunk, without trusting the writer's layout.
struct ParsedWav
{
    std::string error;
    uint32_t riffSize = 0;
    std::vector<std::string> chunkOrder;
    uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0;
    std::string listType;
    std::map<std::string, std::string> info;
    uint32_t dataBytes = 0;
    std::vector<int16_t> samples; // interleaved
};

ParsedWav parseWav (const std::vector<uint8_t>& b)
{
    ParsedWav w;
    if (b.size() < 12 || std::string (b.begin(), b.begin() + 4) != "RIFF" || std::string (b.begin() + 8, b.begin() + 12) != "WAVE")
    {
        w.error = "no RIFF/WAVE header";
        return w;
    }
    w.riffSize = le32 (b, 4);
    size_t at = 12;
    while (at + 8 <= b.size())
    {
        const std::string id (b.begin() + (long) at, b.begin() + (long) at + 4);
        const uint32_t size = le32 (b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size())
        {
            w.error = "chunk " + id + " runs past the end";
            return w;
        }
        w.chunkOrder.push_back (id);
        if (id == "fmt ")
        {
            w.format = le16 (b, body);
            w.channels = le16 (b, body + 2);
            w.rate = le32 (b, body + 4);
            w.byteRate = le32 (b, body + 8);
            w.blockAlign = le16 (b, body + 12);
            w.bits = le16 (b, body + 14);
        }
        else if (id == "LIST")
        {
            w.listType.assign (b.begin() + (long) body, b.begin() + (long) body + 4);
            for (size_t sub = body + 4; sub + 8 <= body + size;)
            {
                const uint32_t textSize = le32 (b, sub + 4);
                std::string text (b.begin() + (long) sub + 8, b.begin() + (long) (sub + 8 + textSize));
                text.erase (std::find (text.begin(), text.end(), '\0'), text.end());
                w.info[std::string (b.begin() + (long) sub, b.begin() + (long) sub + 4)] = text;
                sub += 8 + textSize + (textSize & 1);
            }
        }
        else if (id == "data")
        {
            w.dataBytes = size;
            for (size_t i = 0; i + 1 < size; i += 2)
                w.samples.push_back ((int16_t) le16 (b, body + i));
        }
        at = body + size + (size & 1);
    }
    if (at != b.size())
        w.error = "trailing bytes after the last chunk";
    return w;
}

// Rendering takes a while: each loop is rendered once for all tests.
const std::vector<uint8_t>& wavOf (int index)
{
    static std::vector<std::vector<uint8_t>> files (numDemoLoops);
    if (files[(size_t) index].empty())
        files[(size_t) index] = renderDemoLoopWav (index);
    return files[(size_t) index];
}

const ParsedWav& parsedOf (int index)
{
    static std::map<int, ParsedWav> parsed;
    auto it = parsed.find (index);
    if (it == parsed.end())
        it = parsed.emplace (index, parseWav (wavOf (index))).first;
    return it->second;
}

bool isTitleCharacter (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

TEST (DemoLoops, FilesArePcmStereoWavWithInfoBeforeTheData)
{
    std::set<std::string> titles;
    for (int i = 0; i < numDemoLoops; ++i)
    {
        SCOPED_TRACE ("loop " + std::to_string (i));
        const DemoLoopInfo info = demoLoopInfo (i);
        EXPECT_EQ (info.bpm, expectedLoops[i].bpm);
        EXPECT_EQ (info.frames, expectedLoops[i].frames);

        const std::string title = info.title;
        EXPECT_FALSE (title.empty());
        EXPECT_TRUE (std::all_of (title.begin(), title.end(), isTitleCharacter)) << title;
        EXPECT_TRUE (titles.insert (title).second) << "title used twice: " << title;

        const auto& bytes = wavOf (i);
        const ParsedWav& w = parsedOf (i);
        ASSERT_EQ (w.error, "");
        EXPECT_EQ (w.riffSize, bytes.size() - 8);
        EXPECT_EQ (w.chunkOrder, (std::vector<std::string> { "fmt ", "LIST", "data" }));
        EXPECT_EQ (w.format, 1);
        EXPECT_EQ (w.channels, 2);
        EXPECT_EQ (w.rate, 44100u);
        EXPECT_EQ (w.bits, 16);
        EXPECT_EQ (w.blockAlign, 4);
        EXPECT_EQ (w.byteRate, 44100u * 4);
        EXPECT_EQ (w.listType, "INFO");
        EXPECT_EQ (w.info.count ("INAM") ? w.info.at ("INAM") : "", title);
        EXPECT_EQ (w.dataBytes, (uint32_t) expectedLoops[i].frames * 4);
    }
    EXPECT_THROW (demoLoopInfo (numDemoLoops), std::out_of_range);
    EXPECT_THROW (renderDemoLoopWav (-1), std::out_of_range);
}

TEST (DemoLoops, FileNamesAreTitleTempoAndATagOfTheBytes)
{
    std::set<std::string> names;
    for (int i = 0; i < numDemoLoops; ++i)
    {
        const DemoLoopInfo info = demoLoopInfo (i);
        const std::string name = demoLoopFileName (i, wavOf (i));
        const std::string stem = std::string (info.title) + "-" + std::to_string (info.bpm) + "-";
        ASSERT_EQ (name.size(), stem.size() + 8 + 4) << name;
        EXPECT_EQ (name.substr (0, stem.size()), stem);
        EXPECT_EQ (name.substr (name.size() - 4), ".wav");
        const std::string tag = name.substr (stem.size(), 8);
        EXPECT_TRUE (std::all_of (tag.begin(), tag.end(), [] (char c) { return isTitleCharacter (c) && c != '_'; })) << name;
        EXPECT_TRUE (names.insert (name).second) << name;

        // The tag follows the bytes: another file gives another name.
        auto changed = wavOf (i);
        changed.back() ^= 1;
        EXPECT_NE (demoLoopFileName (i, changed), name);
    }
    EXPECT_EQ (demoLoopFileName (3), demoLoopFileName (3, wavOf (3)));
}

TEST (DemoLoops, BytesAreTheRecordedOnesOnEveryMachine)
{
    for (int i = 0; i < numDemoLoops; ++i)
    {
        const uint64_t hash = fnv1a (wavOf (i));
        EXPECT_EQ (hash, pinnedHashes[i]) << "loop " << i << " (" << demoLoopFileName (i, wavOf (i)) << ") now hashes to 0x"
                                          << std::hex << std::setw (16) << std::setfill ('0') << hash;
    }
}

// Level, DC and the loop point, from the samples alone.
TEST (DemoLoops, LevelsAreHealthyAndTheLoopPointIsSeamless)
{
    for (int i = 0; i < numDemoLoops; ++i)
    {
        SCOPED_TRACE ("loop " + std::to_string (i));
        const auto& s = parsedOf (i).samples;
        const size_t frames = s.size() / 2;
        ASSERT_GT (frames, 1u);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            int peak = 0;
            double sum = 0.0;
            std::vector<int> steps;
            steps.reserve (frames);
            for (size_t f = 0; f < frames; ++f)
            {
                const int v = s[2 * f + ch];
                peak = std::max (peak, std::abs (v));
                sum += v;
                if (f > 0)
                    steps.push_back (std::abs (v - s[2 * (f - 1) + ch]));
            }
            const double peakDb = 20.0 * std::log10 (peak / 32768.0);
            EXPECT_LT (peak, 32767) << "clipped";
            EXPECT_LE (peakDb, -1.0);
            EXPECT_GE (peakDb, -3.0);
            EXPECT_LT (std::abs (sum / (double) frames) / 32768.0, 1.0e-3) << "DC offset";

            // Wrapping from the last frame to the first must be no bigger a step than
            // the loop itself takes 999 times in 1000.
            std::nth_element (steps.begin(), steps.begin() + (long) (steps.size() * 999 / 1000), steps.end());
            const int usualStep = steps[steps.size() * 999 / 1000];
            EXPECT_LE (std::abs (s[ch] - s[2 * (frames - 1) + ch]), usualStep);
        }
    }
}

TEST (DemoLoops, HitListsAreDrumGroovesThatDifferFromLoopToLoop)
{
    std::vector<std::vector<double>> kickPlaces;
    int loopsWithGhostNotes = 0, loopsWithPercussion = 0;
    for (int i = 0; i < numDemoLoops; ++i)
    {
        SCOPED_TRACE ("loop " + std::to_string (i));
        const auto hits = demoLoopHits (i);
        int counts[4] = {};
        int ghosts = 0;
        std::vector<double> kicks;
        for (size_t k = 0; k < hits.size(); ++k)
        {
            const DemoHit& h = hits[k];
            ASSERT_GE (h.type, 0);
            ASSERT_LE (h.type, 3);
            EXPECT_GE (h.frame, 0);
            EXPECT_LT (h.frame, expectedLoops[i].frames);
            EXPECT_GT (h.velocity, 0.0);
            EXPECT_LE (h.velocity, 1.0);
            if (k > 0)
            {
                EXPECT_LE (hits[k - 1].frame, h.frame) << "not sorted";
            }
            ++counts[h.type];
            if (h.type == snareHit && h.velocity < 0.5)
                ++ghosts;
            if (h.type == kickHit)
                kicks.push_back ((double) h.frame / expectedLoops[i].frames);
        }
        EXPECT_GE (counts[kickHit], 4);
        EXPECT_GE (counts[snareHit], 3);
        EXPECT_GE (counts[hatHit], 8);
        loopsWithGhostNotes += ghosts > 0 ? 1 : 0;
        loopsWithPercussion += counts[percussionHit] > 0 ? 1 : 0;
        kickPlaces.push_back (kicks);
    }
    EXPECT_GE (loopsWithGhostNotes, 8);
    EXPECT_GE (loopsWithPercussion, 6);

    // No two loops share their kick pattern (placed as fractions of the loop).
    const auto samePlaces = [] (const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (std::abs (a[k] - b[k]) > 0.01)
                return false;
        return true;
    };
    for (int i = 0; i < numDemoLoops; ++i)
        for (int j = i + 1; j < numDemoLoops; ++j)
            EXPECT_FALSE (samePlaces (kickPlaces[(size_t) i], kickPlaces[(size_t) j])) << i << " and " << j;
}

// The rack's own detector, fed each loop as the engine feeds it (the mid of the 16-bit
// samples, scaled to -1..1), must find the generator's kicks and snares where the
// generator put them. The loop runs round twice and only the second, warmed-up pass
// is scored, as when the loop plays in the rack.
//
// Criterion, with a match meaning an onset within 10 ms of the hit:
// - recall: at least 90 % of all kicks get a kick-band onset, and at least 90 % of the
//   accented snares (velocity 0.5 and up; ghost notes sit under the detector's jump
//   test on purpose) get a snare-band onset; no loop below 75 %;
// - precision: at least 90 % of kick-band onsets lie on a kick, and of snare-band
//   onsets on a snare or a kick: the snare band is a first-order 180 to 2500 Hz band
//   that passes a 50 Hz kick only about 12 dB down, so kicks light it as well;
// - kick against snare: at most 10 % of the accented snares light the kick band.
// Not counted: an onset exactly holdLength + 1 samples after the band's previous one.
// That is the band firing again on the same hit the moment its hold ends, because its
// envelope is still above 1.9 times its slow average.
TEST (DemoLoops, TheRackDetectorFindsTheGeneratedKicksAndSnares)
{
    const int tolerance = (int) (0.010 * sampleRate);
    struct Tally
    {
        int hits = 0, found = 0, onsets = 0, onTarget = 0;
    };
    Tally kick, snare;
    int accentedSnares = 0, snaresInKickBand = 0;

    for (int i = 0; i < numDemoLoops; ++i)
    {
        SCOPED_TRACE ("loop " + std::to_string (i));
        const auto& s = parsedOf (i).samples;
        const int frames = (int) (s.size() / 2);
        const auto hits = demoLoopHits (i);

        DrumHitDetector detector;
        detector.prepare (sampleRate);
        std::vector<int> onsets[2];
        for (int pass = 0; pass < 2; ++pass)
            for (int f = 0; f < frames; ++f)
            {
                const double mid = 0.5 * (s[2 * (size_t) f] / 32768.0 + s[2 * (size_t) f + 1] / 32768.0);
                DrumHitDetector::HitStrengths strengths;
                const int mask = detector.detect (mid, strengths);
                for (int band = 0; band < 2; ++band)
                    if (pass == 1 && (mask & (1 << band)) != 0)
                        onsets[band].push_back (f);
            }

        // Drop the re-firings at the end of a hold.
        for (auto& list : onsets)
        {
            std::vector<int> kept;
            for (size_t k = 0; k < list.size(); ++k)
            {
                const int previous = list[(k + list.size() - 1) % list.size()];
                if ((list[k] - previous + frames) % frames != detector.holdLength + 1)
                    kept.push_back (list[k]);
            }
            list = kept;
        }

        const auto near = [&] (int a, int b) {
            const int d = std::abs (a - b) % frames;
            return std::min (d, frames - d) <= tolerance;
        };
        const auto anyNear = [&] (const std::vector<int>& list, int frame) {
            return std::any_of (list.begin(), list.end(), [&] (int x) { return near (x, frame); });
        };
        const auto onHit = [&] (int frame, bool kicks, bool snares) {
            return std::any_of (hits.begin(), hits.end(), [&] (const DemoHit& h) {
                return ((kicks && h.type == kickHit) || (snares && h.type == snareHit)) && near (h.frame, frame);
            });
        };

        Tally loopKick, loopSnare;
        for (const auto& h : hits)
        {
            if (h.type == kickHit)
            {
                ++loopKick.hits;
                loopKick.found += anyNear (onsets[0], h.frame) ? 1 : 0;
            }
            else if (h.type == snareHit && h.velocity >= 0.5)
            {
                ++loopSnare.hits;
                loopSnare.found += anyNear (onsets[1], h.frame) ? 1 : 0;
                ++accentedSnares;
                snaresInKickBand += anyNear (onsets[0], h.frame) ? 1 : 0;
            }
        }
        for (const int x : onsets[0])
        {
            ++loopKick.onsets;
            loopKick.onTarget += onHit (x, true, false) ? 1 : 0;
        }
        for (const int x : onsets[1])
        {
            ++loopSnare.onsets;
            loopSnare.onTarget += onHit (x, true, true) ? 1 : 0;
        }

        EXPECT_GE (loopKick.found, 0.75 * loopKick.hits);
        EXPECT_GE (loopSnare.found, 0.75 * loopSnare.hits);
        for (auto* t : { &kick, &snare })
        {
            const Tally& add = t == &kick ? loopKick : loopSnare;
            t->hits += add.hits;
            t->found += add.found;
            t->onsets += add.onsets;
            t->onTarget += add.onTarget;
        }
    }

    EXPECT_GE (kick.found, 0.9 * kick.hits) << kick.found << " of " << kick.hits << " kicks found";
    EXPECT_GE (snare.found, 0.9 * snare.hits) << snare.found << " of " << snare.hits << " snares found";
    EXPECT_GE (kick.onTarget, 0.9 * kick.onsets) << kick.onTarget << " of " << kick.onsets << " kick onsets on a kick";
    EXPECT_GE (snare.onTarget, 0.9 * snare.onsets) << snare.onTarget << " of " << snare.onsets << " snare onsets on a drum";
    EXPECT_LE (snaresInKickBand, 0.1 * accentedSnares) << snaresInKickBand << " of " << accentedSnares << " snares read as kicks";
}
