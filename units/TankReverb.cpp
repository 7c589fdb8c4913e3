#include "TankReverb.h"

#include <cmath>

namespace
{
constexpr double referenceRate = 44100.0;
constexpr int rightChannelSpread = 23;
constexpr int combBases[TankReverb::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allpassBases[TankReverb::numAllpasses] = { 556, 441, 341, 225 };
constexpr int lineHeadroom = 4;
constexpr double combInputGain = 0.015;
constexpr double allpassFeedback = 0.5;
// 3 x the mean comb length (1350 samples) at 44100 Hz: the comb gain that falls 60 dB in one second.
constexpr double decayExponent = 0.09183673469387754;
} // namespace

void TankReverb::prepare (double sampleRate, double decaySeconds, double dampingAmount, double wetGain)
{
    const double scale = sampleRate / referenceRate;
    for (int c = 0; c < 2; ++c)
    {
        const int spread = rightChannelSpread * c;
        for (int j = 0; j < numCombs; ++j)
        {
            combLength[c][j] = (int32_t) ((combBases[j] + spread) * scale);
            combLines[c][j].prepare (combLength[c][j] + lineHeadroom);
            combState[c][j] = 0.0;
        }
        for (int j = 0; j < numAllpasses; ++j)
        {
            allpassLength[c][j] = (int32_t) ((allpassBases[j] + spread) * scale);
            allpassLines[c][j].prepare (allpassLength[c][j] + lineHeadroom);
        }
    }
    feedback = std::pow (10.0, -decayExponent / decaySeconds);
    damping = dampingAmount;
    wet = wetGain;
}

void TankReverb::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < numCombs; ++j)
        {
            combLines[c][j].reset();
            combState[c][j] = 0.0;
        }
        for (auto& line : allpassLines[c])
            line.reset();
    }
}

double TankReverb::processChannel (int c, double x) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < numCombs; ++j)
    {
        auto& line = combLines[c][j];
        const double y = line.tap (combLength[c][j]);
        combState[c][j] = damping * combState[c][j] + (1.0 - damping) * y;
        line.write (combState[c][j] * feedback + x * combInputGain);
        sum += y;
    }

    double u = sum;
    for (int j = 0; j < numAllpasses; ++j)
    {
        auto& line = allpassLines[c][j];
        const double b = line.tap (allpassLength[c][j]);
        line.write (b * allpassFeedback + u);
        u = b - u;
    }
    return u * wet;
}

void TankReverb::process (double inL, double inR, double& outL, double& outR) noexcept
{
    outL = processChannel (0, inL);
    outR = processChannel (1, inR);
}
