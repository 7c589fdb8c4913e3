#pragma once

// Topology-preserving (Zavalishin) state-variable filter. k is the damping, 1/Q:
// 0.5 rings (Q 2), 1.414 is close to Butterworth.
struct SvfFilter
{
    double ic1 = 0.0, ic2 = 0.0;
    double g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;

    // Cutoff limited to 10 Hz .. 0.45 x sampleRate; the states are left as they are.
    void setup (double sampleRate, double cutoff, double damping) noexcept;

    struct Outputs
    {
        double low, band, high;
    };

    Outputs process (double x) noexcept
    {
        const double t = x - ic2;
        const double band = a1 * ic1 + a2 * t;
        const double low = ic2 + a2 * ic1 + a3 * t;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        return { low, band, x - k * band - low };
    }

    void reset() noexcept { ic1 = ic2 = 0.0; }
};
