/*
 * Walks a serialised value tree without building it, and turns down bytes whose counts or lengths
 * exceed what is left. checkTree takes a type name, properties and children in stream order,
 * calling checkVar for values and itself for children. Both share one Reader whose position only
 * moves forward, so each step must consume what JUCE's reader would, or later bytes are misread.
 */
#include "ValueTreeStreamCheck.h"

#include <cstdint>

namespace
{
constexpr int maxDepth = 32; // a saved state nests three levels deep

// The type byte that follows a value's length; the numbers belong to the stream format and must
// not be renumbered.
enum VarMarker
{
    varInt = 1,
    varBoolTrue = 2,
    varBoolFalse = 3,
    varDouble = 4,
    varString = 5,
    varInt64 = 6,
    varArray = 7,
    varBinary = 8
};

// Reads as JUCE's MemoryInputStream does: past the end, reads come back short or zero.
class Reader
{
public:
    Reader (const uint8_t* d, size_t n) noexcept : data (d), size (n) {}

    size_t remaining() const noexcept { return size - position; }

    uint8_t readByte() noexcept { return position < size ? data[position++] : 0; }

    // Clamped to the end, so position never passes size and remaining() cannot wrap round.
    void skip (size_t n) noexcept { position += n < remaining() ? n : remaining(); }

    // A zero-terminated string; returns whether it was empty.
    bool readStringIsEmpty() noexcept
    {
        bool empty = true;
        for (;;)
        {
            if (position >= size)
                return empty;
            if (data[position++] == 0)
                return empty;
            empty = false;
        }
    }

    // The first byte holds the byte count in its low seven bits and the sign in its top bit; the
    // magnitude follows, low byte first. So 02 2C 01 is 300 and 81 05 is -5.
    int readCompressedInt() noexcept
    {
        const uint8_t sizeByte = readByte();
        if (sizeByte == 0)
            return 0;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4)
            return 0;
        if (remaining() < (size_t) numBytes)
        {
            skip ((size_t) numBytes);
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < numBytes; ++i)
            value |= (uint32_t) data[position++] << (8 * i);
        const int magnitude = (int) value;
        return (sizeByte & 0x80) != 0 ? -magnitude : magnitude;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Each element normally takes at least one byte, so a larger count cannot be genuine. Zero and
// negative counts pass, as loops over them never run.
bool fits (Reader& in, int count) noexcept { return count <= 0 || (size_t) count <= in.remaining(); }

bool checkVar (Reader& in, int depth) noexcept
{
    if (depth > maxDepth)
        return false;
    // The length includes the type byte, hence numBytes - 1 below; zero means an empty value with
    // no type byte.
    const int numBytes = in.readCompressedInt();
    if (numBytes <= 0)
        return true;
    switch (in.readByte())
    {
        case varInt: in.skip (4); return true;
        case varInt64: in.skip (8); return true;
        case varDouble: in.skip (8); return true;
        case varBoolTrue:
        case varBoolFalse: return true;
        case varString:
        case varBinary:
            if (! fits (in, numBytes - 1))
                return false;
            in.skip ((size_t) numBytes - 1);
            return true;
        case varArray:
        {
            // Elements carry their own lengths, so numBytes is not used here.
            const int count = in.readCompressedInt();
            if (! fits (in, count))
                return false;
            for (int i = 0; i < count; ++i)
                if (! checkVar (in, depth + 1))
                    return false;
            return true;
        }
        default:
            if (! fits (in, numBytes - 1))
                return false;
            in.skip ((size_t) numBytes - 1);
            return true;
    }
}

// Returns false when reading would be unsafe; valid is whether the tree read is valid.
bool checkTree (Reader& in, int depth, bool& valid) noexcept
{
    valid = false;
    if (depth > maxDepth)
        return false;
    if (in.readStringIsEmpty())
        return true; // an invalid tree: the reader stops here
    valid = true;

    const int numProperties = in.readCompressedInt();
    if (numProperties < 0)
        return true; // the reader gives up on the rest
    if (! fits (in, numProperties))
        return false;
    for (int i = 0; i < numProperties; ++i)
    {
        // A property with an empty name has no value read after it.
        const bool nameEmpty = in.readStringIsEmpty();
        if (! nameEmpty && ! checkVar (in, depth + 1))
            return false;
    }

    const int numChildren = in.readCompressedInt();
    if (! fits (in, numChildren))
        return false;
    for (int i = 0; i < numChildren; ++i)
    {
        bool childValid = false;
        if (! checkTree (in, depth + 1, childValid))
            return false;
        // The reader drops the remaining children here, so their bytes don't matter.
        if (! childValid)
            return true;
    }
    return true;
}
} // namespace

bool isSafeValueTreeStream (const void* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;
    Reader in (static_cast<const uint8_t*> (data), size);
    bool valid = false;
    // An empty root name passes the walk but yields no tree, so both results are needed.
    return checkTree (in, 0, valid) && valid;
}
