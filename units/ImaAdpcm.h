#pragma once

#include <cstdint>

// One channel of the IMA ADPCM codec of the published IMA standard: each step encodes
// a 16-bit sample as a 4-bit code against the predictor and decodes it again, so the
// predictor is what a player of the stream would output.
struct ImaAdpcm
{
    static constexpr int numSteps = 89;
    static const int16_t stepTable[numSteps];
    static const int8_t indexTable[16];

    int32_t predictor = 0; // -32768..32767
    int32_t index = 0;     // 0..88

    // Encodes and decodes one sample (clamped to 16 bits); gives the 4-bit code, and
    // leaves the decoded sample in `predictor`.
    int step (int32_t sample) noexcept;

    void reset() noexcept { predictor = index = 0; }
};
