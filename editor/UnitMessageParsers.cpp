/*
 * Translates a page message into a flat list of unit, index and value triples. The unit name and
 * message type together select one row of a table, and that row's parser reads the message and
 * appends to the list. Setting names become indices through lookup tables, and values pass through
 * one number check, so a bad entry is normally dropped by itself while its neighbours still go
 * out. The parsers share no state, and the list keeps the order in which they append.
 */
#include "UnitMessageParsers.h"

#include "UnitMessageTables.h"

#include "engine/RackEngine.h"

#include <cmath>
#include <optional>

namespace kolm
{
namespace
{
using namespace unitmsg;

// These tie the page-side tables to the engine's own sizes, so changing one side alone stops the
// build. The path check counts two coordinates per point: 2 * 64 = 128 values.
static_assert (halvernParamNames.size() == (size_t) HalvernUnit::numParameters);
static_assert (raveloNumValues == RaveloUnit::numValues);
static_assert (2 * skerrinPathPoints == RackEngine::drawnPathLength);
static_assert (halvernNumSections == RackEngine::numHalvernSections);
static_assert (ombryNumParameters == OmbryUnit::numParams);

// The position in the table is the index sent to the engine, so reordering or inserting names
// changes what they control.
template <size_t N>
int positionOf (const std::array<const char*, N>& names, const juce::String& name)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return (int) i;
    return -1;
}

template <size_t N>
int indexOf (const std::array<NamedIndex, N>& names, const juce::String& name)
{
    for (const auto& entry : names)
        if (name == entry.name)
            return entry.index;
    return -1;
}

// A number as the page sends it: a JSON number, a flag (1 or 0) or a text by its
// leading number. Nothing for null, objects and lists, or for a result that is no
// finite number (the page writes NaN as null; a huge literal parses as infinity).
std::optional<double> numberOf (const juce::var& v)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString()))
        return std::nullopt;
    // Text converts by its leading number: "12abc" gives 12, and "abc" gives 0 rather than
    // nothing.
    const double d = v;
    if (! std::isfinite (d))
        return std::nullopt;
    return d;
}

// Truncation toward zero of a number already known to be finite, when it lies in lo..hi.
std::optional<int> wholeIn (const juce::var& v, int lo, int hi)
{
    const auto d = numberOf (v);
    if (! d)
        return std::nullopt;
    // The range is tested while the number is still a double, because casting one too large for
    // int is undefined. Truncation comes first, so 6.9 passes an upper limit of 6 as 6.
    const double t = std::trunc (*d);
    if (t < lo || t > hi)
        return std::nullopt;
    return (int) t;
}

void append (std::vector<UnitMessage>& out, int unit, int index, double value)
{
    out.push_back ({ unit, index, value });
}

void parseBrannow (const juce::var& msg, std::vector<UnitMessage>& out)
{
    collectUnitParams (msg, "p", RackEngine::brannowId, brannowParamIndex, out);
}

void parseZephrin (const juce::var& msg, std::vector<UnitMessage>& out)
{
    collectUnitParams (msg, "p", RackEngine::zephrinId, zephrinParamIndex, out);
}

// Coordinate k of one drawn point; 0 when the point has no such number.
double coordinate (const juce::var& point, int k)
{
    const auto* xy = point.getArray();
    if (xy == nullptr || k >= xy->size())
        return 0.0;
    return numberOf (xy->getReference (k)).value_or (0.0);
}

