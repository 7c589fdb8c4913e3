#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the fallback panel shows, fixed when the panel opens.
struct FallbackInfo
{
    juce::String productName;
    juce::String version;
    juce::String supportPage;
    juce::String reason;
    juce::String report;
};

// The native panel shown in place of the page when the page cannot start: what happened
// in plain words, and Try again, Copy details and Get help.
class WebViewFallback : public juce::Component
{
public:
    static constexpr int copiedRevertMs = 1500;

    // onRetry empty: no Try again button.
    WebViewFallback (FallbackInfo info, std::function<void()> onRetry);
    ~WebViewFallback() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The panel's boxes at its current size (also read by tests).
    struct Layout
    {
        juce::Rectangle<int> title, body, buttons;
        int margin = 0;
    };
    Layout computeLayout() const;

    static juce::String composeBodyText (const juce::String& productName);

    // Called when the panel goes, however it goes (Try again, the page starting late).
    std::function<void()> onClosed;

    const FallbackInfo& getInfo() const noexcept { return info; }
    juce::TextButton& getTryAgainButton() noexcept { return tryAgainButton; }
    juce::TextButton& getCopyButton() noexcept { return copyButton; }
    juce::TextButton& getHelpButton() noexcept { return helpButton; }

private:
    juce::Font titleFont() const;
    juce::Font bodyFont() const;
    juce::TextLayout bodyLayout (int width) const;
    void copyDetails();
    void scheduleCopiedRevert (int delayMs);

    FallbackInfo info;
    juce::String bodyText;
    std::function<void()> onRetry;
    juce::TextButton tryAgainButton { "Try again" };
    juce::TextButton copyButton { "Copy details" };
    juce::TextButton helpButton { "Get help" };
    juce::uint32 copiedAt = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebViewFallback)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewFallback)
};
