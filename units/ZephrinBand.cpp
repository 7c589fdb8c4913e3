#include "ZephrinBand.h"

#include "../dsp/FastMath.h"
#include "TinyStates.h"
#include "../dsp/StereoPair.h"
#include "ZephrinCrossover.h"
#include "ZephrinRings.h"
#include "ZephrinSettings.h"
#include "ZephrinWide.h"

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
constexpr double ringMargin = 8.0; // samples every read keeps from the ring's far end
constexpr double rightWowShare = 0.3;
constexpr double echoHighPass = 0.0015;
constexpr double pingPongSend = 0.7;

constexpr double duckAttack = 0.9, duckRelease = 0.9996;
constexpr double duckRange = 3.0;
constexpr double duckGlide = 0.003;


// A shelf of 0 dB (b0 1, b1 = a1, b2 = a2) with both states at 0 outputs its input.
bool isIdentity (const StereoBiquad& s) noexcept
{
    const auto& c = s.coeffs;
    return c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2 && s.z1[0] == 0.0 && s.z2[0] == 0.0 && s.z1[1] == 0.0
           && s.z2[1] == 0.0;
}
// The echo LFO's phase one sample on.
double nextPhase (double phase, double step) noexcept
{
    phase += step;
    return phase > twoPi ? phase - twoPi : phase;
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

void ZephrinBand::processBands (ZephrinBand* bands, StereoPair (*x)[maxRun], StereoPair (*echo)[maxRun], int n) noexcept
{
    for (int b = 0; b < zephrin::numBands; ++b)
        bands[b].delay (x[b], n);
    // Where all four glow Warm, their curves side by side first; where besides no punch
    // gain moves, the punch followers (whose levels then touch nothing else) run
    // alongside.
    const bool warm = zephrin::wideStages() && warmGlows (bands);
    const bool followAlongside = warm && punchesRest (bands);
    if (! followAlongside)
        shapePunches (bands, x, n);
    int glowed = 0;
    if (warm)
    {
        StereoPair* const all[zephrin::numBands] = { x[0], x[1], x[2], x[3] };
        double drive[zephrin::numBands], norm[zephrin::numBands], wet[zephrin::numBands];
        zephrin::PunchFollowers followers;
        for (int b = 0; b < zephrin::numBands; ++b)
        {
            drive[b] = bands[b].glowGain;
            norm[b] = bands[b].glowNorm;
            wet[b] = bands[b].glowWet;
            const Env* const envs[3] = { &bands[b].envFast, &bands[b].envSlowAttack, &bands[b].envSlowRelease };
            for (int e = 0; e < 3; ++e)
            {
                followers.value[e][b] = envs[e]->value;
                followers.attack[e][b] = envs[e]->attack;
                followers.release[e][b] = envs[e]->release;
            }
        }
        glowed = zephrin::warmGlowsWide (all, drive, norm, wet, n, warmOffset, warmCentre,
                                         followAlongside ? &followers : nullptr);
        if (followAlongside)
        {
            zephrin::punchFollowersWide (followers, all, glowed, n); // before the rest of the glow
            for (int b = 0; b < zephrin::numBands; ++b)
            {
                bands[b].envFast.value = followers.value[0][b];
                bands[b].envSlowAttack.value = followers.value[1][b];
                bands[b].envSlowRelease.value = followers.value[2][b];
            }
        }
    }
    bool readsAhead[zephrin::numBands];
    if (zephrin::wideStages() && echoesReadAhead (bands, n))
    {
        // Every band's reads lie before its first write: the four read side by side.
        zephrin::EchoReads reads[zephrin::numBands];
        for (int b = 0; b < zephrin::numBands; ++b)
        {
            bands[b].glowAndTilt (x[b], n, glowed);
            bands[b].place (x[b], n);
            reads[b] = bands[b].echoReads();
            readsAhead[b] = true;
        }
        StereoPair* const out[zephrin::numBands] = { echo[0], echo[1], echo[2], echo[3] };
        zephrin::echoReadsWide (reads, out, shortestEcho, twoPi, n);
        for (int b = 0; b < zephrin::numBands; ++b)
            bands[b].lfoPhase = reads[b].phase;
    }
    else
        for (int b = 0; b < zephrin::numBands; ++b)
        {
            bands[b].glowAndTilt (x[b], n, glowed);
            bands[b].place (x[b], n);
            readsAhead[b] = bands[b].runEcho (x[b], echo[b], n);
        }
    // The echo loops of the bands whose reads came first, side by side.
    ZephrinBand* const all[zephrin::numBands] = { &bands[0], &bands[1], &bands[2], &bands[3] };
    const StereoPair* const inputs[zephrin::numBands] = { x[0], x[1], x[2], x[3] };
    StereoPair* const echoes[zephrin::numBands] = { echo[0], echo[1], echo[2], echo[3] };
    if (readsAhead[0] && readsAhead[1] && readsAhead[2] && readsAhead[3])
    {
        if (zephrin::wideStages())
        {
            feedBackAndDuckWide (bands, inputs, echoes, n);
            return;
        }
        feedBackEchoes<zephrin::numBands> (all, inputs, echoes, n);
    }
    else
        for (int b = 0; b < zephrin::numBands; ++b)
            if (readsAhead[b])
                feedBackEchoes<1> (all + b, inputs + b, echoes + b, n);
    duckEchoes (bands, x, echo, n);
}

void ZephrinBand::turnLfo (int n) noexcept
{
    for (int k = 0; k < n; ++k)
        lfoPhase = nextPhase (lfoPhase, lfoStep);
}

// Refraction: the band arrives a little later than the one below it.
void ZephrinBand::delay (StereoPair* x, int n) noexcept
{
    if (mono)
        return; // Sub is never delayed
    const bool delayed = preLength > 0.5;
    if (! delayed)
    {
        // Only the rings take the run (for a delay that comes later), between wraps.
        // Both rings have the same size and write position.
        double* const ringL = preL.data.data();
        double* const ringR = preR.data.data();
        int write = preL.writeIndex;
        for (int k = 0; k < n;)
        {
            const int stretch = std::min (n - k, preL.size - write);
            for (int j = 0; j < stretch; ++j)
            {
                ringL[write + j] = x[k + j][0];
                ringR[write + j] = x[k + j][1];
            }
            k += stretch;
            write = write + stretch < preL.size ? write + stretch : 0;
        }
        preL.writeIndex = preR.writeIndex = write;
        return;
    }
    const double read = std::max (1.0, preLength); // after the write, 1 reads the sample just written
    for (int k = 0; k < n; ++k)
    {
        preL.write (x[k][0]);
        preR.write (x[k][1]);
        if (delayed)
            x[k] = StereoPair { preL.read (read), preR.read (read) };
    }
}

// Punch: attack and sustain found from the difference of fast and slow followers. The
// followers of the four bands run side by side (lane 0 of each pair an even band, lane
// 1 the band after it), each as Env::follow: the larger candidate where the attack is
// the faster, else the smaller; then each band's gain.
void ZephrinBand::shapePunches (ZephrinBand* bands, StereoPair (*x)[maxRun], int n) noexcept
{
    constexpr int numBands = zephrin::numBands;
    static_assert (numBands == 4, "two pairs of bands");
    double level[numBands][maxRun];
    for (int b = 0; b < numBands; ++b)
        for (int k = 0; k < n; ++k)
            level[b][k] = std::abs (x[b][k][0] + x[b][k][1]) * 0.5;

    // The three followers of each pair of bands: value, attack, release, and where the
    // attack is the faster.
    struct Followers
    {
        StereoPair value, attack, release;
        StereoPairBits faster;
    };
    Followers pairs[2][3];
    for (int h = 0; h < 2; ++h)
    {
        ZephrinBand& even = bands[2 * h];
        ZephrinBand& odd = bands[2 * h + 1];
        Env* const envs[2][3] = { { &even.envFast, &even.envSlowAttack, &even.envSlowRelease },
                                  { &odd.envFast, &odd.envSlowAttack, &odd.envSlowRelease } };
        for (int e = 0; e < 3; ++e)
        {
            auto& f = pairs[h][e];
            f.value = StereoPair { envs[0][e]->value, envs[1][e]->value };
            f.attack = StereoPair { envs[0][e]->attack, envs[1][e]->attack };
            f.release = StereoPair { envs[0][e]->release, envs[1][e]->release };
            f.faster = f.attack <= f.release;
        }
    }

    StereoPair followed[3][2][maxRun]; // fast, slow attack, slow release; by pair
    for (int k = 0; k < n; ++k)
        for (int h = 0; h < 2; ++h)
        {
            const StereoPair m = { level[2 * h][k], level[2 * h + 1][k] };
            for (int e = 0; e < 3; ++e)
            {
                auto& f = pairs[h][e];
                const StereoPair viaAttack = m + (f.value - m) * f.attack;
                const StereoPair viaRelease = m + (f.value - m) * f.release;
                const StereoPair larger = viaAttack < viaRelease ? viaRelease : viaAttack;
                const StereoPair smaller = viaRelease < viaAttack ? viaRelease : viaAttack;
                f.value = f.faster ? larger : smaller;
                followed[e][h][k] = f.value;
            }
        }

    for (int h = 0; h < 2; ++h)
        for (int lane = 0; lane < 2; ++lane)
        {
            ZephrinBand& band = bands[2 * h + lane];
            band.envFast.value = pairs[h][0].value[lane];
            band.envSlowAttack.value = pairs[h][1].value[lane];
            band.envSlowRelease.value = pairs[h][2].value[lane];
            band.punchGains (x[2 * h + lane], followed[0][h], followed[1][h], followed[2][h], lane, n);
        }
}

void ZephrinBand::punchGains (StereoPair* x, const StereoPair* fast, const StereoPair* slowAttack,
                              const StereoPair* slowRelease, int lane, int n) noexcept
{
    double g = punchGain;
    const double attackAmount = attackDb * punchAmount, sustainShare = sustainDb * sustainAmount;
    const bool shaping = punchAmount != 0.0 || sustainAmount != 0.0;
    if (! shaping && g == 1.0)
        return; // the gain rests at 1: nothing moves
    for (int k = 0; k < n; ++k)
    {
        double target = 1.0;
        if (shaping)
        {
            const double f = fast[k][lane], sa = slowAttack[k][lane], sr = slowRelease[k][lane];
            const double atk = std::clamp ((f - sa) / (f + envelopeFloor), 0.0, 1.0);
            const double sus = std::clamp ((sr - f) / (sr + envelopeFloor), 0.0, 1.0);
            target = fastmath::dbToGain (std::clamp (attackAmount * atk + sustainShare * sus, lowestPunchDb, highestPunchDb));
        }
        g += (target - g) * punchGlide;
        x[k] *= g;
    }
    punchGain = g;
}

bool ZephrinBand::punchesRest (const ZephrinBand* bands) noexcept
{
    for (int b = 0; b < zephrin::numBands; ++b)
        if (bands[b].punchAmount != 0.0 || bands[b].sustainAmount != 0.0 || bands[b].punchGain != 1.0)
            return false;
    return true;
}

bool ZephrinBand::warmGlows (const ZephrinBand* bands) noexcept
{
    for (int b = 0; b < zephrin::numBands; ++b)
        if (! (bands[b].glowWet > quietGlow && bands[b].character != zephrin::fold && bands[b].character != zephrin::tape))
            return false;
    return true;
}

// Glow: a saturation curve blended in by its amount; then the tilt.
void ZephrinBand::glowAndTilt (StereoPair* x, int n, int glowed) noexcept
{
    if (glowWet > quietGlow && glowed < n)
    {
        const double drive = glowGain, norm = glowNorm, wet = glowWet;
        switch (character)
        {
            case zephrin::fold:
                for (int k = 0; k < n; ++k)
                {
                    const StereoPair y = StereoPair { fastmath::sin (x[k][0] * drive * pi * 0.5),
                                                      fastmath::sin (x[k][1] * drive * pi * 0.5) } * norm;
                    x[k] += (y - x[k]) * wet;
                }
                break;
            case zephrin::tape:
            {
                const double coeff = tapeCoeff;
                StereoPair lp = { tapeLpL, tapeLpR };
                for (int k = 0; k < n; ++k)
                {
                    const StereoPair u = x[k] * drive;
                    lp += coeff * (u / (1.0 + absOf (u)) - lp); // the Tape curve, then its low-pass
                    x[k] += (lp * norm - x[k]) * wet;
                }
                tapeLpL = lp[0];
                tapeLpR = lp[1];
                break;
            }
            default:
            {
                // Warm (the curve of `curve`, as a pair).
                const int done = glowed > 0 ? glowed
                                 : zephrin::wideStages() ? zephrin::warmGlowWide (x, n, drive, warmOffset, warmCentre, norm, wet)
                                                         : 0;
                for (int k = done; k < n; ++k)
                {
                    const StereoPair y = (fastmath::tanh (x[k] * drive + warmOffset) - warmCentre) * norm;
                    x[k] += (y - x[k]) * wet;
                }
                break;
            }
        }
    }

    // A flat tilt whose filters have come to rest passes the signal unchanged.
    if (! (isIdentity (tiltLow) && isIdentity (tiltHigh)))
    {
        crossover::run (tiltHigh, x, x, n);
        crossover::run (tiltLow, x, x, n);
    }
}

// The level, then stereo: Sub is mono; the others get their width and balance.
void ZephrinBand::place (StereoPair* x, int n) noexcept
{
    const double g = gain;
    if (mono)
    {
        for (int k = 0; k < n; ++k)
        {
            const StereoPair v = x[k] * g;
            const double m = (v[0] + v[1]) * 0.5;
            x[k] = StereoPair { m, m };
        }
        return;
    }
    const double w = width;
    const StereoPair balance = { panGainL, panGainR };
    for (int k = 0; k < n; ++k)
    {
        const StereoPair v = x[k] * g;
        const double mid = (v[0] + v[1]) * 0.5;
        const double side = (v[0] - v[1]) * 0.5 * w;
        x[k] = StereoPair { mid + side, mid - side } * balance;
    }
}

// The echo with wow (the right ring reads a little further back; Sub: the same tap),
// damped, and ducked by the band's own level.
ZephrinBand::EchoLoop ZephrinBand::echoLoop() noexcept
{
    return EchoLoop { StereoPair { dampL, dampR }, StereoPair { hpL, hpR }, dampCoeff, echoFeedback, echoSend, pingPong,
                      echoL.data.data(), echoR.data.data(), echoL.size, echoL.writeIndex };
}

void ZephrinBand::keepEchoLoop (const EchoLoop& loop) noexcept
{
    dampL = loop.dampState[0];
    dampR = loop.dampState[1];
    hpL = loop.highState[0];
    hpR = loop.highState[1];
    echoL.writeIndex = echoR.writeIndex = loop.write;
}

// The loop: damped, the lows taken out, fed back into the rings (crossed for
// ping-pong). Gives the echo.
inline StereoPair ZephrinBand::EchoLoop::step (StereoPair read, StereoPair x) noexcept
{
    const StereoPair sends = x * send;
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
    return e;
}

template <int count>
void ZephrinBand::feedBackEchoes (ZephrinBand* const* list, const StereoPair* const* x, StereoPair* const* echo, int n) noexcept
{
    EchoLoop loops[count];
    for (int j = 0; j < count; ++j)
        loops[j] = list[j]->echoLoop();
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < count; ++j)
            echo[j][k] = loops[j].step (echo[j][k], x[j][k]);
    for (int j = 0; j < count; ++j)
        list[j]->keepEchoLoop (loops[j]);
}