// The drawn path resampled to 64 points along the closed polygon, then the map switch.
void appendDrawnPath (const juce::var& p, std::vector<UnitMessage>& out)
{
    const int unit = RackEngine::skerrinId;
    const auto* drawn = p.getProperty ("_drawn", {}).getArray();
    const int n = drawn != nullptr ? drawn->size() : 0;
    // One point makes no path, so only the switch is sent, as off, and no coordinates.
    if (n < 2)
    {
        append (out, unit, skerrinMapSwitchIndex, 0.0);
        return;
    }

    for (int s = 0; s < skerrinPathPoints; ++s)
    {
        // Steps are even in point number, not in distance along the outline. With n = 4, s = 8
        // gives pos 0.5, halfway between points 0 and 1; s = 56 gives 3.5, halfway from point 3
        // back to point 0, which closes the polygon. With n = 128 every second point is taken.
        const double pos = s * (double) n / skerrinPathPoints;
        const int a = (int) pos % n;
        const int b = (a + 1) % n;
        const double frac = pos - std::floor (pos);
        for (int k = 0; k < 2; ++k)
        {
            const double from = coordinate (drawn->getReference (a), k);
            const double to = coordinate (drawn->getReference (b), k);
            const double value = from + (to - from) * frac;
            // Both ends are finite, but their difference can still overflow; such a coordinate is
            // left out.
            if (std::isfinite (value))
                append (out, unit, skerrinFirstPathIndex + 2 * s + k, value);
        }
    }
    // Appended last, so whoever handles the list in order has the new points before the map is
    // switched on.
    append (out, unit, skerrinMapSwitchIndex, 1.0);
}

void parseSkerrin (const juce::var& msg, std::vector<UnitMessage>& out)
{
    collectUnitParams (msg, "p", RackEngine::skerrinId, skerrinParamIndex, out);
    const auto p = msg.getProperty ("p", {});
    // Without an object in "p" the map switch is not sent at all, whereas an object lacking
    // "_drawn" switches the map off.
    if (p.getDynamicObject() != nullptr)
        appendDrawnPath (p, out);
}

void parseHalvern (const juce::var& msg, std::vector<UnitMessage>& out)
{
    const int unit = RackEngine::halvernId;
    collectUnitParams (msg, "p", unit, halvernParamIndex, out);

    // Bits of the bypassed sections are combined: "grit" and "room" give 2 | 32 = 34. An unknown
    // name looks up as -1, which jmax turns into 0; OR-ing -1 itself would set every bit. The mask
    // is sent even when it is 0.
    int mask = 0;
    if (auto* bypass = msg.getProperty ("bypass", {}).getDynamicObject())
        for (const auto& section : bypass->getProperties())
            if ((bool) section.value)
                mask |= juce::jmax (0, indexOf (halvernSectionBits, section.name.toString()));
    append (out, unit, halvernMaskIndex, mask);

    // The default stands in only for a missing "thrDb"; one that is present but not a number sends
    // no threshold.
    if (const auto thresholdDb = numberOf (msg.getProperty ("thrDb", halvernDefaultThresholdDb)))
        append (out, unit, halvernThresholdIndex, *thresholdDb);

    // The order counts only as a whole: six section codes, each 1..6.
    const auto* order = msg.getProperty ("order", {}).getArray();
    // Returning here or below drops only the order; the settings, mask and threshold are already
    // in the list.
    if (order == nullptr || order->size() != halvernNumSections)
        return;
    // The codes are collected first and appended after the last one has passed, so a bad fourth
    // code does not leave three sent.
    int codes[halvernNumSections] = {};
    for (int i = 0; i < halvernNumSections; ++i)
    {
        const auto code = wholeIn (order->getReference (i), halvernFirstSection, halvernLastSection);
        if (! code)
            return;
        codes[i] = *code;
    }
    for (int i = 0; i < halvernNumSections; ++i)
        append (out, unit, halvernFirstOrderIndex + i, codes[i]);
}

void parseOmbryParam (const juce::var& msg, std::vector<UnitMessage>& out)
{
    // A missing id becomes -1 and fails the range check, so nothing is sent; a missing value
    // counts as 0.
    const auto id = wholeIn (msg.getProperty ("id", -1), 0, ombryNumParameters - 1);
    const auto value = numberOf (msg.getProperty ("value", 0.0));
    if (id && value)
        append (out, RackEngine::ombryId, *id, *value);
}

