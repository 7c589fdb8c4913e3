#include "ZephrinBand.h"

#include "../dsp/FastMath.h"
#include "TinyStates.h"
#include "../dsp/StereoPair.h"
#include "ZephrinRings.h"
#include "ZephrinSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

constexpr double preDelaySeconds = 0.03;
constexpr double echoSeconds = 3.2;
constexpr int ringHeadroom = 12;

constexpr double envelopeFloor = 1.0e-5;
constexpr double attackDb = 12.0, sustainDb = 11.0;
constexpr double lowestPunchDb = -24.0, highestPunchDb = 18.0;
constexpr double punchGlide = 0.02;

constexpr double quietGlow = 1.0e-4;
// Warm is tanh(u + 0.18) less tanh(0.18), so that it passes through 0 at rest. (Less
// 0.17808, tanh(0.18) rounded, it would add some -120 dBFS of offset to silence.)
constexpr double warmOffset = 0.18, warmCentre = 0.17808086811733018;

constexpr double shortestEcho = 4.0;
constexpr double rightWowShare = 0.3;
constexpr double echoHighPass = 0.0015;
constexpr double pingPongSend = 0.7;

constexpr double duckAttack = 0.9, duckRelease = 0.9996;
constexpr double duckRange = 3.0;
constexpr double duckGlide = 0.003;

double glowCurve (int character, double u) noexcept { return ZephrinBand::curve (character, u); }

// A read position brought into 0..size (the slow way, for positions far outside).
double wrappedInto (double p, int size) noexcept
{
    if (! std::isfinite (p))
        return 0.0;
    p = std::fmod (p, (double) size);
    if (p < 0.0)
        p += size;
    return p >= size ? 0.0 : p;
}

// A shelf of 0 dB (b0 1, b1 = a1, b2 = a2) with both states at 0 outputs its input.
bool isIdentity (const StereoBiquad& s) noexcept
{
    const auto& c = s.coeffs;
    return c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2 && s.z1[0] == 0.0 && s.z2[0] == 0.0 && s.z1[1] == 0.0
           && s.z2[1] == 0.0;
}
} // namespace

double ZephrinBand::curve (int character, double u) noexcept
{
    return character == zephrin::warm ? fastmath::tanh (u + warmOffset) - warmCentre : u / (1.0 + std::abs (u));
}

void ZephrinBand::prepare (double sampleRate)
{
    // Nothing worked out at another rate holds any more.
    designedTilt = designedCentre = designedPan = std::numeric_limits<double>::quiet_NaN();
    const int preSize = (int) std::floor (preDelaySeconds * sampleRate) + ringHeadroom;
    const int echoSize = (int) std::floor (echoSeconds * sampleRate) + ringHeadroom;
    preL.prepare (preSize);
    preR.prepare (preSize);
    echoL.prepare (echoSize);
    echoR.prepare (echoSize);
}

void ZephrinBand::reset (long writes) noexcept
{
    for (auto* ring : { &preL, &preR, &echoL, &echoR })
        zephrin::clearWritten (*ring, writes);
    tiltLow.reset();
    tiltHigh.reset();
    envFast.value = envSlowAttack.value = envSlowRelease.value = 0.0;
    punchGain = 1.0;
    tapeLpL = tapeLpR = 0.0;
    dampL = dampR = hpL = hpR = 0.0;
    duckEnv = 0.0;
    duckGain = 1.0;
    lfo.restart(); // the phase runs on; its sine is taken afresh
}

void ZephrinBand::settle() noexcept
{
    flushTinyState (tiltLow);
    flushTinyState (tiltHigh);
    for (double* v : { &envFast.value, &envSlowAttack.value, &envSlowRelease.value, &tapeLpL, &tapeLpR, &dampL, &dampR,
                       &hpL, &hpR, &duckEnv })
        flushTinyState (*v);
}

void ZephrinBand::process (double* xl, double* xr, double* echoOutL, double* echoOutR, int n) noexcept
{
    delay (xl, xr, n);
    shapePunch (xl, xr, n);
    glowAndTilt (xl, xr, n);
    place (xl, xr, n);
    runEcho (xl, xr, echoOutL, echoOutR, n);
}