// Every read stays inside the ring (the unit keeps the delay and the widest wow within
// it; held here once more, so one wrap per read is always enough).
double ZephrinBand::heldEchoLength() const noexcept
{
    const double depth = wowDepth;
    const double rightOffset = mono ? 0.0 : rightWowShare * depth;
    const int size = echoL.size;
    return std::clamp (echoLength, shortestEcho + depth, std::max (shortestEcho + depth, size - ringMargin - depth - rightOffset));
}

// The shortest delay of the run: the wow swings at most depth below the length.
bool ZephrinBand::readsAheadOver (double length, int n) const noexcept
{
    return std::max (shortestEcho, length - wowDepth) > n + 2.0;
}

bool ZephrinBand::echoesReadAhead (const ZephrinBand* bands, int n) noexcept
{
    for (int b = 0; b < zephrin::numBands; ++b)
        if (! bands[b].readsAheadOver (bands[b].heldEchoLength(), n) || bands[b].lfo.count != bands[0].lfo.count)
            return false;
    return true;
}

zephrin::EchoReads ZephrinBand::echoReads() noexcept
{
    lfo.setStep (lfoStep);
    return zephrin::EchoReads { echoL.data.data(), echoR.data.data(), echoL.size,    echoL.writeIndex,
                                heldEchoLength(),  wowDepth,          mono ? 0.0 : rightWowShare * wowDepth,
                                lfoPhase,          lfoStep,           &lfo };
}

