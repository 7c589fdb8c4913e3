/*
 * Writes two tables as JSON text: the host parameters with their defaults, and the coefficients
 * that designBiquad gives for a fixed list of filters. Both go through number, so a reader can
 * compare the values exactly. IDs and shape names go in unescaped, so they must hold no quote or
 * backslash.
 */
#include "ParamTableJson.h"

#include "dsp/BiquadFilter.h"
#include "engine/HostParameterTable.h"

#include <cstdio>

namespace
{
// Enough digits that the page reads back the very same double.
std::string number (double value)
{
    // The longest finite result of %.17g, such as -1.7976931348623157e+308, is 24 characters, so
    // 40 leave room.
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

struct Design
{
    const char* shape; // the page's name of the shape
    // Handed to designBiquad as it is; it must mean the same shape as the string beside it, since
    // nothing here ties the two.
    int nativeShape;
    double frequency, sampleRate, q, gainDb;
};

// Every shape, both common rates, boosts and cuts, and two designs past 0.45 x fs
// (the designer limits their frequency).
const Design designs[] = {
    { "lowPass", LowPass, 1000.0, 48000.0, 0.7071067811865476, 0.0 },
    { "lowPass", LowPass, 30000.0, 48000.0, 0.74, 0.0 },
    { "highPass", HighPass, 80.0, 44100.0, 0.64, 0.0 },
    { "highPass", HighPass, 35.0, 48000.0, 0.7071067811865476, 0.0 },
    { "bandPass", BandPass, 2500.0, 48000.0, 2.0, 0.0 },
    { "peak", Peak, 350.0, 48000.0, 0.9, 4.0 },
    { "peak", Peak, 1350.0, 44100.0, 0.82, -0.5 },
    { "peak", Peak, 21000.0, 44100.0, 1.1, 6.0 },
    { "lowShelf", LowShelf, 160.0, 48000.0, 1.0, -6.0 },
    { "lowShelf", LowShelf, 90.0, 44100.0, 1.0, 12.0 },
    { "highShelf", HighShelf, 4200.0, 44100.0, 1.0, 3.0 },
    { "highShelf", HighShelf, 8000.0, 96000.0, 1.0, -12.0 },
};
} // namespace

std::string paramTableJson()
{
    using namespace HostParameterTable;
    std::string json = "{\n  \"rows\": [\n";
    for (int row = 0; row < numRows; ++row)
    {
        const int steps = stepCount (row);
        const double stored = defaultValue (row);
        // With several steps the stored value counts from 0 and the last step maps to 1: a stored
        // 2 of 5 steps gives 2 / 4 = 0.5. With one step or none the value passes unchanged, which
        // also avoids dividing by 0.
        const double normalised = steps > 1 ? stored / (steps - 1) : stored;
        json += "    { \"row\": " + std::to_string (row) + ", \"id\": \"" + parameterId (row) + "\", \"steps\": "
                + std::to_string (steps) + ", \"default\": " + number (stored)
                + ", \"normalisedDefault\": " + number (normalised) + " }";
        // JSON allows no comma after the last element.
        json += row + 1 < numRows ? ",\n" : "\n";
    }
    json += "  ],\n  \"biquads\": [\n";
    const int numDesigns = (int) (sizeof (designs) / sizeof (designs[0]));
    for (int i = 0; i < numDesigns; ++i)
    {
        const auto& d = designs[i];
        BiquadCoeffs c;
        designBiquad (d.nativeShape, d.frequency, d.sampleRate, d.q, d.gainDb, c);
        json += std::string ("    { \"shape\": \"") + d.shape + "\", \"frequency\": " + number (d.frequency)
                + ", \"sampleRate\": " + number (d.sampleRate) + ", \"q\": " + number (d.q) + ", \"gainDb\": "
                + number (d.gainDb) + ", \"coefficients\": [" + number (c.b0) + ", " + number (c.b1) + ", "
                + number (c.b2) + ", " + number (c.a1) + ", " + number (c.a2) + "] }";
        json += i + 1 < numDesigns ? ",\n" : "\n";
    }
    json += "  ]\n}\n";
    return json;
}
