#include "SelwickUnit.h"

#include "../dsp/Finite.h"
#include "../dsp/Glide.h"
#include "../dsp/LanePair.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double glideSeconds = 0.02;
constexpr int controlInterval = 32;
constexpr double snapDistance = 0.00001;
constexpr double frequencyLimit = 0.45; // of the sample rate
constexpr double butterworthQ = 0.7071067811865476;

constexpr double hpMinHz = 20.0, hpMaxHz = 330.0, hpDefaultHz = 35.0;
constexpr double midMinHz = 100.0, midMaxHz = 8200.0, midDefaultHz = 740.0;
constexpr double midMinQ = 0.3, midMaxQ = 8.0, midDefaultQ = 1.1;
constexpr double lowShelfHz = 160.0;
constexpr double highShelfHz = 4200.0;

constexpr double bandGainSpanDb = 24.0, bandGainFloorDb = -12.0; // -12..+12 dB
constexpr double outSpanDb = 18.0, outFloorDb = -12.0;           // -12..+6 dB
constexpr double flatGainDb = 0.01; // gains this small count as exactly 0, so the unit can bypass

constexpr double soloQScale = 2.0;
constexpr double soloMinQ = 4.0, soloMaxQ = 16.0;

double logMap (double v, double lo, double hi) noexcept
{
    return std::log (lo) + (std::log (hi) - std::log (lo)) * v;
}

double switchValue (double v) noexcept { return v > 0.5 ? 1.0 : 0.0; }

double snapToZero (double db) noexcept { return std::abs (db) < flatGainDb ? 0.0 : db; }

double bandGain (double on, double value) noexcept
{
    return on > 0.5 ? snapToZero (bandGainSpanDb * value + bandGainFloorDb) : 0.0;
}

} // namespace

void SelwickUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    glide = 1.0 - std::exp (-controlInterval / (glideSeconds * sampleRate));

    hpLogHz = currentHpLogHz = std::log (hpDefaultHz);
    hpOn = currentHpOn = 0.0;
    lowDb = currentLowDb = 0.0;
    midLogHz = currentMidLogHz = std::log (midDefaultHz);
    midDb = currentMidDb = 0.0;
    midLogQ = currentMidLogQ = std::log (midDefaultQ);
    highDb = currentHighDb = 0.0;
    outDb = currentOutDb = 0.0;
    soloTarget = currentSolo = 0.0;

    updateCoefficients();
    reset();
}

void SelwickUnit::reset() noexcept
{
    resetFilters();
    tick = 0;
}

void SelwickUnit::resetFilters() noexcept
{
    highPass.reset();
    lowShelf.reset();
    peak.reset();
    highShelf.reset();
    soloBandPass.reset();
}

void SelwickUnit::setParameters (double hpOnValue, double hp, double lowOn, double low, double midOn, double midHz,
                                 double mid, double midQ, double highOn, double high, double out) noexcept
{
    hpLogHz = logMap (unitRange (hp), hpMinHz, hpMaxHz);
    hpOn = switchValue (unitRange (hpOnValue));
    lowDb = bandGain (unitRange (lowOn), unitRange (low));
    midDb = bandGain (unitRange (midOn), unitRange (mid));
    highDb = bandGain (unitRange (highOn), unitRange (high));
    midLogHz = logMap (unitRange (midHz), midMinHz, midMaxHz);
    midLogQ = logMap (unitRange (midQ), midMinQ, midMaxQ);
    outDb = snapToZero (outSpanDb * unitRange (out) + outFloorDb);
}

void SelwickUnit::updateCoefficients() noexcept
{
    const double limit = frequencyLimit * sampleRate;
    const double midHz = std::min (limit, std::exp (currentMidLogHz));
    const double midQ = std::exp (currentMidLogQ);

    designBiquad (HighPass, std::exp (currentHpLogHz), sampleRate, butterworthQ, 0.0, highPass.coeffs);
    designBiquad (LowShelf, std::min (limit, lowShelfHz), sampleRate, 1.0, currentLowDb, lowShelf.coeffs);
    designBiquad (Peak, midHz, sampleRate, midQ, currentMidDb, peak.coeffs);
    designBiquad (HighShelf, std::min (limit, highShelfHz), sampleRate, 1.0, currentHighDb, highShelf.coeffs);
    designBiquad (BandPass, midHz, sampleRate, std::clamp (soloQScale * midQ, soloMinQ, soloMaxQ), 0.0,
                  soloBandPass.coeffs);

    outGain = std::pow (10.0, currentOutDb / 20.0);
}