void parseOmbryTransport (const juce::var& msg, std::vector<UnitMessage>& out)
{
    double value = ombryStopped;
    // Restart wins when both flags are set; with neither, the stopped value is sent.
    if ((bool) msg.getProperty ("restart", false))
        value = ombryRestart;
    else if ((bool) msg.getProperty ("playing", false))
        value = ombryPlaying;
    append (out, RackEngine::ombryId, ombryTransportIndex, value);
}

void parseRaveloState (const juce::var& msg, std::vector<UnitMessage>& out)
{
    const auto* values = msg.getProperty ("values", {}).getArray();
    if (values == nullptr)
        return;
    // Values beyond the unit's count are ignored. An entry that is no number leaves a gap without
    // shifting the rest: 1, null, 3 sends indices 0 and 2.
    const int n = juce::jmin (values->size(), raveloNumValues);
    for (int i = 0; i < n; ++i)
        if (const auto v = numberOf (values->getReference (i)))
            append (out, RackEngine::raveloId, i, *v);
}

// One accepted message kind. A new kind needs a parser and a row in the table below; the pair of
// unit and type should be unique, since the first match wins.
struct AcceptedKind
{
    const char* unit;
    const char* type;
    void (*parse) (const juce::var& msg, std::vector<UnitMessage>& out);
};

constexpr AcceptedKind acceptedKinds[] = {
    { "brannow", "params", parseBrannow },
    { "zephrin", "params", parseZephrin },
    { "skerrin", "params", parseSkerrin },
    { "halvern", "params", parseHalvern },
    { "ombry", "param", parseOmbryParam },
    { "ombry", "transport", parseOmbryTransport },
    { "ravelo", "state", parseRaveloState },
};
} // namespace

int halvernParamIndex (const juce::String& name) { return positionOf (halvernParamNames, name); }
int brannowParamIndex (const juce::String& name) { return positionOf (brannowParamNames, name); }

int skerrinParamIndex (const juce::String& name)
{
    // "_mix" and "mix" both lead to index 21. If an object has both, two messages go out in the
    // object's order.
    if (name == skerrinAlias.name)
        return skerrinAlias.index;
    return positionOf (skerrinParamNames, name);
}

int zephrinParamIndex (const juce::String& name)
{
    if (const int global = indexOf (zephrinGlobalNames, name); global >= 0)
        return global;
    // A name that begins with one prefix but ends in no suffix may still fit a later one.
    for (size_t band = 0; band < zephrinBandPrefixes.size(); ++band)
    {
        const juce::String prefix (zephrinBandPrefixes[band]);
        if (! name.startsWith (prefix))
            continue;
        // "crackTone" is band 2, suffix 4: 2 * 22 + 4 = 48. The highest band index is 3 * 22 + 21
        // = 87, just below the global names, which start at 88.
        if (const int suffix = positionOf (zephrinBandSuffixes, name.substring (prefix.length())); suffix >= 0)
            return (int) band * zephrinBandStride + suffix;
    }
    return -1;
}

void collectUnitParams (const juce::var& msg, const juce::Identifier& field, int unit, ParamNameTable table,
                        std::vector<UnitMessage>& out)
{
    auto* p = msg.getProperty (field, {}).getDynamicObject();
    if (p == nullptr)
        return;
    for (const auto& property : p->getProperties())
    {
        // Nested lists and objects stop here, which is why the "_drawn" list is read separately.
        const auto value = numberOf (property.value);
        if (! value)
            continue;
        if (const int index = table (property.name.toString()); index >= 0)
            append (out, unit, index, *value);
    }
}

std::vector<UnitMessage> parseUnitMessage (const juce::String& unit, const juce::var& msg)
{
    std::vector<UnitMessage> out;
    const auto type = msg.getProperty ("type", juce::String()).toString();
    // A message that matches no row leaves the list empty.
    for (const auto& kind : acceptedKinds)
    {
        if (unit == kind.unit && type == kind.type)
        {
            kind.parse (msg, out);
            break;
        }
    }
    return out;
}
} // namespace kolm
