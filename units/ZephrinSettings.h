#pragma once

// ZEPHRIN's 100 settings as unit messages address them: 22 per band (index =
// band x 22 + BandSetting), then 12 globals. All run 0..1 except the choices, which
// hold an index into their table.
namespace zephrin
{
constexpr int numBands = 4; // Sub, Body, Crack, Air
constexpr int settingsPerBand = 22;
constexpr int numSettings = 100;

enum Band
{
    sub = 0,
    body = 1,
    crack = 2,
    air = 3
};

enum BandSetting
{
    glow = 0,      // saturation amount
    character = 1, // choice: Warm, Tape, Fold
    punch = 2,     // attack gain, 0.5 neutral
    sustain = 3,   // sustain gain, 0.5 neutral
    tone = 4,      // tilt, 0.5 flat
    width = 5,     // side gain x 2, 0.5 unchanged
    pan = 6,       // balance, 0.5 centre
    echo = 7,      // echo send (squared)
    note = 8,      // choice: echo time, see noteBeats
    feedback = 9,  // echo feedback x 0.92
    damp = 10,     // echo damping
    ping = 11,     // choice: ping-pong echo
    duck = 12,     // echo ducking
    space = 13,    // space send
    level = 14,    // band gain / 0.75
    mute = 15,     // choice
    solo = 16,     // choice
    attack = 17,   // punch slow attack 2 x 25^x ms
    glowOn = 18,   // choice: glow and tilt on
    punchOn = 19,  // choice
    echoOn = 20,   // choice
    spaceOn = 21   // choice
};

enum Global
{
    dispersion = 88, // pans Body left and Crack right, widens Air
    refract = 89,    // band pre-delays, up to 24 ms on Air
    xo1 = 90,        // Sub/Body split 40 x 10^x Hz
    xo2 = 91,        // Body/Crack split 250 x 10^(1.08 x) Hz
    xo3 = 92,        // Crack/Air split 1800 x 10^(0.92 x) Hz
    wow = 93,        // echo wow depth
    spaceSize = 94,
    spaceDecay = 95,
    spaceTone = 96,
    glue = 97,       // glue compressor amount
    mix = 98,        // dry/wet
    output = 99      // output gain (x - 0.5) x 24 dB
};

constexpr int bandIndex (int band, int setting) noexcept { return band * settingsPerBand + setting; }

// Echo times in beats: 1/32, 1/16T, 1/16, 1/16D, 1/8T, 1/8, 1/8D, 1/4, 1/2.
constexpr int numNotes = 9;
constexpr double noteBeats[numNotes] = { 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75, 1.0, 2.0 };

enum Character
{
    warm = 0,
    tape = 1,
    fold = 2
};

// Number of entries of a band setting's choice table, 0 for a continuous setting.
constexpr int bandChoiceCount (int setting) noexcept
{
    switch (setting)
    {
        case character: return 3;
        case note: return numNotes;
        case ping:
        case mute:
        case solo:
        case glowOn:
        case punchOn:
        case echoOn:
        case spaceOn: return 2;
        default: return 0;
    }
}

constexpr int choiceCount (int index) noexcept
{
    return index < numBands * settingsPerBand ? bandChoiceCount (index % settingsPerBand) : 0;
}

constexpr double bandDefaults[settingsPerBand] = {
    0.15, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0, 5.0, 0.35, 0.45,
    0.0,  0.3, 0.1, 0.75, 0.0, 0.0, 0.7153, 1.0, 1.0, 1.0, 1.0,
};
constexpr double airEchoDefault = 0.2;
constexpr double subSpaceDefault = 0.0;

constexpr double globalDefaults[numSettings - numBands * settingsPerBand] = {
    0.35, 0.0, 0.45, 0.5, 0.5, 0.15, 0.5, 0.45, 0.55, 0.2, 1.0, 0.5,
};

constexpr double defaultValue (int index) noexcept
{
    if (index >= numBands * settingsPerBand)
        return globalDefaults[index - numBands * settingsPerBand];
    const int band = index / settingsPerBand, setting = index % settingsPerBand;
    if (band == air && setting == echo)
        return airEchoDefault;
    if (band == sub && setting == space)
        return subSpaceDefault;
    return bandDefaults[setting];
}
} // namespace zephrin
