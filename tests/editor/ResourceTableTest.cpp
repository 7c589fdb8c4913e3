/*
 * Checks the way from a page request to the bytes that answer it, and the WAV file made from
 * captured sound. Requests are split into path and query, names are matched to a MIME type, and
 * the embedded files are compared with the WebFiles table they are looked up in. That table has
 * two names for a file, its resource name and its source file name, and the tests keep the two
 * apart. The WAV tests read single fields back out of the byte vector through small helpers, which
 * rely on the caller having checked the size first.
 */
#include "editor/PageResources.h"

#include <WebFiles.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
using kolm::Resource;

TEST (ResourceRequest, PathLosesLeadingSlashesAndQueryAndDefaultsToThePage)
{
    struct Case
    {
        const char* request;
        const char* path;
        const char* query;
    };
    // Only leading slashes are dropped, so "a/b/" keeps its last one. The first question mark
    // splits the request and later ones belong to the query. A path left empty becomes plugin.html
    // even when there is a query, as "?x=1" shows.
    const Case cases[] = {
        { "", "plugin.html", "" },
        { "/", "plugin.html", "" },
        { "///", "plugin.html", "" },
        { "?x=1", "plugin.html", "x=1" },
        { "/assets/plugin-kolmrack-D_22FlRX.js?v=2", "assets/plugin-kolmrack-D_22FlRX.js", "v=2" },
        { "orvaneapi/search?q=a?b&limit=3", "orvaneapi/search", "q=a?b&limit=3" },
        { "//capture.wav", "capture.wav", "" },
        { "a/b/", "a/b/", "" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = kolm::parseResourceRequest (c.request);
        EXPECT_EQ (parsed.path, c.path) << c.request;
        EXPECT_EQ (parsed.query, c.query) << c.request;
    }
}

TEST (ResourceRequest, LastSegmentIgnoresFolders)
{
    EXPECT_EQ (kolm::lastPathSegment ("assets/js/bench-iVg2AbkH.js"), "bench-iVg2AbkH.js");
    EXPECT_EQ (kolm::lastPathSegment ("plugin.html"), "plugin.html");
    EXPECT_EQ (kolm::lastPathSegment ("assets/"), "");
}

TEST (MimeTable, ByNameEndingCaseSensitiveWithOctetStreamForTheRest)
{
    // The whole ending must match in its exact case: ".mjs" and ".woff" stay octet-stream although
    // ".js" and ".woff2" are known.
    const std::pair<const char*, const char*> cases[] = {
        { "plugin.html", "text/html" },
        { "plugin-kolmrack-D_22FlRX.js", "text/javascript" },
        { "plugin-kolmrack-Dmspm2gE.css", "text/css" },
        { "icon.svg", "image/svg+xml" },
        { "kolm-rock-mark-BT_clZyH.png", "image/png" },
        { "Archivo-latin-BEIDiHaE.woff2", "font/woff2" },
        { "Loop-100-abcdefgh.wav", "audio/wav" },
        { "versions.json", "application/json" },
        { "SignalsmithStretch-CN6NOA0F.mjs", "application/octet-stream" },
        { "PLUGIN.HTML", "application/octet-stream" },
        { "font.woff", "application/octet-stream" },
        { "noextension", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ (kolm::mimeTypeFor (name), type) << name;
}

std::vector<std::byte> bytesOf (const char* data, int size)
{
    const auto* first = reinterpret_cast<const std::byte*> (data);
    // Two pointers select the range constructor, so this copies size bytes. The length comes from
    // the table and not from a terminator, which keeps zero bytes inside images and fonts.
    return { first, first + size };
}

TEST (EmbeddedFiles, EveryEntryIsServedByItsSourceNameWithItsBytesAndType)
{
    // The count is fixed on purpose of the check: embedding one file more or less needs this
    // number changed too.
    ASSERT_EQ (WebFiles::namedResourceListSize, 26);
    for (int i = 0; i < WebFiles::namedResourceListSize; ++i)
    {
        // The list holds resource names such as plugin_html; the lookup under test wants the
        // source name, plugin.html, so each entry is translated first.
        const char* resourceName = WebFiles::namedResourceList[i];
        const juce::String fileName (WebFiles::getNamedResourceOriginalFilename (resourceName));
        int size = 0;
        const char* data = WebFiles::getNamedResource (resourceName, size);

        const auto served = kolm::findEmbeddedFile (fileName);
        // Asserted, since the lines below read through the optional.
        ASSERT_TRUE (served.has_value()) << fileName;
        EXPECT_EQ (served->data, bytesOf (data, size)) << fileName;
        EXPECT_EQ (served->mimeType, kolm::mimeTypeFor (fileName)) << fileName;
    }
}

TEST (EmbeddedFiles, TheTableNamesEachFileOnceAndKnowsNoOtherName)
{
    // insert().second is false for a name already in the set, which is how a duplicate shows.
    std::set<std::string> resourceNames, fileNames;
    for (int i = 0; i < WebFiles::namedResourceListSize; ++i)
    {
        const char* name = WebFiles::namedResourceList[i];
        // Asserted because a std::string must not be built from a null pointer, as happens two
        // lines on.
        ASSERT_NE (WebFiles::getNamedResourceOriginalFilename (name), nullptr) << name;
        EXPECT_TRUE (resourceNames.insert (name).second) << name;
        EXPECT_TRUE (fileNames.insert (WebFiles::getNamedResourceOriginalFilename (name)).second) << name;
    }

    // The cast gives the list one element type, const char*. "plugin.html" counts as unknown here
    // because this lookup takes resource names, not file names.
    for (const char* unknown : { (const char*) nullptr, "", "plugin.html", "no_such_file_js" })
    {
        // Starting from -1 shows that the failed lookup itself writes the 0.
        int size = -1;
        EXPECT_EQ (WebFiles::getNamedResource (unknown, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (WebFiles::getNamedResourceOriginalFilename ("no_such_file_js"), nullptr);
    EXPECT_STREQ (WebFiles::getNamedResourceOriginalFilename ("plugin_html"), "plugin.html");
}

TEST (EmbeddedFiles, LookupIsByExactSourceFileName)
{
    ASSERT_TRUE (kolm::findEmbeddedFile ("plugin.html").has_value());
    EXPECT_EQ (kolm::findEmbeddedFile ("plugin.html")->mimeType, "text/html");
    EXPECT_FALSE (kolm::findEmbeddedFile ("Plugin.html").has_value());
    EXPECT_FALSE (kolm::findEmbeddedFile ("plugin.htm").has_value());
    EXPECT_FALSE (kolm::findEmbeddedFile ("plugin_html").has_value()); // the resource name is no file name
    EXPECT_FALSE (kolm::findEmbeddedFile ("").has_value());
}

//==============================================================================
uint32_t readLe (const std::vector<std::byte>& bytes, size_t offset, int count)
{
    // Byte i is shifted up by 8 * i bits: 80 BB 00 00 reads as 0xBB80, 48000. count may be 4 at
    // most, and the index is not checked against the vector's end.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= (uint32_t) bytes[offset + (size_t) i] << (8 * i);
    return value;
}

int16_t sampleAt (const std::vector<std::byte>& wav, size_t frame, int channel)
{
    // The samples start after a 44-byte header, four bytes a frame with the right channel second:
    // frame 2, channel 1 is at 44 + 8 + 2 = 54. The cast restores the sign.
    return (int16_t) readLe (wav, 44 + frame * 4 + (size_t) channel * 2, 2);
}

bool textAt (const std::vector<std::byte>& bytes, size_t offset, const char* text)
{
    return std::memcmp (bytes.data() + offset, text, std::strlen (text)) == 0;
}

TEST (CaptureWav, HeaderFieldsAreTheSixteenBitStereoLayout)
{
    const std::vector<float> left (3, 0.0f), right (3, 0.0f);
    const auto wav = kolm::makeCaptureWav (left, right, 48000.7);
    // Three frames give 12 data bytes. The size at offset 4 leaves out the first eight bytes of
    // the file, so it is 56 - 8 = 48, written below as 12 + 36.
    ASSERT_EQ (wav.size(), 44u + 3u * 4u);
    EXPECT_TRUE (textAt (wav, 0, "RIFF"));
    EXPECT_EQ (readLe (wav, 4, 4), 12u + 36u);
    EXPECT_TRUE (textAt (wav, 8, "WAVEfmt "));
    EXPECT_EQ (readLe (wav, 16, 4), 16u);
    EXPECT_EQ (readLe (wav, 20, 2), 1u);
    EXPECT_EQ (readLe (wav, 22, 2), 2u);
    EXPECT_EQ (readLe (wav, 24, 4), 48000u); // truncated
    // The byte rate is taken from the rate already cut: 48000 * 4 is 192000, while 48000.7 * 4
    // would give 192002.
    EXPECT_EQ (readLe (wav, 28, 4), 192000u);
    EXPECT_EQ (readLe (wav, 32, 2), 4u);
    EXPECT_EQ (readLe (wav, 34, 2), 16u);
    EXPECT_TRUE (textAt (wav, 36, "data"));
    EXPECT_EQ (readLe (wav, 40, 4), 12u);
}

TEST (CaptureWav, SamplesScaleSymmetricallyAndCutTowardsZero)
{
    // The scaling is that of the scope samples: limit, multiply by 32767, cut towards zero. So
    // 0.25 gives 8191.75 and 8191, 0.00004 gives 1.31 and 1, and -0.00001 gives 0. The channels
    // differ in each frame, so a swap would show.
    const std::vector<float> left { 1.0f, -1.0f, 0.99999f, 2.0f, -2.0f, 0.5f, -0.00001f, std::nanf ("") };
    const std::vector<float> right { 0.0f, 0.25f, -0.99999f, -1.5f, 1.5f, -0.5f, 0.00004f, 0.1f };
    const int16_t expectedLeft[] = { 32767, -32767, 32766, 32767, -32767, 16383, 0, 0 };
    const int16_t expectedRight[] = { 0, 8191, -32766, -32767, 32767, -16383, 1, 3276 };

    const auto wav = kolm::makeCaptureWav (left, right, 44100.0);
    ASSERT_EQ (wav.size(), 44u + left.size() * 4u);
    for (size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_EQ (sampleAt (wav, i, 0), expectedLeft[i]) << "frame " << i;
        EXPECT_EQ (sampleAt (wav, i, 1), expectedRight[i]) << "frame " << i;
    }
}

TEST (CaptureWav, NothingToWriteGivesNoFile)
{
    // No samples, or a rate of 0, gives an empty vector and not a bare 44-byte header.
    EXPECT_TRUE (kolm::makeCaptureWav ({}, {}, 48000.0).empty());
    EXPECT_TRUE (kolm::makeCaptureWav ({ 0.1f }, { 0.1f }, 0.0).empty());
}
} // namespace
