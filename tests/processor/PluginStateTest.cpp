/*
 * Checks that a processor's saved state comes back whole, and that bytes which cannot be a state
 * change nothing. Most tests start from configured(), take its bytes with saved() and feed them,
 * intact or altered, to setStateInformation on a processor. restoreCounter tells the two outcomes
 * apart: it rises by one on a restore and stays put on a refusal. Altered states are made by
 * editing a ValueTree and writing it again with bytesOf(), or byte by byte where a tree could not
 * hold them. isSafeValueTreeStream is also called directly, since a refusal by the processor does
 * not show which check caused it.
 */
#include "ProcessorFixture.h"
#include "processor/ValueTreeStreamCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const juce::Identifier rootType { "KolmRack" };
const juce::Identifier paramsType { "KolmRackParams" };

// The text mixes escaped quotes and a newline with characters of two, three and four UTF-8 bytes,
// so a conversion that loses any of these lengths shows up in the comparison.
const char* const pageText = u8"{\"rack\":[\"BRASKEN\",\"OMBRY\"],\"name\":\"Tr\u00e6sk \u2014 \u97f3 \U0001F39B\",\"q\":\"\\\"\\n\"}";

// 157 is prime, so 37 * row modulo 157 repeats no value within 157 consecutive rows, and two
// swapped rows cannot go unnoticed. Row 1 gives 37/157 + 0.001, about 0.2367; row 5 gives 185 %
// 157 = 28, about 0.1793. The result stays between 0.001 and about 0.9946, inside the normalised
// range and off both ends.
float distinctValue (int row) { return (float) ((row * 37) % 157) / 157.0f + 0.001f; }

std::string utf8 (const juce::String& s) { return s.toStdString(); }

juce::MemoryBlock saved (KolmRackProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    // The stream may have grown the block beyond what was written; flush trims it to the written
    // length, which the callers then pass on as the state's size.
    stream.flush();
    return block;
}

// xorshift64*: the same damage on every run.
struct SeededBytes
{
    // Must not start at zero: the shifts and xors would keep it zero and each output would be zero
    // too.
    uint64_t state;
    uint32_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The high half of the product is returned, as the low bits of this generator are the
        // weaker ones.
        return (uint32_t) ((state * 0x2545F4914F6CDD1DULL) >> 32);
    }
};

std::vector<uint8_t> randomBytes (size_t n, uint64_t seed)
{
    SeededBytes rng { seed };
    std::vector<uint8_t> bytes (n);
    for (auto& b : bytes)
        b = (uint8_t) rng.next();
    return bytes;
}

void appendText (std::vector<uint8_t>& bytes, const char* text) // with its terminator
{
    // The + 1 takes in the terminating zero, which is how the tree format marks the end of a name:
    // "a" adds two bytes.
    bytes.insert (bytes.end(), text, text + std::strlen (text) + 1);
}

void restore (KolmRackProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A processor whose every setting differs from the defaults.
std::unique_ptr<KolmRackProcessor> configured()
{
    auto p = std::make_unique<KolmRackProcessor>();
    // The bypass parameter lies after the table's rows, so this loop does not reach it and it is
    // set separately below.
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        setHostRow (*p, row, distinctValue (row));
    p->getBypassParameter()->setValueNotifyingHost (1.0f);
    p->pageBypass = 1;
    p->setUiState (juce::String::fromUTF8 (pageText));
    return p;
}

// Restoring the bytes must leave everything as it was.
void expectRefused (KolmRackProcessor& p, const void* data, int size, const char* what)
{
    const auto before = saved (p);
    const int counter = p.restoreCounter.load();
    p.setStateInformation (data, size);
    EXPECT_EQ (p.restoreCounter.load(), counter) << what;
    EXPECT_TRUE (saved (p) == before) << what;
}
} // namespace

