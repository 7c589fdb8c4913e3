#pragma once

#include <cstdint>
#include <vector>

// Test signals and measurements that do not depend on the code under test.
namespace signals
{
constexpr double pi = 3.14159265358979323846;

// Deterministic white noise in -amplitude..amplitude (xorshift32, so every machine
// gives the same samples).
std::vector<float> noise (int length, float amplitude, uint32_t seed = 0x9e3779b9u);

// The same noise in doubles, for the units that work in double.
std::vector<double> noiseInDoubles (int length, uint32_t seed, float amplitude = 0.5f);

// Noise at 1e-300: the subnormal range of doubles is a few hundred decibels below it,
// seconds of decay away (from a loud tail it would take minutes).
std::vector<double> whisper (int length, uint32_t seed);

std::vector<float> sine (int length, double frequency, double sampleRate, double amplitude = 1.0, double phase = 0.0);

// Magnitude of the given frequency in the signal (Goertzel), normalised so that a
// sine of amplitude a reads a.
double goertzel (const float* x, int length, double frequency, double sampleRate);
double goertzel (const double* x, int length, double frequency, double sampleRate);

double rms (const float* x, int length);
double peak (const float* x, int length);
bool allFinite (const float* x, int length);

double toDb (double gain);
double fromDb (double db);

// |H(e^jw)| of a biquad given by its normalised coefficients.
double biquadMagnitude (double b0, double b1, double b2, double a1, double a2, double frequency, double sampleRate);
} // namespace signals
