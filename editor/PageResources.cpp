/*
 * Splits a web view request into path and query, looks a file name up among the files built into
 * the binary, and turns captured audio into a WAV file in memory. A found file comes back as a
 * copy of its bytes plus a content type picked by its name's ending. The WAV writer computes its
 * sizes first, allocates once, then fills header and samples through one advancing pointer. No
 * state is kept between calls.
 */
#include "PageResources.h"
#include "MimeTable.h"

#include <WebFiles.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kolm
{
ResourceRequest parseResourceRequest (const juce::String& request)
{
    ResourceRequest parsed;
    const int queryStart = request.indexOfChar ('?');
    parsed.path = queryStart < 0 ? request : request.substring (0, queryStart);
    parsed.query = queryStart < 0 ? juce::String() : request.substring (queryStart + 1);

    int firstKept = 0;
    // Reading at the string's end gives 0, so the loop also stops on a path made only of slashes;
    // "//a.js" becomes "a.js".
    while (parsed.path[firstKept] == '/')
        ++firstKept;
    parsed.path = parsed.path.substring (firstKept);

    if (parsed.path.isEmpty())
        parsed.path = pageFileName;
    return parsed;
}

juce::String lastPathSegment (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

juce::String mimeTypeFor (const juce::String& fileName)
{
    // The dot is part of each suffix, so "app.mjs" does not match ".js" and falls through to the
    // fallback type.
    for (const auto& entry : mimeTable)
        if (fileName.endsWith (entry.suffix))
            return entry.mimeType;
    return fallbackMimeType;
}

std::optional<Resource> findEmbeddedFile (const juce::String& fileName)
{
    for (int i = 0; i < WebFiles::namedResourceListSize; ++i)
    {
        const char* resourceName = WebFiles::namedResourceList[i];
        const char* original = WebFiles::getNamedResourceOriginalFilename (resourceName);
        if (original == nullptr || fileName != juce::String::fromUTF8 (original))
            continue;

        int size = 0;
        const char* bytes = WebFiles::getNamedResource (resourceName, size);
        // A name that matches but has no bytes ends the search; later entries are not tried.
        if (bytes == nullptr || size < 0)
            return std::nullopt;

        Resource resource;
        const auto* first = reinterpret_cast<const std::byte*> (bytes);
        resource.data.assign (first, first + size);
        resource.mimeType = mimeTypeFor (fileName);
        return resource;
    }
    return std::nullopt;
}

namespace
{
constexpr int wavHeaderBytes = 44;
constexpr int captureChannels = 2;
constexpr int bytesPerSample = 2;
constexpr int bytesPerFrame = captureChannels * bytesPerSample;
constexpr double fullScale = 32767.0;

void putBytes (std::byte*& out, const char* text, int count)
{
    std::memcpy (out, text, (size_t) count);
    out += count;
}

// Writes the lowest count bytes of value and moves out past them: 44100 (0xAC44) in four bytes is
// 44 AC 00 00.
void putLittleEndian (std::byte*& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        *out++ = (std::byte) ((value >> (8 * i)) & 0xffu);
}

// x * 32767, clamped to +-32767 and cut towards zero, so -32768 never occurs; a value
// that is no number is written as silence.
int16_t toPcm16 (float x) noexcept
{
    const double scaled = (double) x * fullScale;
    // This test must come before the cast, because converting NaN to an integer is undefined.
    if (std::isnan (scaled))
        return 0;
    return (int16_t) juce::jlimit (-fullScale, fullScale, scaled);
}
} // namespace

std::vector<std::byte> makeCaptureWav (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    const size_t frames = std::min (left.size(), right.size());
    const double rate = std::trunc (sampleRate);
    const uint64_t dataBytes = (uint64_t) frames * bytesPerFrame;
    // Written as ! (rate > 0.0) so that NaN is refused too. The rate times 4 must fit the header's
    // 32-bit bytes-per-second field, and the RIFF size counts everything after its own first 8
    // bytes: 1000 frames give 4000 data bytes and a RIFF size of 4036.
    if (frames == 0 || ! (rate > 0.0) || rate * bytesPerFrame > (double) std::numeric_limits<uint32_t>::max()
        || dataBytes + wavHeaderBytes - 8 > std::numeric_limits<uint32_t>::max())
        return {};

    const auto rateValue = (uint32_t) rate;
    // The header writes below must add up to exactly wavHeaderBytes, or the samples would run past
    // the end of this buffer.
    std::vector<std::byte> wav ((size_t) dataBytes + wavHeaderBytes);
    auto* out = wav.data();
    putBytes (out, "RIFF", 4);
    putLittleEndian (out, (uint32_t) (dataBytes + 36), 4);
    putBytes (out, "WAVEfmt ", 8);
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 1, 2); // PCM
    putLittleEndian (out, captureChannels, 2);
    putLittleEndian (out, rateValue, 4);
    putLittleEndian (out, rateValue * bytesPerFrame, 4);
    putLittleEndian (out, bytesPerFrame, 2);
    putLittleEndian (out, 8 * bytesPerSample, 2);
    putBytes (out, "data", 4);
    putLittleEndian (out, (uint32_t) dataBytes, 4);

    // Channels are interleaved, so frame i starts at byte 44 + 4 * i, left sample first.
    for (size_t i = 0; i < frames; ++i)
    {
        putLittleEndian (out, (uint16_t) toPcm16 (left[i]), 2);
        putLittleEndian (out, (uint16_t) toPcm16 (right[i]), 2);
    }
    return wav;
}
} // namespace kolm
