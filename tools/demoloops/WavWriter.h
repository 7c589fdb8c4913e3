#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demoloops
{
// A 16-bit stereo PCM WAV file: "RIFF" / "WAVE", a "fmt " chunk, a "LIST" chunk of
// INFO text entries, then "data". interleaved holds left, right, left, right ...
struct WavInfo
{
    std::string title, software;
};

std::vector<uint8_t> writeStereoWav16 (const std::vector<int16_t>& interleaved, int sampleRate, const WavInfo& info);
} // namespace demoloops