bool SelwickUnit::glideStep() noexcept
{
    bool changed = false;
    changed |= glideToward (currentHpLogHz, hpLogHz, glide, snapDistance);
    changed |= glideToward (currentHpOn, hpOn, glide, snapDistance);
    changed |= glideToward (currentLowDb, lowDb, glide, snapDistance);
    changed |= glideToward (currentMidLogHz, midLogHz, glide, snapDistance);
    changed |= glideToward (currentMidDb, midDb, glide, snapDistance);
    changed |= glideToward (currentMidLogQ, midLogQ, glide, snapDistance);
    changed |= glideToward (currentHighDb, highDb, glide, snapDistance);
    changed |= glideToward (currentOutDb, outDb, glide, snapDistance);
    changed |= glideToward (currentSolo, soloTarget, glide, snapDistance);
    return changed;
}

void SelwickUnit::controlStep() noexcept
{
    tick = controlInterval - 1;

    if (glideStep())
    {
        flat = false;
        updateCoefficients();
        return;
    }
    if (allZero())
    {
        // Stale states would click when the unit next leaves the bypass.
        if (! flat)
            resetFilters();
        flat = true;
    }
    else
    {
        flat = false;
    }
}

namespace
{
// One StereoBiquad over a run, its two channels side by side in a lane pair (the same
// steps as StereoBiquad::process in each lane), its states kept in the lanes meanwhile.
struct LaneBiquad
{
    LanePair b0, b1, b2, a1, a2, z1, z2;

    explicit LaneBiquad (const StereoBiquad& f) noexcept
        : b0 (LanePair::both (f.coeffs.b0)),
          b1 (LanePair::both (f.coeffs.b1)),
          b2 (LanePair::both (f.coeffs.b2)),
          a1 (LanePair::both (f.coeffs.a1)),
          a2 (LanePair::both (f.coeffs.a2)),
          z1 (LanePair::of (f.z1[0], f.z1[1])),
          z2 (LanePair::of (f.z2[0], f.z2[1]))
    {
    }

    LanePair process (LanePair x) noexcept
    {
        const LanePair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void storeStates (StereoBiquad& f) const noexcept
    {
        f.z1[0] = z1.left();
        f.z1[1] = z1.right();
        f.z2[0] = z2.left();
        f.z2[1] = z2.right();
    }
};
} // namespace

// Each sample of the run through the high-pass, the shelves, the peak and the output
// gain, beside the solo band-pass of the input; left and right in one lane pair.
void SelwickUnit::processRun (double* left, double* right, int length) noexcept
{
    LaneBiquad hp (highPass), low (lowShelf), mid (peak), high (highShelf), solo (soloBandPass);
    const LanePair hpOnLanes = LanePair::both (currentHpOn);
    const LanePair gain = LanePair::both (outGain);
    const LanePair soloLanes = LanePair::both (currentSolo);
    for (int i = 0; i < length; ++i)
    {
        const LanePair x = LanePair::of (left[i], right[i]);
        const LanePair h = hp.process (x);
        const LanePair a = x + (h - x) * hpOnLanes;
        const LanePair e = gain * high.process (mid.process (low.process (a)));
        const LanePair s = solo.process (x);
        const LanePair y = (s - e) * soloLanes + e;
        left[i] = y.left();
        right[i] = y.right();
    }
    hp.storeStates (highPass);
    low.storeStates (lowShelf);
    mid.storeStates (peak);
    high.storeStates (highShelf);
    solo.storeStates (soloBandPass);
}

// Whether every setting sits on its target and the bypass agrees with them: then a
// control step would only restart its count.
bool SelwickUnit::steady() const noexcept
{
    const bool settled = currentHpLogHz == hpLogHz && currentHpOn == hpOn && currentLowDb == lowDb
                         && currentMidLogHz == midLogHz && currentMidDb == midDb && currentMidLogQ == midLogQ
                         && currentHighDb == highDb && currentOutDb == outDb && currentSolo == soloTarget;
    return settled && flat == allZero();
}

bool SelwickUnit::allZero() const noexcept
{
    return currentHpOn == 0.0 && currentLowDb == 0.0 && currentMidDb == 0.0 && currentHighDb == 0.0
           && currentOutDb == 0.0 && currentSolo == 0.0;
}

void SelwickUnit::process (double& left, double& right) noexcept { processBlock (&left, &right, 1); }

// In runs that start at a control step: a flat run passes untouched without a look at
// its samples. The targets stand still for the block, so when the unit is steady at its
// start every control step of the block is a bare restart of the count.
void SelwickUnit::processBlock (double* left, double* right, int numSamples) noexcept
{
    const bool skipControl = steady();
    for (int start = 0; start < numSamples;)
    {
        if (tick-- <= 0)
        {
            if (skipControl)
                tick = controlInterval - 1;
            else
                controlStep();
        }
        const int length = std::min (numSamples - start, tick + 1);
        tick -= length - 1;
        if (! flat)
            processRun (left + start, right + start, length);
        start += length;
    }
}

bool SelwickUnit::stateIsFinite() const noexcept
{
    return FiniteCheck()
        .add (highPass)
        .add (lowShelf)
        .add (peak)
        .add (highShelf)
        .add (soloBandPass)
        .allFinite();
}