// The echo with wow (the right ring reads a little further back; Sub: the same tap).
bool ZephrinBand::runEcho (const StereoPair* x, StereoPair* echoOut, int n) noexcept
{
    const double depth = wowDepth;
    const double rightOffset = mono ? 0.0 : rightWowShare * depth;
    const double step = lfoStep;
    double phase = lfoPhase;
    QuadraturePhasor phasor = lfo;
    phasor.setStep (step);

    // The rings by hand, left with right, in locals (members would be reloaded after
    // every store into a ring): each read as FractionalDelay::read reads, then the
    // write. Both rings have the same size and write position.
    const double* const ringL = echoL.data.data();
    const double* const ringR = echoR.data.data();
    const int size = echoL.size;
    const StereoPair ringLength = { (double) size, (double) size };

    const double length = heldEchoLength();

    // A read at the ring position it has at sample k, as FractionalDelay::read reads.
    auto readAt = [ringL, ringR, size, ringLength, rightOffset] (int at, double delay) noexcept {
        StereoPair position = (double) at - StereoPair { delay, delay + rightOffset };
        position = position < 0.0 ? position + ringLength : position;
        const int iL = (int) position[0], iR = (int) position[1];
        const int nextL = iL + 1 < size ? iL + 1 : 0, nextR = iR + 1 < size ? iR + 1 : 0;
        const StereoPair weight = position - StereoPair { (double) iL, (double) iR };
        const StereoPair older = { ringL[iL], ringR[iR] };
        const StereoPair newer = { ringL[nextL], ringR[nextR] };
        return older + (newer - older) * weight;
    };

    const bool readsAhead = readsAheadOver (length, n);
    if (readsAhead)
    {
        // Every read of the run lies before the run's first write: all the reads first
        // (into echoOut); the loop follows for all the bands at once.
        for (int k = 0, at = echoL.writeIndex; k < n; ++k)
        {
            phase = nextPhase (phase, step);
            phasor.advanceTo (phase);
            echoOut[k] = readAt (at, std::max (shortestEcho, length + phasor.sine * depth));
            at = at + 1 < size ? at + 1 : 0;
        }
    }
    else
    {
        EchoLoop loop = echoLoop();
        for (int k = 0; k < n; ++k)
        {
            phase = nextPhase (phase, step);
            phasor.advanceTo (phase);
            echoOut[k] = loop.step (readAt (loop.write, std::max (shortestEcho, length + phasor.sine * depth)), x[k]);
        }
        keepEchoLoop (loop);
    }
    lfoPhase = phase;
    lfo = phasor;
    return readsAhead;
}

