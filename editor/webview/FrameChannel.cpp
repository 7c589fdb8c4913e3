/*
 * Packs messages into length-prefixed frames and carries them over a non-blocking stream socket.
 * FrameWriter builds a frame and send queues it; flush writes what the socket accepts, and a timer
 * continues with the rest. Incoming bytes gather in one buffer until readable can cut whole frames
 * from it, which the listener receives with a FrameReader. A broken or malformed stream ends in
 * close, which tells the listener.
 */
#include "FrameChannel.h"

#include "helper/WebViewProtocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kolm
{
namespace
{
constexpr size_t readChunk = 65536;
constexpr int retryWriteMs = 4;

// Low byte first, whatever the machine's own order: 0x0102 in 4 bytes goes out as 02 01 00 00. The
// buffer limits bytes to 8.
void putLittleEndian (juce::MemoryBlock& block, uint64_t value, int bytes)
{
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = (uint8_t) (value >> (8 * i));
    block.append (b, (size_t) bytes);
}
} // namespace

//==============================================================================
FrameWriter::FrameWriter (uint8_t type)
{
    putLittleEndian (block, 0, 4); // the length, set by finish
    u8 (type);
}

FrameWriter& FrameWriter::u8 (uint8_t value)
{
    block.append (&value, 1);
    return *this;
}

FrameWriter& FrameWriter::u64 (uint64_t value)
{
    putLittleEndian (block, value, 8);
    return *this;
}

FrameWriter& FrameWriter::bytes (const void* data, size_t size)
{
    putLittleEndian (block, size, 4);
    if (size > 0)
        block.append (data, size);
    return *this;
}

FrameWriter& FrameWriter::text (const juce::String& value)
{
    const auto utf8 = value.toRawUTF8();
    return bytes (utf8, std::strlen (utf8));
}

// The length counts the type byte and the fields but not itself: a type and one u8 make a block of
// 6 and a length of 2. The returned reference points into this writer, so the frame must be used
// or copied before the writer goes.
const juce::MemoryBlock& FrameWriter::finish()
{
    const auto length = (uint32_t) (block.getSize() - 4);
    auto* p = static_cast<uint8_t*> (block.getData());
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (length >> (8 * i));
    return block;
}

//==============================================================================
uint64_t FrameReader::readUnsigned (int bytes)
{
    // A failed read leaves good false and later reads return zero too, so a caller can read all
    // its fields and check ok() once.
    if (! good || pos + (size_t) bytes > size)
    {
        good = false;
        return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= (uint64_t) data[pos + (size_t) i] << (8 * i);
    pos += (size_t) bytes;
    return value;
}

uint8_t FrameReader::u8() { return (uint8_t) readUnsigned (1); }
uint64_t FrameReader::u64() { return readUnsigned (8); }

juce::String FrameReader::text()
{
    const auto length = (size_t) readUnsigned (4);
    if (! good || pos + length > size)
    {
        good = false;
        return {};
    }
    const auto* start = reinterpret_cast<const char*> (data + pos);
    pos += length;
    return juce::String::fromUTF8 (start, (int) length);
}

//==============================================================================
FrameChannel::FrameChannel (int socketFd, Listener& listenerToUse) : fd (socketFd), listener (listenerToUse)
{
    const auto flags = fcntl (fd, F_GETFL);
    fcntl (fd, F_SETFL, flags | O_NONBLOCK);
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readable(); }, POLLIN);
    registered = true;
}

// Bytes still queued are discarded and the listener is not told. A readable further up the stack
// shares the alive flag and checks it after its handler returns.
FrameChannel::~FrameChannel()
{
    *alive = false;
    stopTimer();
    // Unregistered before the close: the descriptor's number can be reused at once, and the
    // callback holds a pointer to this object.
    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (fd);
    if (fd >= 0)
        ::close (fd);
}

bool FrameChannel::send (const juce::MemoryBlock& frame)
{
    // The helper refuses larger frames by closing: such a message is dropped here instead.
    if (fd < 0 || frame.getSize() > 4 + (size_t) KOLM_WEBVIEW_MAX_FRAME)
        return false;
    // Goes behind bytes still waiting, so frames do not mix. True means accepted, not delivered:
    // flush may find the connection broken and call channelClosed before send returns.
    outgoing.append (frame.getData(), frame.getSize());
    flush();
    return true;
}

void FrameChannel::flush()
{
    while (fd >= 0 && outgoingStart < outgoing.getSize())
    {
        const auto* start = static_cast<const char*> (outgoing.getData()) + outgoingStart;
        // MSG_NOSIGNAL turns a lost peer into an error result; a SIGPIPE would by default end the
        // whole host process.
        const auto sent = ::send (fd, start, outgoing.getSize() - outgoingStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            outgoingStart += (size_t) sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            startTimer (retryWriteMs); // the helper is busy reading: try again shortly
            return;
        }
        close ("the connection to the web view helper broke (" + juce::String (std::strerror (errno)) + ")");
        return;
    }
    outgoing.reset();
    outgoingStart = 0;
    stopTimer();
}

void FrameChannel::readable()
{
    const auto stillAlive = alive;
    char chunk[readChunk];
    bool ended = false;
    for (;;)
    {
        const auto got = ::recv (fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
        {
            incoming.append (chunk, (size_t) got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // end of file or an error: either way the helper is gone
        break;
    }

    // Each frame is taken out before it is handled: a handler may run a nested message
    // loop that reads more from the socket.
    while (incoming.getSize() >= 4)
    {
        const auto* p = static_cast<const uint8_t*> (incoming.getData());
        const auto length = (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
        if (length == 0 || length > KOLM_WEBVIEW_MAX_FRAME)
        {
            close ("the web view helper sent a malformed message");
            return;
        }
        if (incoming.getSize() < 4 + (size_t) length)
            break;

        // Copied out first, because removeSection changes the buffer p points into. For the bytes
        // 02 00 00 00 07 01 the length is 2, the type 7, and one field byte is left for the
        // reader.
        juce::MemoryBlock frame (p + 4, length);
        incoming.removeSection (0, 4 + (size_t) length);
        const auto* f = static_cast<const uint8_t*> (frame.getData());
        FrameReader fields (f + 1, length - 1);
        listener.frameReceived (f[0], fields);
        if (! *stillAlive || fd < 0)
            return; // the listener let the channel go
    }

    // Whole frames that arrived before the end have been handled by now; an unfinished one is
    // dropped.
    if (ended)
        close ("the web view helper ended");
}

// The fd check lets channelClosed through once. The listener is called last, with fd already -1,
// so it sees a closed channel and nothing here is touched after it.
void FrameChannel::close (const juce::String& why)
{
    if (fd < 0)
        return;
    stopTimer();
    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (fd);
    registered = false;
    ::close (fd);
    fd = -1;
    outgoing.reset();
    outgoingStart = 0;
    listener.channelClosed (why);
}

} // namespace kolm