TEST (PluginState, SaveThenRestoreInAFreshInstance)
{
    auto source = configured();
    const auto state = saved (*source);

    auto p = std::make_unique<KolmRackProcessor>();
    restore (*p, state);
    EXPECT_EQ (p->restoreCounter.load(), 1);
    EXPECT_EQ (utf8 (p->getUiState()), std::string (pageText));
    EXPECT_EQ (p->pageBypass.load(), 1);
    // The bound is inclusive on purpose: index numRows is the bypass parameter, which follows the
    // table's rows.
    for (int i = 0; i <= HostParameterTable::numRows; ++i)
        ASSERT_EQ (p->getParameters()[i]->getValue(), source->getParameters()[i]->getValue()) << i;

    // Every row is marked for the page, with its restored value.
    float value = -1.0f;
    for (int row = 0; row < HostParameterTable::numRows; ++row)
    {
        ASSERT_TRUE (p->pollParameterChange (row, value)) << row;
        ASSERT_EQ (value, distinctValue (row)) << row;
    }

    // And it saves exactly what it was given.
    EXPECT_TRUE (saved (*p) == state);
}

TEST (PluginState, SavedBlockHoldsOnlyTheState)
{
    auto p = configured();
    juce::MemoryBlock block;
    block.setSize (200000, true); // a host's old, larger block: overwritten and trimmed
    block.fillWith (0x5a);
    p->getStateInformation (block);
    // Equality compares sizes too, so leftover 0x5a bytes after the state would fail here.
    EXPECT_TRUE (block == saved (*p));

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.hasType (rootType));
    EXPECT_EQ ((int) tree.getProperty ("version"), 1);
    EXPECT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (tree.getChild (0).getType(), paramsType);
    EXPECT_EQ (tree.getChild (0).getNumChildren(), HostParameterTable::numRows + 1);
}

TEST (PluginState, PageStateFromThePageIsSavedWithoutARestore)
{
    auto p = std::make_unique<KolmRackProcessor>();
    p->setUiState ("first");
    p->setUiState ("{\"newer\":true}");
    // The second text has replaced the first without any restore in between, so the save has to
    // read the current text and not one kept from an earlier load.
    const auto block = saved (*p);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_EQ (tree.getProperty ("uiState").toString(), "{\"newer\":true}");
    EXPECT_EQ (p->restoreCounter.load(), 0);
}

