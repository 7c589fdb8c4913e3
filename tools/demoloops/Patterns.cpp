/*
 * Turns hand-written text grids into timed drum hits. makeRecipes builds the table of loops, each
 * with a length in frames, a feel, a kit and rows of step characters, and recipeOf hands out one
 * entry by index. placeHits then walks every row: stepsOf strips the separators, noteOf turns a
 * character into an instrument and velocity, and swing, snare delay and jitter move the step to a
 * frame. Positions wrap around the loop's end, and a last pass over the sorted hits shortens the
 * open hats. The rows are checked only in placeHits.
 */
#include "Patterns.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace demoloops
{
namespace
{
// Velocities for letters in a grid, on the same scale as digit / 9: the soft 0.55 sits next to a
// '5' (0.556) and the hard 0.9 just above an '8' (0.889).
constexpr double softLetter = 0.55, hardLetter = 0.9;
constexpr double velocitySpread = 0.07; // a player never hits twice the same
constexpr double kitJitterMs = 1.5, cymbalJitterMs = 3.0, percussionJitterMs = 4.0;

Kit darkKit()
{
    // Fields not set here keep what Kit's own definition gives them, as in the other three kits.
    Kit k;
    k.kickStartHz = 115.0;
    k.kickEndHz = 46.0;
    k.kickDecaySeconds = 0.11;
    k.kickClick = 0.08;
    k.snareHz = 185.0;
    k.snareNoiseSeconds = 0.16;
    k.snareBrightHz = 4000.0;
    k.hatTune = 0.92;
    k.hatBrightHz = 7200.0;
    return k;
}

Kit warmKit()
{
    Kit k;
    k.kickStartHz = 125.0;
    k.kickEndHz = 50.0;
    k.kickDecaySeconds = 0.1;
    k.snareHz = 205.0;
    k.snareNoiseSeconds = 0.13;
    k.snareBrightHz = 5000.0;
    k.hatBrightHz = 8500.0;
    return k;
}

Kit brightKit()
{
    // The only kit that sets kickSweepSeconds, snareBodySeconds, snareNoiseLowHz and percTune; the
    // other three share Kit's values for them.
    Kit k;
    k.kickStartHz = 135.0;
    k.kickEndHz = 55.0;
    k.kickSweepSeconds = 0.012;
    k.kickDecaySeconds = 0.09;
    k.kickDrive = 2.0;
    k.kickClick = 0.22;
    k.snareHz = 230.0;
    k.snareBodySeconds = 0.04;
    k.snareNoiseSeconds = 0.11;
    k.snareNoiseLowHz = 450.0;
    k.snareBrightHz = 7000.0;
    k.hatTune = 1.08;
    k.hatBrightHz = 10500.0;
    k.hatClosedSeconds = 0.028;
    k.percTune = 1.06;
    return k;
}

Kit rockKit()
{
    Kit k;
    k.kickStartHz = 130.0;
    k.kickEndHz = 52.0;
    k.kickDecaySeconds = 0.1;
    k.kickDrive = 2.4;
    k.kickClick = 0.2;
    k.snareHz = 195.0;
    k.snareBody = 0.6;
    k.snareNoiseSeconds = 0.18;
    k.snareBrightHz = 5500.0;
    k.hatClosedSeconds = 0.05;
    k.hatOpenSeconds = 0.4;
    return k;
}

// The braces fill LoopRecipe by position, so the order of the numbers matters. A row holds
// beatsPerBar * stepsPerBeat * bars steps or a whole divisor of that. Long_Avenue_Break has 4 * 4
// * 8 = 128 steps: its kick row spells out all 128 in two adjacent literals that the compiler
// joins, while its 16-step shaker row plays eight times.
std::vector<LoopRecipe> makeRecipes()
{
    // An entry's place in this vector is the index recipeOf takes, so inserting a loop in the
    // middle renumbers the ones after it.
    std::vector<LoopRecipe> r;

    // A dark, swung shuffle on the ride: triplet grid, feathered kick, pedal hat on 2 and 4.
    r.push_back ({ "Smoke_Room_Shuffle", 100, 211680, 4, 3, 2, 0.5, 4.0, 0.32, -1.5, darkKit(),
                   { { Instrument::kick, "9....6..7... | 9.......7.5." },
                     { Instrument::snare, "..29....29.3 | ..29.2..29.3" },
                     { Instrument::ride, "7..8.57..8.5 | 7..8.57..8.4" },
                     { Instrument::pedalHat, "...6.....6.." } } });

    // Three bars of three: a rolling waltz with sixteenth hats, a side-stick on two,
    // congas and a tambourine.
    r.push_back ({ "Lantern_Waltz", 101, 235783, 3, 4, 3, 0.54, 0.0, 0.22, -1.5, warmKit(),
                   { { Instrument::kick, "9.....7..... | 9.....7...6. | 9..5..7....." },
                     { Instrument::snare, "........9..2 | ..2.....9.2. | ........9.3." },
                     { Instrument::closedHat, "835373537353 | 835373537353 | 8353735373o." },
                     { Instrument::congaHigh, "..h...h...h. | ..h...h..h.. | ..h...h...H." },
                     { Instrument::congaLow, "......l..... | .......l.... | .....l.l...." },
                     { Instrument::crossStick, "....6......." },
                     { Instrument::tambourine, "......5...4." } } });

    // Slow and deep: a heavy pocket with ghost notes all round the backbeat.
    r.push_back ({ "Slow_Honey_Pocket", 82, 516293, 4, 4, 4, 0.58, 6.0, 0.2, -1.5, darkKit(),
                   { { Instrument::kick, "9......6..9..... | 9......6..9...5. | 9......6..9..... | 9..6...6..9.6..." },
                     { Instrument::snare, "....9..2.2..9..2 | .2..9..2....9.2. | ....9..2.2..9..2 | .2..9.2.....9.88" },
                     { Instrument::closedHat, "7.4.7.4.7.4.7.47 | 7.4.7.4.7.4.7.47 | 7.4.7.4.7.4.7.47 | 7.4.7.4.7.4.7.o." } } });

    // Boom-bap: a dusty break with a lazy open hat and a tambourine on the backbeat.
    r.push_back ({ "Brick_Stoop_Break", 90, 470434, 4, 4, 4, 0.56, 3.0, 0.18, -1.5, warmKit(),
                   { { Instrument::kick, "9.......9.7..... | 9.......9......5 | 9.......9.7..... | 9..7....9...7..." },
                     { Instrument::snare, "....9..2....9... | ....9....2..9.2. | ....9..2....9... | ....9.2...2.9.3." },
                     { Instrument::closedHat, "7.4.7.437.4.7.4o" },
                     { Instrument::tambourine, "....5.......5..." } } });

    // The long one: a two-bar funk phrase, varied, with a tom fill into the loop point.
    r.push_back ({ "Long_Avenue_Break", 94, 900765, 4, 4, 8, 0.57, 2.0, 0.2, -1.5, warmKit(),
                   { { Instrument::kick, "9.....7.9....... | 9.....7.9..7.... | 9.....7.9....... | 9.....7.9....6.. |"
                                         "9.....7.9....... | 9.....7.9..7.... | 9.....7.9....... | 9.......9......." },
                     { Instrument::snare, "....9..2.2..9..2 | .2..9..2....9... | ....9..2.2..9..2 | .2..9..2....9.2. |"
                                          "....9..2.2..9..2 | .2..9..2....9... | ....9..2.2..9..2 | .2..9...7...8..9" },
                     { Instrument::closedHat, "7353735373537353 | 7353735373537353 | 7353735373537353 | 73537353735373o. |"
                                              "7353735373537353 | 7353735373537353 | 7353735373537353 | 73537353........" },
                     { Instrument::tomHigh, "................ | ................ | ................ | ................ |"
                                            "................ | ................ | ................ | .........Tt..f.." },
                     { Instrument::shaker, "..4...4...4...4." } } });

    // Straight eighths in a garage: a plain rock beat with a tambourine on the offbeats.
    r.push_back ({ "Garage_Lamp", 87, 243310, 4, 4, 2, 0.5, 0.0, 0.24, -1.5, rockKit(),
                   { { Instrument::kick, "9.....9.9....... | 9.....9...9..6.." },
                     { Instrument::snare, "....9.......9... | ....9.......9.4." },
                     { Instrument::closedHat, "8.6.8.6.8.6.8.6. | 8.6.8.6.8.6.8.o." },
                     { Instrument::tambourine, "..m...m...m...m." } } });

    // A busy yard of hand percussion over a simple kit: shaker, congas, cowbell.
    r.push_back ({ "Copper_Shaker_Yard", 84, 504001, 4, 4, 4, 0.58, 0.0, 0.26, -1.5, warmKit(),
                   { { Instrument::kick, "9.....6...9..... | 9.....6...9..6.. | 9.....6...9..... | 9.....6...9.7..." },
                     { Instrument::snare, "....9.......9... | ....9..2....9..2 | ....9.......9... | ....9..2....9.3." },
                     { Instrument::shaker, "6334633463346334" },
                     { Instrument::congaHigh, "h..lh.h.l..hH.l. | h..lh.h.l..hHhl. " },
                     { Instrument::cowbell, "c.......c...c... | ................ | c.......c...c... | ........c.c....." },
                     { Instrument::closedHat, "..5...5...5...5." } } });

    // Sparse and driving: a night-road rock beat, room for the rack to work.
    r.push_back ({ "Night_Motor_Drive", 116, 364966, 4, 4, 4, 0.5, 0.0, 0.28, -1.5, rockKit(),
                   { { Instrument::kick, "9.......9....... | 9.......9.9..... | 9.......9....... | 9.......9.9...7." },
                     { Instrument::snare, "....9.......9... | ....9.......9... | ....9.......9... | ....9.......9.5." },
                     { Instrument::closedHat, "7.5.7.5.7.5.7.5. | 7.5.7.5.7.5.7.5. | 7.5.7.5.7.5.7.5. | 7.5.7.5.7.5.o..." },
                     { Instrument::tambourine, "....6.......6..." } } });

    // Bright sixteenths: tight funk with open-hat lifts and a cowbell.
    r.push_back ({ "Bright_Sixteens", 105, 403201, 4, 4, 4, 0.54, 2.0, 0.16, -1.5, brightKit(),
                   { { Instrument::kick, "9..6..9...9..... | 9..6..9...9..7.. | 9..6..9...9..... | 9..6..9..7..9..." },
                     { Instrument::snare, "....9..2.2..9..2 | .2..9..2....9.2. | ....9..2.2..9..2 | .2..9..2..2.9.99" },
                     { Instrument::closedHat, "8484848484848484 | 848484o.84848484 | 8484848484848484 | 848484o.848484o." },
                     { Instrument::cowbell, "c.....c...c..... | ................" } } });

    // Short and punchy: a two-bar funk figure with a push into the downbeat.
    r.push_back ({ "Short_Fuse_Funk", 102, 207531, 4, 4, 2, 0.56, 2.0, 0.18, -1.5, brightKit(),
                   { { Instrument::kick, "9.9...7...9..6.. | 9.....7.9...9..." },
                     { Instrument::snare, "....9..2.2..9.2. | .2..9..2.2..9..8" },
                     { Instrument::closedHat, "7363736373637363 | 736373o.73637363" },
                     { Instrument::congaHigh, "......h.......l. " } } });

    return r;
}

// The result's length is the number of steps in the row: "9....6..7... | 9.......7.5." gives 24.
// Unknown characters pass through and are left for noteOf to refuse.
std::string stepsOf (const char* row)
{
    std::string s;
    for (const char* c = row; *c != 0; ++c)
        if (*c != '|' && *c != ' ')
            s += *c;
    return s;
}

struct Note
{
    Instrument instrument;
    double velocity;
};

// What one grid character plays; false for a rest.
bool noteOf (char c, Instrument laneInstrument, Note& note)
{
    // A '0' is no digit here: it falls through to the switch and throws. '7' gives 7 / 9 = 0.78 on
    // the lane's own instrument.
    if (c >= '1' && c <= '9')
    {
        note = { laneInstrument, (double) (c - '0') / 9.0 };
        return true;
    }
    // 'T' becomes 't' with hard set, so both cases of a letter share one switch entry: "Tt" is a
    // hard and then a soft high tom.
    const bool hard = c >= 'A' && c <= 'Z';
    const char lower = hard ? (char) (c - 'A' + 'a') : c;
    Instrument instrument;
    switch (lower)
    {
        case 'o': instrument = Instrument::openHat; break;
        case 'p': instrument = Instrument::pedalHat; break;
        case 'r': instrument = Instrument::ride; break;
        case 'x': instrument = Instrument::crossStick; break;
        case 'h': instrument = Instrument::congaHigh; break;
        case 'l': instrument = Instrument::congaLow; break;
        case 't': instrument = Instrument::tomHigh; break;
        case 'f': instrument = Instrument::tomLow; break;
        case 'c': instrument = Instrument::cowbell; break;
        case 's': instrument = Instrument::shaker; break;
        case 'm': instrument = Instrument::tambourine; break;
        // A rest leaves note untouched, so the caller must not read it after false.
        case '.': return false;
        default: throw std::logic_error (std::string ("unknown grid character ") + c);
    }
    note = { instrument, hard ? hardLetter : softLetter };
    return true;
}

// Asked for the instrument really played and not the lane's. The default takes in the toms and the
// cross-stick as well as hand percussion.
double jitterMsOf (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::kick:
        case Instrument::snare: return kitJitterMs;
        case Instrument::closedHat:
        case Instrument::openHat:
        case Instrument::pedalHat:
        case Instrument::ride: return cymbalJitterMs;
        default: return percussionJitterMs;
    }
}

// A ride or another open hat does not close an open one.
bool chokesOpenHat (Instrument instrument)
{
    return instrument == Instrument::closedHat || instrument == Instrument::pedalHat;
}
} // namespace