// Refraction: the band arrives a little later than the one below it.
void ZephrinBand::delay (double* xl, double* xr, int n) noexcept
{
    if (mono)
        return; // Sub is never delayed
    const bool delayed = preLength > 0.5;
    const double read = std::max (1.0, preLength); // after the write, 1 reads the sample just written
    for (int k = 0; k < n; ++k)
    {
        preL.write (xl[k]);
        preR.write (xr[k]);
        if (delayed)
        {
            xl[k] = preL.read (read);
            xr[k] = preR.read (read);
        }
    }
}

// Punch: attack and sustain found from the difference of fast and slow followers.
// (The stages work on local copies of their states: the compiler then keeps them in
// registers across the run.)
void ZephrinBand::shapePunch (double* xl, double* xr, int n) noexcept
{
    Env fast = envFast, slowAttack = envSlowAttack, slowRelease = envSlowRelease;
    double g = punchGain;
    const double attackAmount = attackDb * punchAmount, sustainShare = sustainDb * sustainAmount;
    const bool shaping = punchAmount != 0.0 || sustainAmount != 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double m = std::abs (xl[k] + xr[k]) * 0.5;
        const double f = fast.process (m);
        const double sa = slowAttack.process (m);
        const double sr = slowRelease.process (m);
        double target = 1.0;
        if (shaping)
        {
            const double atk = std::clamp ((f - sa) / (f + envelopeFloor), 0.0, 1.0);
            const double sus = std::clamp ((sr - f) / (sr + envelopeFloor), 0.0, 1.0);
            target = fastmath::dbToGain (std::clamp (attackAmount * atk + sustainShare * sus, lowestPunchDb, highestPunchDb));
        }
        g += (target - g) * punchGlide;
        xl[k] *= g;
        xr[k] *= g;
    }
    envFast = fast;
    envSlowAttack = slowAttack;
    envSlowRelease = slowRelease;
    punchGain = g;
}

// Glow: a saturation curve blended in by its amount; then the tilt and the level.
void ZephrinBand::glowAndTilt (double* xl, double* xr, int n) noexcept
{
    if (glowWet > quietGlow)
    {
        const double drive = glowGain, norm = glowNorm, wet = glowWet;
        auto blend = [wet] (double& x, double y) { x += (y - x) * wet; };
        switch (character)
        {
            case zephrin::fold:
                for (int k = 0; k < n; ++k)
                {
                    blend (xl[k], fastmath::sin (xl[k] * drive * pi * 0.5) * norm);
                    blend (xr[k], fastmath::sin (xr[k] * drive * pi * 0.5) * norm);
                }
                break;
            case zephrin::tape:
            {
                const double coeff = tapeCoeff;
                double lpL = tapeLpL, lpR = tapeLpR;
                for (int k = 0; k < n; ++k)
                {
                    lpL += coeff * (glowCurve (zephrin::tape, xl[k] * drive) - lpL);
                    lpR += coeff * (glowCurve (zephrin::tape, xr[k] * drive) - lpR);
                    blend (xl[k], lpL * norm);
                    blend (xr[k], lpR * norm);
                }
                tapeLpL = lpL;
                tapeLpR = lpR;
                break;
            }
            default:
                // Warm, both channels at once (the curve of `curve`, as a pair).
                for (int k = 0; k < n; ++k)
                {
                    const StereoPair x = pairOf (xl[k], xr[k]);
                    const StereoPair y = (fastmath::tanh (x * drive + warmOffset) - warmCentre) * norm;
                    xl[k] += (y[0] - xl[k]) * wet;
                    xr[k] += (y[1] - xr[k]) * wet;
                }
                break;
        }
    }

    // A flat tilt whose filters have come to rest passes the signal unchanged.
    const double g = gain;
    const bool tilted = ! (isIdentity (tiltLow) && isIdentity (tiltHigh));
    double* const channels[2] = { xl, xr };
    for (int ch = 0; ch < 2; ++ch)
    {
        double* x = channels[ch];
        if (tilted)
        {
            tiltHigh.processRun (x, x, n, ch);
            tiltLow.processRun (x, x, n, ch);
        }
        for (int k = 0; k < n; ++k)
            x[k] *= g;
    }
}