TEST (PluginState, PartialAndForeignVersionsOfTheState)
{
    // The temporary processor dies at the end of this statement; the block is its own copy of the
    // bytes and stays valid.
    const auto referenceState = saved (*configured());
    const auto full = juce::ValueTree::readFromData (referenceState.getData(), referenceState.getSize());
    ASSERT_TRUE (full.isValid());

    struct Case
    {
        const char* name;
        juce::ValueTree tree;
        // False where the tree has no child of the expected type; the parameters must then keep
        // what they had before the restore.
        bool parametersRestored;
        std::string expectedText;
        int expectedPageBypass;
    };
    auto without = [&full] (std::initializer_list<const char*> properties, bool keepChild)
    {
        // A ValueTree is a handle to shared data, so without the copy the removals would alter
        // full and with it the later cases.
        auto t = full.createCopy();
        for (auto* name : properties)
            t.removeProperty (name, nullptr);
        if (! keepChild)
            t.removeAllChildren (nullptr);
        return t;
    };
    auto otherVersion = full.createCopy();
    otherVersion.setProperty ("version", 42, nullptr);
    auto wrongChild = without ({}, false);
    wrongChild.appendChild (juce::ValueTree ("Params"), nullptr);
    auto extraNested = full.createCopy();
    juce::ValueTree deepest ("Later");
    // Wraps the first node ten times, giving eleven levels below the root. That is deeper than a
    // state written here, yet must still be accepted.
    for (int level = 0; level < 10; ++level)
    {
        juce::ValueTree parent ("Later");
        parent.appendChild (deepest, nullptr);
        deepest = parent;
    }
    extraNested.appendChild (deepest, nullptr);

    const Case cases[] = {
        { "another version", otherVersion, true, pageText, 1 },
        { "no parameter child", without ({}, false), false, pageText, 1 },
        { "a child of another type only", wrongChild, false, pageText, 1 },
        { "no page state", without ({ "uiState" }, true), true, "", 1 },
        { "no page bypass", without ({ "pageBypass" }, true), true, pageText, 0 },
        { "a newer state with more children", extraNested, true, pageText, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = std::make_unique<KolmRackProcessor>();
        // These two old values tell "replaced" from "left alone". A state without uiState has to
        // clear the old text, while one without parameters has to leave rackOut at 0.05.
        p->setUiState ("old text");
        setHostRow (*p, HostParameterTable::rackOut, 0.05f);
        restore (*p, bytesOf (c.tree));
        EXPECT_EQ (p->restoreCounter.load(), 1);
        EXPECT_EQ (utf8 (p->getUiState()), c.expectedText);
        EXPECT_EQ (p->pageBypass.load(), c.expectedPageBypass);
        const float expectedOut = c.parametersRestored ? distinctValue (HostParameterTable::rackOut) : 0.05f;
        EXPECT_EQ (p->getParameters()[HostParameterTable::rackOut]->getValue(), expectedOut);
        // A new processor starts with bypass off, so 0 here means that the parameter was not
        // touched.
        EXPECT_EQ (p->getBypassParameter()->getValue(), c.parametersRestored ? 1.0f : 0.0f);
    }
}

TEST (PluginState, UnreadableOrForeignBytesChangeNothing)
{
    auto p = configured();
    const auto state = saved (*p);

    juce::ValueTree foreign ("SomeOtherPlugin");
    foreign.setProperty ("uiState", "foreign", nullptr);
    // A tree node can have one parent only, so the parameter child is copied before it is added to
    // the foreign root.
    foreign.appendChild (juce::ValueTree::readFromData (state.getData(), state.getSize()).getChild (0).createCopy(), nullptr);
    const auto parametersAlone = juce::ValueTree::readFromData (state.getData(), state.getSize()).getChild (0).createCopy();
    const auto foreignBytes = bytesOf (foreign);
    const auto parameterBytes = bytesOf (parametersAlone);
    const std::string xml = "<?xml version=\"1.0\"?><KolmRack uiState=\"x\"/>";
    const uint8_t zero = 0;
    const auto noise = randomBytes (5000, 99);

    expectRefused (*p, nullptr, 0, "no data");
    // The pointer leads to a good state here and in the next call, so the size alone must cause
    // the refusal.
    expectRefused (*p, state.getData(), 0, "empty");
    expectRefused (*p, state.getData(), -5, "negative size");
    expectRefused (*p, &zero, 1, "one zero byte");
    expectRefused (*p, noise.data(), (int) noise.size(), "random bytes");
    expectRefused (*p, xml.data(), (int) xml.size(), "text");
    // Holds a genuine parameter child and a uiState under the wrong root type, so it is refused
    // for its root and not for damaged content.
    expectRefused (*p, foreignBytes.getData(), (int) foreignBytes.getSize(), "another root type");
    expectRefused (*p, parameterBytes.getData(), (int) parameterBytes.getSize(), "the parameter tree alone");
}

TEST (PluginState, DamagedStatesEitherRestoreOrChangeNothing)
{
    const auto state = saved (*configured());
    // Points into state, which therefore has to outlive the loops below.
    const auto* original = static_cast<const uint8_t*> (state.getData());
    const size_t size = state.getSize();
    auto p = configured();
    p->setUiState ("before any damage");

    // What a restore can change: the page state, the page bypass and the parameters,
    // compared bit for bit (a damaged state may well restore a value that is no number).
    auto settingsOf = [] (KolmRackProcessor& q)
    {
        std::vector<uint32_t> values { (uint32_t) q.pageBypass.load() };
        for (auto* parameter : q.getParameters())
        {
            const float v = parameter->getValue();
            // NaN does not equal itself, so comparing floats would report a change where there is
            // none; the copied bit pattern compares reliably.
            uint32_t bits = 0;
            std::memcpy (&bits, &v, sizeof (bits));
            values.push_back (bits);
        }
        return std::make_pair (q.getUiState(), values);
    };
    // The settings expected after a refusal. One processor takes all the damage in turn, so this
    // moves on whenever a damaged state is accepted.
    auto current = settingsOf (*p);
    int refused = 0, restored = 0;
    // Returns true if the outcome was consistent: either no counter step and no changed setting,
    // or exactly one step. It returns a bool because gtest's ASSERT macros need a function
    // returning void; the loops assert on the result instead.
    auto attempt = [&] (const std::vector<uint8_t>& data)
    {
        const int counter = p->restoreCounter.load();
        p->setStateInformation (data.data(), (int) data.size());
        if (p->restoreCounter.load() == counter)
        {
            ++refused;
            return settingsOf (*p) == current;
        }
        ++restored;
        current = settingsOf (*p);
        return p->restoreCounter.load() == counter + 1;
    };
    auto copy = [&] { return std::vector<uint8_t> (original, original + size); };

    // Stops one byte short of the full size, so each attempt here has lost at least its last byte.
    for (size_t length = 0; length < size; ++length)
        ASSERT_TRUE (attempt (std::vector<uint8_t> (original, original + length))) << "truncated to " << length;

    // A bogus compressed count at every offset where a count or size can begin (a
    // first byte of 0 to 4), so every real one is hit: the largest negative and the
    // largest positive four-byte value.
    const uint8_t bogusCounts[][5] = { { 0x84, 0xff, 0xff, 0xff, 0x7f }, { 0x04, 0xff, 0xff, 0xff, 0x7f } };
    for (const auto& bogus : bogusCounts)
        for (size_t offset = 0; offset + 5 <= size; ++offset)
        {
            if (original[offset] > 4)
                continue;
            auto data = copy();
            std::copy (bogus, bogus + 5, data.begin() + (ptrdiff_t) offset);
            ASSERT_TRUE (attempt (data)) << "count " << (int) bogus[0] << " at " << offset;
        }

    // The fixed seed makes the trial number in a failure message enough to repeat the damage.
    SeededBytes rng { 0x5eed };
    for (int trial = 0; trial < 4000; ++trial)
    {
        auto data = copy();
        // One to four single-bit flips. Two may hit the same bit and cancel out, so a trial can
        // end with undamaged bytes, which attempt() accepts as a restore.
        const int flips = 1 + (int) (rng.next() % 4);
        for (int f = 0; f < flips; ++f)
            data[rng.next() % size] ^= (uint8_t) (1u << (rng.next() % 8));
        // Odd trials are also cut to between 0 and size - 1 bytes, which combines both kinds of
        // damage; even trials keep their full length.
        if (trial % 2 == 1)
            data.resize (rng.next() % size);
        ASSERT_TRUE (attempt (data)) << "trial " << trial;
    }

    // Both outcomes must have occurred, or the run proved little.
    EXPECT_GT (refused, 1000);
    EXPECT_GT (restored, 1000);
}

TEST (PluginState, AValueThatIsNoNumberKeepsTheParameter)
{
    auto source = configured();
    auto tree = juce::ValueTree::readFromData (saved (*source).getData(), saved (*source).getSize());
    // Shares its data with tree, so the edits below are part of what bytesOf (tree) writes.
    auto parameters = tree.getChildWithName (paramsType);
    const int row = HostParameterTable::indexOf ("braskenHeat");
    parameters.getChildWithProperty ("id", "braskenHeat").setProperty ("value", std::nan (""), nullptr);
    parameters.getChildWithProperty ("id", "rackMix").setProperty ("value", INFINITY, nullptr);

    KolmRackProcessor p;
    restore (p, bytesOf (tree));
    EXPECT_EQ (p.restoreCounter.load(), 1);
    // The processor is new, so the value it kept is the default and not the configured one.
    EXPECT_EQ (p.getParameters()[row]->getValue(), HostParameterTable::defaultNormalised (row));
    // Infinity is treated differently from NaN: it ends at the top of the normalised range.
    EXPECT_EQ (p.getParameters()[HostParameterTable::rackMix]->getValue(), 1.0f);
    const int other = HostParameterTable::indexOf ("braskenHammer");
    // A neighbouring row shows that one bad value does not stop the others from being restored.
    EXPECT_NEAR (p.getParameters()[other]->getValue(), distinctValue (other), 1e-6);
}

TEST (PluginState, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // At five bytes a level this makes about half a megabyte: few enough bytes to build quickly,
    // but a reader that calls itself once per level would need 100000 stack frames.
    constexpr int levels = 100000;
    auto p = configured();

    // Children inside children.
    std::vector<uint8_t> trees;
    appendText (trees, "KolmRack");
    for (int level = 0; level < levels; ++level)
    {
        trees.insert (trees.end(), { 0x00, 0x01, 0x01 }); // no properties, one child
        appendText (trees, "a");
    }
    // The innermost tree has no properties and no children, so the stream is complete and its
    // depth is the reason to refuse it.
    trees.insert (trees.end(), { 0x00, 0x00 });
    expectRefused (*p, trees.data(), (int) trees.size(), "nested trees");

    // Arrays inside arrays, as the page state property.
    std::vector<uint8_t> arrays;
    appendText (arrays, "KolmRack");
    arrays.insert (arrays.end(), { 0x01, 0x01 }); // one property
    appendText (arrays, "uiState");
    // Reading the five bytes: a one-byte size, the size 5, the array marker 7, then a one-byte
    // element count of 1. The next level's bytes are that element.
    for (int level = 0; level < levels; ++level)
        arrays.insert (arrays.end(), { 0x01, 0x05, 0x07, 0x01, 0x01 }); // a var of an array of one
    // The first zero is an empty value for the innermost array; the second is the root's child
    // count.
    arrays.insert (arrays.end(), { 0x00, 0x00 });
    expectRefused (*p, arrays.data(), (int) arrays.size(), "nested arrays");
}

TEST (PluginState, StreamCheckRefusesWhatTheBytesCannotHold)
{
    // On a system that over-commits memory a huge reservation may not fail at once, so
    // the check itself is shown each crafted count here.
    using Bytes = std::vector<uint8_t>;
    const Bytes hugeCount { 0x04, 0xff, 0xff, 0xff, 0x7f };
    const Bytes negativeCount { 0x84, 0xff, 0xff, 0xff, 0x7f };
    auto join = [] (std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const auto& part : parts)
            out.insert (out.end(), part.begin(), part.end());
        return out;
    };
    // The type name with its terminator, as a tree begins; the property count comes next.
    const Bytes root { 'K', 'o', 'l', 'm', 'R', 'a', 'c', 'k', 0 };
    const Bytes oneProperty { 0x01, 0x01, 'p', 0 };
    const Bytes noChildren { 0x00 };
    // Builds complete streams with true counts, so the ten and the thousand levels differ in depth
    // and length alone and show that depth has a limit.
    auto nested = [&] (int levels)
    {
        Bytes out = root;
        for (int level = 0; level < levels; ++level)
            out.insert (out.end(), { 0x00, 0x01, 0x01, 'a', 0 });
        out.insert (out.end(), { 0x00, 0x00 });
        return out;
    };

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool safe;
    };
    // A value is written as its size, a marker byte and the data, and the size counts the marker:
    // size 4 with marker 8 leaves the three bytes 1, 2, 3. The huge counts promise about two
    // thousand million bytes or items where at most a few bytes follow.
    const Case cases[] = {
        { "an empty tree", join ({ root, { 0x00 }, noChildren }), true },
        { "a binary value that is there", join ({ root, oneProperty, { 0x01, 0x04, 0x08, 1, 2, 3 }, noChildren }), true },
        { "a negative property count: the reader stops at once", join ({ root, negativeCount }), true },
        { "ten levels of children", nested (10), true },
        { "a huge child count", join ({ root, { 0x00 }, hugeCount }), false },
        { "a huge property count", join ({ root, hugeCount }), false },
        { "a huge binary size", join ({ root, oneProperty, hugeCount, { 0x08 }, noChildren }), false },
        { "a huge string size", join ({ root, oneProperty, hugeCount, { 0x05 }, noChildren }), false },
        { "a huge array count", join ({ root, oneProperty, { 0x01, 0x05, 0x07 }, hugeCount, noChildren }), false },
        { "a huge size of an unknown kind", join ({ root, oneProperty, hugeCount, { 0x63 }, noChildren }), false },
        { "a thousand levels of children", nested (1000), false },
        { "no type", Bytes { 0x00, 0x00, 0x00 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isSafeValueTreeStream (c.bytes.data(), c.bytes.size()), c.safe) << c.name;
    EXPECT_FALSE (isSafeValueTreeStream (nullptr, 0));
}

namespace
{
// Writes JUCE's binary value-tree format by hand, so that a state can carry names no
// juce::String would make (bytes that are not UTF-8).
struct StateBytes
{
    // Must be declared before out, which is constructed with a reference to it and writes into it.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out { block, false };

    // Writes the bytes as they stand, with no check that they are valid UTF-8; that is what lets a
    // crafted name through.
    void name (const char* raw)
    {
        out.write (raw, std::strlen (raw));
        out.writeByte (0);
    }
    void count (int n) { out.writeCompressedInt (n); }
    void number (double v)
    {
        // One marker byte and the eight bytes of a double.
        count (9);
        out.writeByte (4);
        out.writeDouble (v);
    }
    void text (const char* raw)
    {
        // The size counts the marker and the terminator besides the characters: "extra" has 5, so
        // 7 is written.
        count ((int) std::strlen (raw) + 2);
        out.writeByte (5);
        name (raw);
    }
    void flag (bool b)
    {
        // True and false have markers of their own, so the value is the marker alone.
        count (1);
        out.writeByte (b ? 2 : 3);
    }
    void param (const char* id, double value, const char* extraName = nullptr)
    {
        name ("PARAM");
        // Has to match the number of name and value pairs written below, or the reader would take
        // the next name for a count.
        count (extraName != nullptr ? 3 : 2);
        name ("id");
        text (id);
        name ("value");
        number (value);
        if (extraName != nullptr)
        {
            name (extraName);
            text ("extra");
        }
        count (0);
    }
};

// Uses another multiplier and offset than distinctValue, so the two sets follow different
// patterns. Row 3 gives 159 % 157 = 2, so 2/157 + 0.002, about 0.0147.
float craftedValue (int row) { return (float) ((row * 53) % 157) / 157.0f + 0.002f; }

// A state that restores, yet carries what no save of ours writes: unknown children,
// an unknown parameter, and property names that are not UTF-8.
juce::MemoryBlock craftedState()
{
    StateBytes s;
    s.name ("KolmRack");
    // The counts in this function are kept by hand: four properties here are version, uiState,
    // pageBypass and the odd name. Adding one without raising the count would shift everything
    // after it.
    s.count (4);
    s.name ("version");
    s.number (1.0);
    s.name ("uiState");
    s.text ("{\"v\":1}");
    s.name ("pageBypass");
    s.flag (true);
    s.name ("\xff\xfe" "odd");
    s.text ("x");
    s.count (2);
    {
        s.name ("KolmRackParams");
        s.count (0);
        // The four beyond the rows are the JUNK child, two parameters with unknown ids, and
        // bypass.
        s.count (HostParameterTable::numRows + 4);
        s.name ("JUNK");
        s.count (1);
        s.name ("\xc3(");
        s.number (3.0);
        s.count (0);
        s.param ("\xff\xffnope", 0.7);
        s.param ("notARow", 0.5);
        // Rows 0, 5, 10 and so on carry an extra property whose name is a three-byte character cut
        // after two bytes; the others are plain, so both shapes are restored side by side.
        for (int row = 0; row < HostParameterTable::numRows; ++row)
            s.param (HostParameterTable::parameterId (row), craftedValue (row), row % 5 == 0 ? "\xe2\x82" : nullptr);
        s.param ("bypass", 1.0, "\x80");
    }
    s.name ("MORE");
    s.count (0);
    s.count (0);
    // Has to come before the block is copied out, as the block may be longer than the written
    // bytes until then.
    s.out.flush();
    return s.block;
}

void expectCraftedValues (KolmRackProcessor& p, const char* trip)
{
    // Mismatches are counted and reported as one number, so a state that fails altogether does not
    // print a message per row.
    int wrong = 0;
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        if (std::abs (p.getParameters()[row]->getValue() - craftedValue (row)) > 1.0e-6f)
            ++wrong;
    EXPECT_EQ (wrong, 0) << trip;
    EXPECT_EQ (p.getBypassParameter()->getValue(), 1.0f) << trip;
    EXPECT_EQ (p.pageBypass.load(), 1) << trip;
    EXPECT_EQ (p.getUiState(), "{\"v\":1}") << trip;
}
} // namespace

TEST (PluginState, ACraftedStateRestoresCleanSoTheNextSaveAndLoadKeepEveryValue)
{
    const auto crafted = craftedState();
    // Makes sure the crafted bytes pass the stream check, so that what follows is about the
    // restored content.
    ASSERT_TRUE (isSafeValueTreeStream (crafted.getData(), crafted.getSize()));

    KolmRackProcessor first;
    restore (first, crafted);
    ASSERT_EQ (first.restoreCounter.load(), 1);
    expectCraftedValues (first, "after the crafted state");

    // The next save holds the known parameters and properties only.
    const auto clean = saved (first);
    const auto tree = juce::ValueTree::readFromData (clean.getData(), clean.getSize());
    // Leaves version, uiState and pageBypass; the property with the odd name is gone.
    EXPECT_EQ (tree.getNumProperties(), 3);
    EXPECT_EQ (tree.getNumChildren(), 1);
    const auto parameters = tree.getChildWithName (paramsType);
    EXPECT_EQ (parameters.getNumChildren(), HostParameterTable::numRows + 1);
    for (const auto& child : parameters)
    {
        EXPECT_EQ (child.getNumProperties(), 2);
        const auto id = child.getProperty ("id").toString();
        EXPECT_TRUE (HostParameterTable::indexOf (id.toRawUTF8()) >= 0 || id == "bypass") << id;
    }

    KolmRackProcessor second;
    restore (second, clean);
    expectCraftedValues (second, "after one save and load");
    KolmRackProcessor third;
    // A second trip shows that the result has settled: whatever a save might add or lose would
    // have a further chance to appear here.
    restore (third, saved (second));
    expectCraftedValues (third, "after two");
}

TEST (PluginState, AHostValueThatIsNoNumberNeverReachesASavedState)
{
    auto p = configured();
    const int row = HostParameterTable::indexOf ("quiskRings");
    // Replaces the distinct value configured() gave this row, so a correct restore cannot produce
    // that value again.
    setHostRow (*p, row, std::numeric_limits<float>::quiet_NaN()); // a host's own automation
    const auto state = saved (*p);
    const auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    for (const auto& child : tree.getChildWithName (paramsType))
        EXPECT_TRUE (std::isfinite ((double) child.getProperty ("value"))) << child.getProperty ("id").toString();

    KolmRackProcessor fresh;
    restore (fresh, state);
    // The row comes back at its default, while quiskWash below keeps its own value.
    EXPECT_EQ (fresh.getParameters()[row]->getValue(), HostParameterTable::defaultNormalised (row));
    const int other = HostParameterTable::indexOf ("quiskWash");
    EXPECT_NEAR (fresh.getParameters()[other]->getValue(), distinctValue (other), 1e-6);
}