const LoopRecipe& recipeOf (int index)
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<LoopRecipe> recipes = makeRecipes();
    if (index < 0 || index >= (int) recipes.size())
        throw std::out_of_range ("no demo loop " + std::to_string (index));
    return recipes[(size_t) index];
}

// Each sounding note takes two values from random, first for its timing and then for its velocity,
// and a rest takes none. Adding a note or reordering lanes therefore shifts the values that later
// notes receive.
std::vector<PlacedHit> placeHits (const LoopRecipe& recipe, Random& random)
{
    const int totalSteps = recipe.beatsPerBar * recipe.stepsPerBeat * recipe.bars;
    // Kept as a fraction so that rounding errors do not add up over the loop: Brick_Stoop_Break
    // has 470434 / 64 = 7350.53 frames per step. The timing comes from frames alone; bpm is not
    // used here.
    const double framesPerStep = (double) recipe.frames / (double) totalSteps;
    // A swing of 0.58 delays every second step by 2 * 0.08 = 0.16 of a step; 2/3 would give a
    // third of a step. With three steps to a beat the pairs would straddle the beats, so an odd
    // stepsPerBeat gets no swing.
    const double swingSteps = recipe.stepsPerBeat % 2 == 0 ? 2.0 * (recipe.swing - 0.5) : 0.0;

    std::vector<PlacedHit> hits;
    for (const auto& lane : recipe.lanes)
    {
        const std::string steps = stepsOf (lane.steps);
        // The empty test comes first because a remainder by 0 is undefined. In a 32-step loop rows
        // of 8, 16 or 32 steps pass, while 12 or 64 throw.
        if (steps.empty() || totalSteps % (int) steps.size() != 0)
            throw std::logic_error (std::string (recipe.title) + ": a lane does not tile the loop");

        for (int s = 0; s < totalSteps; ++s)
        {
            Note note;
            if (! noteOf (steps[(size_t) s % steps.size()], lane.instrument, note))
                continue;
            const double step = s + (s % 2 == 1 ? swingSteps : 0.0);
            double ms = jitterMsOf (note.instrument) * random.bipolar();
            // Every snare note is delayed, ghost notes included; a cross-stick is not.
            if (note.instrument == Instrument::snare)
                ms += recipe.snareLateMs;
            const double position = step * framesPerStep + ms * renderRate / 1000.0;
            // The cast cuts toward zero, so half is added away from zero to round to nearest:
            // -30.4 becomes -30.9 and then -30.
            int frame = (int) (position < 0.0 ? position - 0.5 : position + 0.5);
            // An early first hit belongs to the end of the loop: with 211680 frames, -30 wraps to
            // 211650. Adding frames is needed because % keeps the sign in C++.
            frame = ((frame % recipe.frames) + recipe.frames) % recipe.frames;
            // A '9' is already 1.0, so only a downward change shows on it.
            const double velocity = std::min (1.0, note.velocity * (1.0 + velocitySpread * random.bipolar()));
            // maxLength starts as the whole loop, and an open hat that nothing closes keeps it.
            hits.push_back ({ frame, note.instrument, velocity, recipe.frames });
        }
    }
    // The choke search below relies on this order. Hits on the same frame keep the order of their
    // lanes.
    std::stable_sort (hits.begin(), hits.end(), [] (const PlacedHit& a, const PlacedHit& b) { return a.frame < b.frame; });

    // An open hat rings until the foot closes it: the next closed or pedal hat, around the loop.
    for (size_t i = 0; i < hits.size(); ++i)
    {
        if (hits[i].instrument != Instrument::openHat)
            continue;
        for (size_t n = 1; n < hits.size(); ++n)
        {
            // Walking on from i with the index wrapped visits the hits in rising distance, so the
            // first match is the nearest.
            const PlacedHit& next = hits[(i + n) % hits.size()];
            const int distance = ((next.frame - hits[i].frame) % recipe.frames + recipe.frames) % recipe.frames;
            // A closed hat on the very frame of the open one does not count, as it would cut the
            // length to 0.
            if (chokesOpenHat (next.instrument) && distance > 0)
            {
                hits[i].maxLength = distance;
                break;
            }
        }
    }
    return hits;
}
} // namespace demoloops
