#pragma once

#include "../dsp/BiquadFilter.h"

// One of SKERRIN's three stations (Kick, Snare, Hats): where its drum comes from (its
// detector gate, or its band of a fixed crossover at 140 Hz and 3.5 kHz), how hard the
// storm drives it, how far back it stands (a darker, quieter, filtered sound) and where
// it sits in the stereo image. The station also tells the unit how much of it goes to
// the wind and to the room.
struct SkerrinStation
{
    enum Kind
    {
        kickStation = 0,
        snareStation = 1,
        hatsStation = 2,
        numStations = 3
    };

    static constexpr int maxSplitSections = 4;

    // The crossover band, per channel, and for Kick the two stages that give it the
    // phase of the 3.5 kHz split the other two bands went through.
    StereoBiquad split[maxSplitSections];
    int splitCount = 0;
    StereoBiquad compensationLowPass[2], compensationHighPass[2];
    bool compensated = false;

    StereoBiquad depthLowPass;

    double stormNow = 0.0, windNow = 0.0; // followed per sample
    double stormTarget = 0.0, windTarget = 0.0;
    double pan = 0.0;        // -1 left .. 1 right
    double panDirect = 1.0;  // the kept share of the channel the pan moves away from
    double panCross = 0.0;   // the share moved onto the other channel
    double depthGain = 1.0;
    double depthMix = 0.0;   // 0 at the front edge: no depth filtering
    double roomSend = 0.0;

    // Designs the station's crossover band for the rate and clears every state.
    void prepare (Kind kind, double sampleRate) noexcept;
    void reset() noexcept;

    // Place on the map from the pan (x) and depth (y) settings, 0..1 each, and the room
    // send from the humidity.
    void place (double x, double y, double humidity, double sampleRate) noexcept;

    // The station's band of the crossover, both channels in place.
    void splitBand (double& left, double& right) noexcept;

    // Drive, depth and pan of the station's input (il, ir); gives the station's output.
    void voice (double il, double ir, double& vl, double& vr) noexcept;

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;
};
