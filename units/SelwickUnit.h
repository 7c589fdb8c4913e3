#pragma once

#include <cstdint>

// SELWICK (unit 5): four-band equaliser with band solo.
// For now a placeholder that passes audio through with no latency.
struct SelwickUnit
{
    double soloTarget = 0.0; // written by the processor every block

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (double hpOn, double hp, double lowOn, double low, double midOn, double midHz, double mid, double midQ, double highOn, double high, double out);
    void process (double& left, double& right) noexcept;
};
