#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The ten demo drum loops the product embeds, synthesised by our own generator. The
// output is bit-identical on every machine: the build writes the files from here.
namespace demoloops
{
constexpr int numDemoLoops = 10;
constexpr int demoLoopSampleRate = 44100;

struct DemoLoopInfo
{
    const char* title; // letters, digits and underscores
    int bpm;
    int frames;
};

// index 0 .. numDemoLoops - 1; anything else throws std::out_of_range.
DemoLoopInfo demoLoopInfo (int index);

enum HitType
{
    kickHit = 0,
    snareHit = 1,
    hatHit = 2,       // closed, open and pedal hats and the ride
    percussionHit = 3 // congas, toms, cross-stick, shaker, tambourine, cowbell
};

struct DemoHit
{
    int frame; // where the voice starts, 0 .. frames - 1
    int type;  // a HitType
    double velocity; // 0 .. 1
};

// The generator's own hits of loop index, sorted by frame.
std::vector<DemoHit> demoLoopHits (int index);

// The whole WAV file of loop index.
std::vector<uint8_t> renderDemoLoopWav (int index);

// "Title-BPM-TAG8.wav", the tag derived from the file's bytes.
std::string demoLoopFileName (int index);
std::string demoLoopFileName (int index, const std::vector<uint8_t>& wavBytes);
} // namespace demoloops
