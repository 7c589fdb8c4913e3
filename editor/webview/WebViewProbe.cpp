/*
 * Runs the helper once in probe mode and turns what it reports into three short texts for a
 * callback. The constructor starts it and opens the channel, frames then replace the "waiting"
 * texts, and the closing of the channel settles those still waiting. The process id and the reaped
 * flag decide whether the destructor must still let the helper go.
 */
#include "WebViewProbe.h"

#include "HelperProcess.h"
#include "helper/WebViewProtocol.h"

namespace kolm
{
namespace
{
constexpr const char* waiting = "waiting";

juce::String withDetail (const char* word, const juce::String& detail)
{
    return detail.isEmpty() ? juce::String (word) : juce::String (word) + " (" + detail + ")";
}
} // namespace

WebViewProbe::WebViewProbe (const juce::File& executable, const juce::File& profileFolder,
                            std::function<void (const Findings&)> onChangeToUse)
    : onChange (std::move (onChangeToUse))
{
    const auto started = HelperProcess::start (executable, profileFolder, 1, true);
    if (started.pid < 0)
    {
        // Without a process the display and view texts stay "not run".
        findings.helper = started.error == "not found" ? juce::String ("not found") : "refused (" + started.error + ")";
        changed();
        return;
    }
    pid = started.pid;
    findings.helper = findings.display = findings.view = waiting;
    channel = std::make_unique<FrameChannel> (started.socketFd, static_cast<FrameChannel::Listener&> (*this));
    changed();
}

WebViewProbe::~WebViewProbe()
{
    // The channel goes first, as the helper quits when its socket closes. A reaped id is not
    // released: the system may have reused it.
    channel.reset();
    if (pid > 0 && ! reaped)
        HelperProcess::release (pid);
}

void WebViewProbe::frameReceived (uint8_t type, FrameReader& fields)
{
    if (type == kolmFromHelperHello)
    {
        findings.helper = withDetail ("ok", fields.text());
    }
    else if (type == kolmFromHelperDisplay || type == kolmFromHelperView)
    {
        const bool ok = fields.u8() != 0;
        const auto detail = fields.text();
        auto& finding = type == kolmFromHelperDisplay ? findings.display : findings.view;
        finding = ok ? juce::String ("ok") : withDetail ("failed", detail);
        // The helper exits after a display failure without trying a view, so channelClosed would
        // otherwise report "ended early".
        if (type == kolmFromHelperDisplay && ! ok)
            findings.view = "not tried";
    }
    else
    {
        return;
    }
    changed();
}

void WebViewProbe::channelClosed (const juce::String&)
{
    juce::String how;
    // An exit not yet known leaves the detail empty.
    if (auto exit = HelperProcess::pollExit (pid))
    {
        reaped = true;
        how = *exit;
    }
    bool any = false;
    for (auto* finding : { &findings.helper, &findings.display, &findings.view })
    {
        if (*finding == waiting)
        {
            *finding = withDetail ("ended early", how);
            any = true;
        }
    }
    if (any)
        changed();
}

void WebViewProbe::changed()
{
    if (onChange != nullptr)
        onChange (findings);
}

} // namespace kolm
