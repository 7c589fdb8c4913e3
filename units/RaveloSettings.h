#pragma once

// RAVELO's 57 settings as the engine stores them from unit messages (the index is
// the message index), and its twelve glided quantities.
namespace ravelo
{
enum Setting
{
    cut = 0,    // base cutoff, 0..1
    res = 1,    // filter resonance, 0..1
    drv = 2,    // base drive, 0..1
    echo = 3,   // base echo feedback, 0..1
    time = 4,   // echo time: 1/4, 1/2, 1 or 2 beats (steps 0..3)
    pit = 5,    // base pitch, 0..1; 0.5 is no shift
    lfo = 6,    // LFO period: 4, 8, 2, 1, 0.5 or 0.25 beats (steps 0..5)
    shape = 7,  // LFO shape (steps 0..4), see LfoShape
    sync = 8,   // LFO locked to the beat position (0 or 1)
    trim = 9,   // input gain, -12..+12 dB
    gain = 10,  // wet output gain, -12..+12 dB
    sense = 11, // band gate sensitivity
    amount = 12, // matrix depth
    tight = 13, // release time of the band sources
    chaos = 14, // depth of the random term
    mix = 15,   // dry/wet balance
    bypass = 16, // dry only (0 or 1)
    firstRoute = 17,  // 17 + 4 source + destination: route switch, steps 0..2, only 1 routes
    firstAmount = 33, // 33 + 4 source + destination: route amount, 0.5 none, 0 full negative, 1 full positive
    firstPad = 49,    // the eight pads, on at 0.5 or more
    numSettings = 57
};

enum Pad
{
    hitPad = 49,
    duckPad = 50,
    openPad = 51,
    dropPad = 52,
    throwPad = 53,
    freezePad = 54,
    chaosPad = 55,
    killPad = 56
};

enum LfoShape
{
    raisedCosine = 0,
    triangle = 1,
    square = 2,
    fallingRamp = 3,
    sampleAndHold = 4,
    numShapes = 5
};

constexpr int numSources = 4;      // low band, mid band, high band, LFO
constexpr int numDestinations = 4; // filter cutoff, drive, echo feedback, pitch

enum Source
{
    lowBand = 0,
    midBand = 1,
    highBand = 2,
    lfoSource = 3
};

enum Destination
{
    toCutoff = 0,
    toDrive = 1,
    toFeedback = 2,
    toPitch = 3
};

// The glided quantities, in the order of the unit's targets and currents.
enum Glided
{
    trimGain = 0,   // input gain
    cutoff = 1,     // low-pass cutoff, Hz
    qDb = 2,        // low-pass Q in dB
    driveDry = 3,   // clean share of the drive stage
    driveWet = 4,   // shaped share of the drive stage
    feedback = 5,   // echo feedback
    echoIn = 6,     // send of the pitch path into the echo
    outGain = 7,    // wet output gain
    pitchRatio = 8, // pitch shift ratio
    echoTime = 9,   // echo time, seconds
    dry = 10,       // dry gain of the output mix
    wet = 11,       // wet gain of the output mix
    numGlided = 12
};

// The settings a new unit starts from: the factory sound.
constexpr double constructedSettings[numSettings] = {
    0.829936015221756,  // cut
    0.169430748745799,  // res
    0.0145206084777601, // drv
    0.0160040843766183, // echo
    1,                  // time: 1/2 beat
    0.5,                // pit
    0,                  // lfo: 4 beats
    0,                  // shape: raised cosine
    1,                  // sync
    0.5,                // trim
    0.5,                // gain
    0.5,                // sense
    2.0 / 3.0,          // amount
    0.726993999490514,  // tight
    0,                  // chaos
    1,                  // mix
    0,                  // bypass
    // route switches: low band to cutoff only
    1, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
    // route amounts
    0.273636615445721, 0.5, 0.5, 0.5,  0.5, 0.5, 0.5, 0.5,  0.5, 0.5, 0.5, 0.5,  0.5, 0.5, 0.5, 0.5,
    // pads
    0, 0, 0, 0, 0, 0, 0, 0,
};

constexpr double constructedGlided[numGlided] = { 1.0, 1000.0, 2.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.25, 0.0, 1.0 };
} // namespace ravelo
