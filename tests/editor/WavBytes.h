#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Hand-made WAV files for tests, written byte by byte (no framework writer), so that a
// test can also make files whose header and bytes disagree.
namespace wavbytes
{
struct Spec
{
    int channels = 1;
    uint32_t sampleRate = 44100;
    int format = 1;           // 1 PCM, 3 float
    int bitsPerSample = 16;
    std::vector<float> interleaved; // frames x channels
    int64_t declaredDataBytes = -1; // -1: the true size
    bool listChunk = false;         // a "LIST" chunk between "fmt " and "data"
};

inline void put (std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff));
}

inline std::string make (const Spec& spec)
{
    std::string data;
    for (float x : spec.interleaved)
    {
        if (spec.format == 3)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, &x, 4);
            put (data, bits, 4);
        }
        else
        {
            put (data, (uint32_t) (int16_t) juce::roundToInt (x * 32767.0f), 2);
        }
    }

    std::string body = "WAVE";
    body += "fmt ";
    put (body, 16, 4);
    put (body, (uint32_t) spec.format, 2);
    put (body, (uint32_t) spec.channels, 2);
    put (body, spec.sampleRate, 4);
    const int bytesPerFrame = spec.channels * spec.bitsPerSample / 8;
    put (body, spec.sampleRate * (uint32_t) bytesPerFrame, 4);
    put (body, (uint32_t) bytesPerFrame, 2);
    put (body, (uint32_t) spec.bitsPerSample, 2);
    if (spec.listChunk)
    {
        body += "LIST";
        put (body, 18, 4);
        body += "INFOINAM";
        put (body, 5, 4);
        body += std::string ("Loop\0\0", 6); // odd length, padded to even
    }
    body += "data";
    put (body, spec.declaredDataBytes >= 0 ? (uint32_t) spec.declaredDataBytes : (uint32_t) data.size(), 4);
    body += data;

    std::string file = "RIFF";
    put (file, (uint32_t) body.size(), 4);
    return file + body;
}

inline juce::String base64Of (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}
} // namespace wavbytes
