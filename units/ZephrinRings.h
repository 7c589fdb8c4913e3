#pragma once

#include "../dsp/FractionalDelay.h"
#include "RoomBlocks.h"

#include <algorithm>

// ZEPHRIN's rings are all written once per sample from slot 0 on after a reset, so a
// reset only has to clear the slots written since the last one: a unit that starts
// again on every call (input that is no number) clears a few slots, not megabytes.
namespace zephrin
{
inline void clearWritten (FractionalDelay& ring, long writes) noexcept
{
    if (writes < 0 || writes >= (long) ring.size)
        ring.reset();
    else
    {
        std::fill (ring.data.begin(), ring.data.begin() + writes, 0.0);
        ring.writeIndex = 0;
    }
}

inline void clearWritten (Allpass& allpass, long writes) noexcept
{
    if (writes < 0 || writes >= (long) allpass.ring.size())
        allpass.reset();
    else
    {
        std::fill (allpass.ring.begin(), allpass.ring.begin() + writes, 0.0);
        allpass.index = 0;
    }
}
} // namespace zephrin
