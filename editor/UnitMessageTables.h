#pragma once

#include <array>

// The words of the page's unit messages and the indices they stand for: the names
// of each message unit's settings, HALVERN's section bits and the engine's own
// message indices. Plain data; the parsers read it.
namespace kolm::unitmsg
{
struct NamedIndex
{
    const char* name;
    int index;
};

// HALVERN (unit 12): index = position.
inline constexpr std::array<const char*, 38> halvernParamNames {
    "inGain", "lowShelf", "lowMid", "highMid", "top", "drive", "character", "bits", "rate", "lowpass", "highpass", "resonance",
    "threshold", "ratio", "attack", "release", "transient", "sustain", "size", "decay", "gate", "preDelay", "damping", "outGain",
    "sub", "medMode", "medAmount", "medAge", "medBw", "medInst", "medNoise",
    "thTime", "thFb", "thTone", "thLevel", "thMode", "thSend", "mix"
};

// ZEPHRIN (unit 13): twelve global names, then band prefix + band suffix, whose
// index is band x bandStride + suffix position.
inline constexpr std::array<NamedIndex, 12> zephrinGlobalNames { {
    { "disp", 88 }, { "refract", 89 }, { "xo1", 90 }, { "xo2", 91 }, { "xo3", 92 }, { "wow", 93 },
    { "spSize", 94 }, { "spDecay", 95 }, { "spTone", 96 }, { "glue", 97 }, { "mix", 98 }, { "output", 99 }
} };
inline constexpr std::array<const char*, 4> zephrinBandPrefixes { "sub", "body", "crack", "air" };
inline constexpr std::array<const char*, 22> zephrinBandSuffixes {
    "Glow", "Char", "Punch", "Sustain", "Tone", "Width", "Pan", "Echo", "Note", "Fb", "Damp",
    "Ping", "Duck", "Space", "Level", "Mute", "Solo", "Atk", "GlowOn", "PunchOn", "EchoOn", "SpaceOn"
};
inline constexpr int zephrinBandStride = 22;

// BRANNOW (unit 14): index = position.
inline constexpr std::array<const char*, 33> brannowParamNames {
    "console", "crunch", "bias", "alias", "recon", "dither", "quirk", "chip", "duty", "chipOct", "chipTone", "chipGate",
    "noise", "nMode", "nPitch", "nKey", "nDecay", "echo", "eNote", "eFb", "eTone", "eDegrade", "ePing",
    "drive", "clip", "contacts", "crushOn", "chipOn", "noiseOn", "echoOn", "dacOn", "mix", "output"
};

// SKERRIN (unit 15): the alias is looked up first, then index = position.
inline constexpr NamedIndex skerrinAlias { "_mix", 21 };
inline constexpr std::array<const char*, 22> skerrinParamNames {
    "pressure", "humidity", "wind", "storm", "temp", "strike", "cell", "path", "rate", "range", "front", "output",
    "kx", "ky", "sx", "sy", "hx", "hy", "stormX", "stormY", "split", "mix"
};

// HALVERN's section-bypass bits, by the page's section names.
inline constexpr std::array<NamedIndex, 7> halvernSectionBits { {
    { "tone", 1 }, { "grit", 2 }, { "filter", 4 }, { "squash", 8 }, { "hit", 16 }, { "room", 32 }, { "output", 64 }
} };

// The engine's own message indices and their ranges.
inline constexpr int halvernMaskIndex = 1000;
inline constexpr int halvernThresholdIndex = 1001;
inline constexpr double halvernDefaultThresholdDb = 6.0;
inline constexpr int halvernFirstOrderIndex = 1010;
inline constexpr int halvernNumSections = 6;
inline constexpr int halvernFirstSection = 1, halvernLastSection = 6;

inline constexpr int skerrinFirstPathIndex = 1000; // x of point k at 1000 + 2k, y at 1001 + 2k
inline constexpr int skerrinPathPoints = 64;
inline constexpr int skerrinMapSwitchIndex = 1500;

inline constexpr int ombryTransportIndex = 1000;
inline constexpr double ombryStopped = 0.0, ombryPlaying = 1.0, ombryRestart = 2.0;
inline constexpr int ombryNumParameters = 44; // OMBRY's settings 0..43

inline constexpr int raveloNumValues = 57;
} // namespace kolm::unitmsg
