#pragma once

#include "FrameChannel.h"

#include <functional>
#include <memory>
#include <sys/types.h>

namespace kolm
{

// A one-off check of the system's web view, run before the editor's single automatic
// rebuild: a helper started in a profile of its own reports that it started, whether the
// display is reachable and whether a view could be created, then quits. Nothing is shown.
class WebViewProbe : private FrameChannel::Listener
{
public:
    struct Findings
    {
        juce::String helper { "not run" };
        juce::String display { "not run" };
        juce::String view { "not run" };
    };

    // onChange: every new finding, on the message thread (also from the constructor).
    WebViewProbe (const juce::File& executable, const juce::File& profileFolder,
                  std::function<void (const Findings&)> onChange);
    ~WebViewProbe() override;

    const Findings& getFindings() const noexcept { return findings; }

private:
    void frameReceived (uint8_t type, FrameReader& fields) override;
    void channelClosed (const juce::String& why) override;
    void changed();

    Findings findings;
    std::function<void (const Findings&)> onChange;
    std::unique_ptr<FrameChannel> channel;
    pid_t pid = -1;
    bool reaped = false;
};

} // namespace kolm
