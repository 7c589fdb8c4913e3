#pragma once

#include "FrameChannel.h"
#include "WebBrowserComponent.h"

#include <memory>

namespace kolm
{

// The page in a helper process (GTK and WebKitGTK), its window embedded through XEmbed.
// Whatever goes wrong with the helper (not found, not started, no display, crashed, its
// web process gone) reaches the client once as backendEnded, after start has returned.
class HelperBackend : public WebBrowserComponent::Backend,
                      private FrameChannel::Listener
{
public:
    explicit HelperBackend (juce::File executable);
    ~HelperBackend() override;

    void start (Client& client, const juce::File& userDataFolder) override;
    void navigate (const juce::String& url) override;
    void answerResource (int64_t requestId, const std::optional<WebBrowserComponent::Resource>& resource) override;
    void emitEvent (const juce::String& eventId, const juce::var& value) override;
    juce::Component* getViewComponent() override;
    Status getStatus() const override;

    // The installed WebKitGTK as far as the plug-in can tell without loading it: the last
    // version a helper reported in this process, else the library's file, else "not found".
    static juce::String installedEngineVersion();

private:
    class Holder;

    void frameReceived (uint8_t type, FrameReader& fields) override;
    void channelClosed (const juce::String& why) override;
    void send (const juce::MemoryBlock& frame);
    void end (const juce::String& reason);
    void endLater (const juce::String& reason);
    void followScale();

    juce::File executable;
    Client* client = nullptr;
    std::unique_ptr<Holder> holder;
    std::unique_ptr<FrameChannel> channel;
    pid_t pid = -1;
    bool reaped = false;
    bool ended = false;
    juce::String helperState { "not started" };
    juce::String reportedVersion;
    juce::String displayProblem;
    double zoomSent = 1.0;
    int startScale = 1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HelperBackend)
    JUCE_DECLARE_NON_COPYABLE (HelperBackend)
};

} // namespace kolm
