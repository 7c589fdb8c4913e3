#pragma once

#include <cmath>

// Guards for recursive states that must stay clean without the host's flush-to-zero.

// A recursive state below this is set to 0: far below hearing, far above the denormal range.
constexpr double tinyLevel = 1.0e-30;

inline double flushTiny (double x) noexcept { return std::abs (x) < tinyLevel ? 0.0 : x; }

// No signal reaches this: a block sum of |input| or a state beyond it (or one that is
// no number at all) is damage, and the unit clears its state.
constexpr double absurdLevel = 1.0e10;

// False for NaN, infinities and anything beyond absurdLevel.
inline bool withinSignalRange (double x) noexcept { return x >= -absurdLevel && x <= absurdLevel; }
