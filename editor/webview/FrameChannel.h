#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kolm
{

// One frame being written: a type byte and its fields (see helper/WebViewProtocol.h).
class FrameWriter
{
public:
    explicit FrameWriter (uint8_t type);

    FrameWriter& u8 (uint8_t value);
    FrameWriter& u64 (uint64_t value);
    FrameWriter& bytes (const void* data, size_t size);
    FrameWriter& text (const juce::String& value);

    // The frame with its length in front.
    const juce::MemoryBlock& finish();

private:
    juce::MemoryBlock block;
};

// Reads the fields of one received frame in order; a short frame reads as zero and empty
// and clears ok().
class FrameReader
{
public:
    FrameReader (const uint8_t* data, size_t size) : data (data), size (size) {}

    uint8_t u8();
    uint64_t u64();
    juce::String text();
    bool ok() const noexcept { return good; }

private:
    uint64_t readUnsigned (int bytes);

    const uint8_t* data;
    size_t size, pos = 0;
    bool good = true;
};

// The plug-in's end of the socket pair to a helper: frames in through the message loop's
// descriptor callbacks, frames out without ever blocking (what the socket does not take
// now waits in a queue and goes on a short timer). Message thread only.
class FrameChannel : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // One whole frame: its type and a reader over its fields. The listener may destroy
        // the channel from here.
        virtual void frameReceived (uint8_t type, FrameReader& fields) = 0;
        // The helper's end closed, or the stream broke. Called once; nothing follows.
        virtual void channelClosed (const juce::String& why) = 0;
    };

    // Takes the descriptor (made non-blocking here) and closes it when destroyed.
    FrameChannel (int socketFd, Listener& listener);
    ~FrameChannel() override;

    // False when the channel is closed or the frame is over the protocol's limit (dropped).
    bool send (const juce::MemoryBlock& frame);
    bool isOpen() const noexcept { return fd >= 0; }
    size_t queuedBytes() const noexcept { return outgoing.getSize() - outgoingStart; }

private:
    void readable();
    void flush();
    void close (const juce::String& why);
    void timerCallback() override { flush(); }

    int fd;
    Listener& listener;
    juce::MemoryBlock incoming;
    juce::MemoryBlock outgoing;
    size_t outgoingStart = 0;
    bool registered = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

} // namespace kolm
