/*
 * Turns each sample into a sign and three magnitude bits, then moves the predictor by the decoded
 * amount and adapts the step index, so every call depends on the state the previous one left.
 */
#include "ImaAdpcm.h"

#include <algorithm>

const int16_t ImaAdpcm::stepTable[numSteps] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// The sign half repeats the magnitude half: small codes shrink the step slowly, large ones grow it
// fast.
const int8_t ImaAdpcm::indexTable[16] = { -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8 };

int ImaAdpcm::step (int32_t sample) noexcept
{
    sample = std::clamp (sample, (int32_t) -32768, (int32_t) 32767);
    predictor = std::clamp (predictor, (int32_t) -32768, (int32_t) 32767);
    // The field is public, so it is bounded before it indexes the table.
    index = std::clamp (index, (int32_t) 0, (int32_t) (numSteps - 1));

    int32_t step = stepTable[index];
    int32_t difference = sample - predictor;
    const int sign = difference < 0 ? 8 : 0;
    if (sign != 0)
        difference = -difference;

    // Three bits of the difference in units of the step, and the decoder's view of it.
    int code = 0;
    // Starting at an eighth of the step rounds to mid-interval, so even code 0 can move the
    // predictor.
    int32_t decoded = step >> 3;
    // From a reset state, sample 10 meets step 7: bits 4 and 2 are set, decoded becomes 7 + 3 =
    // 10, and index rises to 6.
    for (int bit = 4; bit >= 1; bit >>= 1)
    {
        if (difference >= step)
        {
            code |= bit;
            difference -= step;
            decoded += step;
        }
        step >>= 1;
    }

    predictor = std::clamp (sign != 0 ? predictor - decoded : predictor + decoded, (int32_t) -32768, (int32_t) 32767);
    code |= sign;
    index = std::clamp (index + indexTable[code], (int32_t) 0, (int32_t) (numSteps - 1));
    return code;
}
