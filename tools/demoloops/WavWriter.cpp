/*
 * Builds a complete WAV file in memory and returns its bytes. The put helpers append to the end of
 * a vector, lowest byte first whatever the host's byte order, so the calls in writeStereoWav16
 * spell out the file from front to back. Only the RIFF size is filled in afterwards.
 */
#include "WavWriter.h"

namespace demoloops
{
namespace
{
constexpr int channels = 2, bitsPerSample = 16, bytesPerFrame = channels * bitsPerSample / 8;
constexpr uint16_t pcmFormat = 1;

void put16 (std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back ((uint8_t) (v & 0xff));
    out.push_back ((uint8_t) ((v >> 8) & 0xff));
}

void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    put16 (out, v & 0xffff);
    put16 (out, v >> 16);
}

void putTag (std::vector<uint8_t>& out, const char* fourCC)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) fourCC[i]);
}

// An INFO entry: a zero-terminated string, padded to an even size as RIFF wants.
void putInfo (std::vector<uint8_t>& out, const char* id, const std::string& text)
{
    if (text.empty())
        return;
    // The size counts the terminator but not the pad byte: "Loop" is stored with size 5, followed
    // by 6 bytes.
    const uint32_t size = (uint32_t) text.size() + 1;
    putTag (out, id);
    put32 (out, size);
    for (const char c : text)
        out.push_back ((uint8_t) c);
    out.push_back (0);
    if (size % 2 != 0)
        out.push_back (0);
}
} // namespace

std::vector<uint8_t> writeStereoWav16 (const std::vector<int16_t>& interleaved, int sampleRate, const WavInfo& info)
{
    // Built apart from the file because its chunk size has to be written before its content.
    std::vector<uint8_t> list;
    putTag (list, "INFO");
    putInfo (list, "INAM", info.title);
    putInfo (list, "ISFT", info.software);

    const uint32_t dataBytes = (uint32_t) interleaved.size() * 2;
    std::vector<uint8_t> out;
    out.reserve (44 + list.size() + 8 + dataBytes);
    putTag (out, "RIFF");
    put32 (out, 0); // patched below
    putTag (out, "WAVE");

    putTag (out, "fmt ");
    put32 (out, 16);
    put16 (out, pcmFormat);
    put16 (out, channels);
    put32 (out, (uint32_t) sampleRate);
    put32 (out, (uint32_t) (sampleRate * bytesPerFrame));
    put16 (out, bytesPerFrame);
    put16 (out, bitsPerSample);

    putTag (out, "LIST");
    put32 (out, (uint32_t) list.size());
    out.insert (out.end(), list.begin(), list.end());

    putTag (out, "data");
    put32 (out, dataBytes);
    // The cast keeps the two's complement bits: -2 becomes 0xfffe and is written as fe ff.
    for (const int16_t s : interleaved)
        put16 (out, (uint16_t) s);

    // The RIFF size leaves out the tag and the size field itself, 8 bytes.
    const uint32_t riffSize = (uint32_t) out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[(size_t) (4 + i)] = (uint8_t) ((riffSize >> (8 * i)) & 0xff);
    return out;
}
} // namespace demoloops
