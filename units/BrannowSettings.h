#pragma once

// BRANNOW's 33 settings as unit messages address them, and its constant tables. All
// settings run 0..1 except the choices, which hold an index into their table.
namespace brannow
{
enum Setting
{
    console = 0,  // choice: the profiles below
    crunch = 1,   // bit and rate reduction depth
    bias = 2,     // 0 bits only ... 1 rate only
    alias = 3,    // share of unfiltered signal fed to the converter
    recon = 4,    // choice: Native, Raw, Soft
    dither = 5,
    quirk = 6,    // console quirk amount
    chip = 7,     // chip voice level
    duty = 8,     // choice: 12.5 %, 25 %, 50 %
    chipOct = 9,  // choice: 0, -1, -2 octaves
    chipTone = 10, // chip low-pass 800 x 15^x Hz
    chipGate = 11, // chip gate -60 + 48 x dB
    noise = 12,   // noise level (x^1.5)
    nMode = 13,   // choice: Long, Short
    nPitch = 14,  // noise period (16 steps)
    nKey = 15,    // choice: Hats, Snare, All, Free
    nDecay = 16,  // key release 10 x 40^x ms
    echo = 17,    // echo send x^2 x 1.2
    eNote = 18,   // choice: echo time, see echoBeats
    eFb = 19,     // feedback x 0.9
    eTone = 20,   // echo low-pass 1200 x 10^x Hz
    eDegrade = 21,
    ePing = 22,   // choice
    drive = 23,   // drive x 24 dB
    clip = 24,    // choice: Soft, Hard, Wrap
    contacts = 25, // bad contacts
    crushOn = 26, // choice
    chipOn = 27,  // choice
    noiseOn = 28, // choice
    echoOn = 29,  // choice
    dacOn = 30,   // choice
    mix = 31,     // dry/wet
    output = 32,  // output gain (x - 0.5) x 24 dB
    numSettings = 33
};

constexpr double defaults[numSettings] = {
    1.0,  0.25, 0.5, 0.35, 0.0,  0.0, 0.3,  0.15, 2.0, 0.0, 0.6, 0.3, 0.2, 0.0, 0.7, 0.0, 0.35,
    0.1,  3.0,  0.35, 0.4, 0.3,  0.0, 0.15, 0.0,  0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5,
};

// Number of entries of a setting's choice table, 0 for a continuous setting.
constexpr int choiceCount (int index) noexcept
{
    switch (index)
    {
        case console:
        case nKey: return 4;
        case recon:
        case duty:
        case chipOct:
        case clip: return 3;
        case eNote: return 7;
        case nMode:
        case ePing:
        case crushOn:
        case chipOn:
        case noiseOn:
        case echoOn:
        case dacOn: return 2;
        default: return 0;
    }
}

struct ConsoleProfile
{
    const char* name;
    int year;
    double bits;
    double rate; // Hz
};

enum Console
{
    pocket4 = 0, // quirk: a small speaker
    home8 = 1,   // quirk: delta modulation
    super16 = 2, // quirk: block-scaled 4-bit samples
    disc32 = 3,  // quirk: IMA ADPCM
    numConsoles = 4
};

constexpr ConsoleProfile consoles[numConsoles] = {
    { "POCKET 4", 1989, 4.0, 8192.0 },
    { "HOME 8", 1985, 7.0, 16744.0 },
    { "SUPER 16", 1991, 8.0, 32000.0 },
    { "DISC 32", 1995, 12.0, 22050.0 },
};

enum Reconstruction
{
    nativeRecon = 0,
    rawRecon = 1,
    softRecon = 2
};

enum Key
{
    hatsKey = 0,
    snareKey = 1,
    allKey = 2,
    freeKey = 3
};

enum Clip
{
    softClip = 0,
    hardClip = 1,
    wrapClip = 2
};

// Noise periods in clocks of the noise clock, from the longest to the shortest step.
constexpr double noiseClock = 1789773.0; // Hz
constexpr int numNoisePeriods = 16;
constexpr double noisePeriods[numNoisePeriods] = { 4,   8,   16,  32,  64,  96,   128,  160,
                                                   202, 254, 380, 508, 762, 1016, 2034, 4068 };

constexpr double keyGains[3] = { 9.0, 3.0, 1.4 }; // Hats, Snare, All

// The chip's pulse: comparator threshold (of its envelope) and the pulse's mean, by duty.
constexpr double dutyThresholds[3] = { 0.72, 0.42, 0.0 };
constexpr double dutyMeans[3] = { 0.125, 0.25, 0.5 };

// Echo times in beats: 1/16, 1/8T, 1/8, 1/8D, 1/4, 1/4D, 1/2.
constexpr int numNotes = 7;
constexpr double echoBeats[numNotes] = { 0.25, 1.0 / 3.0, 0.5, 0.75, 1.0, 1.5, 2.0 };
} // namespace brannow