void ZephrinBand::feedBackAndDuckWide (ZephrinBand* bands, const StereoPair* const* x, StereoPair* const* echo, int n) noexcept
{
    EchoLoop loops[zephrin::numBands];
    for (int b = 0; b < zephrin::numBands; ++b)
        loops[b] = bands[b].echoLoop();
    zephrin::EchoDucks ducks;
    for (int h = 0; h < 2; ++h)
    {
        ducks.env[h] = StereoPair { bands[2 * h].duckEnv, bands[2 * h + 1].duckEnv };
        ducks.gain[h] = StereoPair { bands[2 * h].duckGain, bands[2 * h + 1].duckGain };
        ducks.share[h] = StereoPair { bands[2 * h].duckAmount, bands[2 * h + 1].duckAmount };
    }
    ducks.attack = duckAttack;
    ducks.release = duckRelease;
    ducks.range = duckRange;
    ducks.glide = duckGlide;
    zephrin::echoLoopsWide (loops, x, echo, echoHighPass, pingPongSend, ducks, n);
    for (int b = 0; b < zephrin::numBands; ++b)
        bands[b].keepEchoLoop (loops[b]);
    for (int h = 0; h < 2; ++h)
        for (int lane = 0; lane < 2; ++lane)
        {
            bands[2 * h + lane].duckEnv = ducks.env[h][lane];
            bands[2 * h + lane].duckGain = ducks.gain[h][lane];
        }
}

