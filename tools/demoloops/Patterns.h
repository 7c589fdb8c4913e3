#pragma once

#include "DrumVoices.h"

#include <vector>

namespace demoloops
{
// One row of a drum grid. Each character is one step: '.' rests, a digit 1..9 plays
// the lane's instrument at velocity digit / 9, and a letter plays another instrument
// (lower case soft, upper case hard): o open hat, p pedal hat, r ride, x cross-stick,
// h / l high / low conga, t / f high / floor tom, c cowbell, s shaker, m tambourine.
// '|' and ' ' only separate bars for the reader. A row shorter than the loop repeats.
struct Lane
{
    Instrument instrument;
    const char* steps;
};

struct LoopRecipe
{
    const char* title;
    int bpm;
    int frames;
    int beatsPerBar, stepsPerBeat, bars;
    double swing;       // where the second of each pair of steps falls: 0.5 straight, 2/3 a triplet
    double snareLateMs; // a laid-back backbeat
    double room;        // reverb send level
    double peakDb;
    Kit kit;
    std::vector<Lane> lanes;
};

const LoopRecipe& recipeOf (int index);

struct PlacedHit
{
    int frame;
    Instrument instrument;
    double velocity;
    int maxLength; // samples; shorter than the voice when a closed hat chokes an open one
};

// The hits of a loop at their sample positions (swing, push and pull and velocity
// variation included), sorted by position. The grid is spread over exactly the
// loop's frame count, so the pattern meets itself at the loop point.
std::vector<PlacedHit> placeHits (const LoopRecipe& recipe, Random& random);
} // namespace demoloops
