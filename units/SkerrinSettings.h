#pragma once

// SKERRIN's 22 settings as its unit messages index them, with their defaults and the
// ranges its controls give.
namespace skerrin
{
enum Setting
{
    pressure = 0, // compressor: low pressure squashes harder
    humidity = 1, // room send, wet and damping
    wind = 2,     // flanger and station sends
    storm = 3,    // station drive and rain
    temp = 4,     // tilt
    strike = 5,   // transient gain
    cell = 6,     // storm radius
    path = 7,     // Path, steps 0..5
    rate = 8,     // cycle, steps 0..4 (2, 4, 8, 16, 32 beats)
    range = 9,    // path size
    front = 10,   // path direction, x 360 degrees
    output = 11,  // output gain, (x - 0.5) x 24 dB
    kx = 12,      // Kick pan
    ky = 13,      // Kick depth
    sx = 14,      // Snare pan
    sy = 15,      // Snare depth
    hx = 16,      // Hats pan
    hy = 17,      // Hats depth
    stormX = 18,  // storm centre x
    stormY = 19,  // storm centre y
    split = 20,   // above 0.5: the stations are frequency bands
    mix = 21,     // dry/wet
    numSettings = 22
};

enum Path
{
    still = 0,
    sweep = 1,
    circle = 2,
    figureEight = 3,
    pass = 4,
    drawn = 5,
    lastPath = drawn
};

constexpr int lastRate = 4;
constexpr double cycleBeats[lastRate + 1] = { 2.0, 4.0, 8.0, 16.0, 32.0 };

constexpr double defaults[numSettings] = {
    0.55, // pressure
    0.45, // humidity
    0.25, // wind
    0.35, // storm
    0.5,  // temp
    0.4,  // strike
    0.35, // cell
    2.0,  // path: circle
    2.0,  // rate: 2 bars
    0.4,  // range
    0.6,  // front
    0.5,  // output
    0.5,  // kx
    0.55, // ky
    0.66, // sx
    0.4,  // sy
    0.32, // hx
    0.34, // hy
    0.6,  // stormX
    0.42, // stormY
    0.0,  // split
    1.0,  // mix
};

// The largest value of each setting (every one starts at 0).
constexpr double largest (int index) noexcept
{
    return index == path ? (double) lastPath : (index == rate ? (double) lastRate : 1.0);
}

// Settings that land at once rather than glide (the page's discrete controls and the
// map positions).
constexpr bool snaps (int index) noexcept { return (index >= cell && index <= front) || (index >= kx && index <= split); }

// Settings that glide toward their target on every update.
constexpr bool glides (int index) noexcept { return index != path && index != rate && index != split; }
} // namespace skerrin