void ZephrinBand::duckEchoes (ZephrinBand* bands, const StereoPair (*x)[maxRun], StereoPair (*echo)[maxRun], int n) noexcept
{
    static_assert (zephrin::numBands == 4, "two pairs of bands");
    double level[zephrin::numBands][maxRun];
    for (int b = 0; b < zephrin::numBands; ++b)
        for (int k = 0; k < n; ++k)
            level[b][k] = std::abs (x[b][k][0]) + std::abs (x[b][k][1]);

    // Lane 0 of each pair is an even band, lane 1 the band after it. Env::follow with
    // attack below release (the larger candidate), and the clamp, as the pair's
    // comparisons.
    StereoPair env[2], duck[2], share[2];
    for (int h = 0; h < 2; ++h)
    {
        env[h] = StereoPair { bands[2 * h].duckEnv, bands[2 * h + 1].duckEnv };
        duck[h] = StereoPair { bands[2 * h].duckGain, bands[2 * h + 1].duckGain };
        share[h] = StereoPair { bands[2 * h].duckAmount, bands[2 * h + 1].duckAmount };
    }
    static_assert (duckAttack <= duckRelease, "the attack is the faster");
    const StereoPair zero = { 0.0, 0.0 }, one = { 1.0, 1.0 };
    for (int k = 0; k < n; ++k)
    {
        for (int h = 0; h < 2; ++h)
        {
            const StereoPair d = { level[2 * h][k], level[2 * h + 1][k] };
            const StereoPair viaAttack = d + (env[h] - d) * duckAttack;
            const StereoPair viaRelease = d + (env[h] - d) * duckRelease;
            env[h] = viaAttack < viaRelease ? viaRelease : viaAttack;
            const StereoPair v = duckRange * env[h];
            const StereoPair held = v < zero ? zero : (one < v ? one : v);
            duck[h] += (1.0 - share[h] * held - duck[h]) * duckGlide;
            echo[2 * h][k] *= duck[h][0];
            echo[2 * h + 1][k] *= duck[h][1];
        }
    }
    for (int h = 0; h < 2; ++h)
        for (int lane = 0; lane < 2; ++lane)
        {
            bands[2 * h + lane].duckEnv = env[h][lane];
            bands[2 * h + lane].duckGain = duck[h][lane];
        }
}