// Stereo: Sub is mono; the others get their width and balance.
void ZephrinBand::place (double* xl, double* xr, int n) noexcept
{
    if (mono)
    {
        for (int k = 0; k < n; ++k)
            xl[k] = xr[k] = (xl[k] + xr[k]) * 0.5;
        return;
    }
    const double w = width, gl = panGainL, gr = panGainR;
    for (int k = 0; k < n; ++k)
    {
        const double mid = (xl[k] + xr[k]) * 0.5;
        const double side = (xl[k] - xr[k]) * 0.5 * w;
        xl[k] = (mid + side) * gl;
        xr[k] = (mid - side) * gr;
    }
}

// The echo with wow (the right ring reads a little further back; Sub: the same tap),
// damped, and ducked by the band's own level.
void ZephrinBand::runEcho (const double* xl, const double* xr, double* echoOutL, double* echoOutR, int n) noexcept
{
    const double send = echoSend, length = echoLength, depth = wowDepth, fb = echoFeedback, damp = dampCoeff;
    const double rightOffset = mono ? 0.0 : rightWowShare * depth;
    const double duckShare = duckAmount;
    const double step = lfoStep;
    double phase = lfoPhase;
    QuadraturePhasor phasor = lfo;
    phasor.setStep (step);
    StereoPair dampState = { dampL, dampR }, highState = { hpL, hpR };
    double env = duckEnv, duck = duckGain;
    const bool crossed = pingPong;

    // The rings by hand, left with right, in locals (members would be reloaded after
    // every store into a ring): each read as FractionalDelay::read reads, then the
    // write. Both rings have the same size and write position.
    double* const ringL = echoL.data.data();
    double* const ringR = echoR.data.data();
    const int size = echoL.size;
    const StereoPair ringLength = { (double) size, (double) size };
    int write = echoL.writeIndex;

    for (int k = 0; k < n; ++k)
    {
        const StereoPair sends = StereoPair { xl[k], xr[k] } * send;
        phase += step;
        if (phase > twoPi)
            phase -= twoPi;
        phasor.advanceTo (phase);
        const double sine = phasor.sine;

        // Both read positions; the delays stay inside the ring, so one wrap is enough
        // (anything else is folded the slow way).
        const double delay = std::max (shortestEcho, length + sine * depth);
        StereoPair position = (double) write - StereoPair { delay, delay + rightOffset };
        position = position < 0.0 ? position + ringLength : position;
        if (! (position[0] >= 0.0 && position[0] < size && position[1] >= 0.0 && position[1] < size))
            position = StereoPair { wrappedInto (position[0], size), wrappedInto (position[1], size) };
        const int iL = (int) position[0], iR = (int) position[1];
        const int nextL = iL + 1 < size ? iL + 1 : 0, nextR = iR + 1 < size ? iR + 1 : 0;
        const StereoPair weight = position - StereoPair { (double) iL, (double) iR };
        const StereoPair older = { ringL[iL], ringR[iR] };
        const StereoPair newer = { ringL[nextL], ringR[nextR] };
        const StereoPair read = older + (newer - older) * weight;

        dampState += damp * (read - dampState);
        highState += echoHighPass * (dampState - highState);
        const StereoPair e = dampState - highState;
        StereoPair written;
        if (crossed)
            written = StereoPair { (sends[0] + sends[1]) * pingPongSend + e[1] * fb, e[0] * fb };
        else
            written = sends + e * fb;
        written = flushTiny (written);
        ringL[write] = written[0];
        ringR[write] = written[1];
        write = write + 1 < size ? write + 1 : 0;

        const double d = std::abs (xl[k]) + std::abs (xr[k]);
        env = Env::follow (env, d, duckAttack, duckRelease);
        duck += (1.0 - duckShare * std::clamp (duckRange * env, 0.0, 1.0) - duck) * duckGlide;
        echoOutL[k] = e[0] * duck;
        echoOutR[k] = e[1] * duck;
    }

    echoL.writeIndex = echoR.writeIndex = write;
    lfoPhase = phase;
    lfo = phasor;
    dampL = dampState[0];
    dampR = dampState[1];
    hpL = highState[0];
    hpR = highState[1];
    duckEnv = env;
    duckGain = duck;
}
