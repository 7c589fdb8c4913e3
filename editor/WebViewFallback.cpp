/*
 * Draws a native panel of title, body text, buttons and a small reason line, and handles the three
 * buttons. computeLayout derives the boxes from the current size and stores nothing, so paint and
 * resized each call it and agree because both go through it. Font sizes follow the panel's height,
 * which makes the text part of the layout. The delayed call that restores the copy button's text
 * holds a weak reference, as the panel may be gone by then.
 */
#include "WebViewFallback.h"

#include "ExternalLink.h"

namespace
{
const juce::Colour background (0xff0b0d12);
const juce::Colour titleColour (0xffe2a33c);
const juce::Colour bodyColour (0xffe8e0d5);
const juce::Colour reasonColour (0xff6b6257);
const juce::Colour buttonColour (0xff1a1d23);
const juce::Colour buttonTextColour (0xffe2a33c);

constexpr int marginDivisor = 14, minMargin = 20, maxMargin = 56;
constexpr int maxContentWidth = 620;
// bodyReserve is buttonGap plus buttonRowHeight (22 + 34 = 56). contentExtra is titleSlack,
// titleGap, that reserve and 2 spare pixels (8 + 14 + 56 + 2 = 80), so changing one value means
// changing the sums too.
constexpr int titleSlack = 8, titleGap = 14, bodyReserve = 56, buttonGap = 22, buttonRowHeight = 34;
constexpr int contentExtra = 80;
constexpr int minButtonWidth = 90, maxButtonWidth = 150, buttonSpacing = 10;
constexpr int reasonInset = 16, reasonHeight = 16;
constexpr float reasonFontHeight = 11.0f;
constexpr float bodyLineSpacing = 3.0f;
constexpr float layoutHeightLimit = 10000000.0f;

const juce::String bullet = juce::String ("    ") + juce::String::charToString (0x2022);
const juce::String dash = juce::String::charToString (0x2014);
} // namespace

// The class declares info before bodyText, so info is initialised first. The body text must read
// info.productName, since infoToShow has been moved from by then.
WebViewFallback::WebViewFallback (FallbackInfo infoToShow, std::function<void()> retry)
    : info (std::move (infoToShow)), bodyText (composeBodyText (info.productName)), onRetry (std::move (retry))
{
    for (auto* button : { &tryAgainButton, &copyButton, &helpButton })
    {
        button->setColour (juce::TextButton::buttonColourId, buttonColour);
        button->setColour (juce::TextButton::textColourOffId, buttonTextColour);
        addAndMakeVisible (*button);
    }
    // Must follow addAndMakeVisible, which would show the button again. resized reads this flag
    // and starts the row with Copy details when there is no retry.
    tryAgainButton.setVisible (onRetry != nullptr);

    // The retry action destroys this panel, the button and the action itself: it runs
    // from a copy, and nothing of the panel is touched after it.
    tryAgainButton.onClick = [this]
    {
        if (auto retry = onRetry)
            retry();
    };
    copyButton.onClick = [this] { copyDetails(); };
    helpButton.onClick = [this] { kolm::openExternalLink (info.supportPage); };
}

WebViewFallback::~WebViewFallback()
{
    if (onClosed != nullptr)
        onClosed();
}

juce::String WebViewFallback::composeBodyText (const juce::String& productName)
{
    return productName
         + " draws its controls in a web view, using the web engine built into your system. That engine didn't start here,"
           " so there is nothing to show.\n\nYour audio is still being processed. The sound engine is separate from this"
           " window, so the plugin keeps working on the track "
         + dash + " you just can't see or change the controls.\n\nWhat usually fixes it:\n"
         + bullet + " Install any pending system updates, then reopen the plugin.\n"
         + bullet + " On a Mac, updating Safari updates this engine too.\n"
         + bullet + " Try the standalone " + productName + " app " + dash + " if that draws, it's this host.\n"
         + bullet + " Close and reopen the plugin window, or press Try again.\n\n"
           "Still stuck? Press Copy details and send it to us " + dash + " it tells us exactly where this stopped.";
}

juce::Font WebViewFallback::titleFont() const
{
    return juce::Font (juce::jlimit (17.0f, 28.0f, (float) getHeight() / 20.0f), juce::Font::bold);
}

juce::Font WebViewFallback::bodyFont() const
{
    return juce::Font (juce::jlimit (12.0f, 15.0f, (float) getHeight() / 42.0f), juce::Font::plain);
}

// Measures the text for computeLayout and draws it for paint. Both must pass the same width, or
// the text would wrap differently from what was measured.
juce::TextLayout WebViewFallback::bodyLayout (int width) const
{
    juce::AttributedString text;
    text.append (bodyText, bodyFont(), bodyColour);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (bodyLineSpacing);
    juce::TextLayout layout;
    layout.createLayout (text, (float) width, layoutHeightLimit);
    return layout;
}

// At 700 by 500 the margin is 50, the content 600 wide and the room 400 high. With a title of 25
// and a body measuring 200, c is 305 and top is 50 + 47 = 97. The title gets 33, the gap 14, the
// body 202, then come 22 and 34 for the buttons, ending at 402.
WebViewFallback::Layout WebViewFallback::computeLayout() const
{
    Layout l;
    const int width = getWidth(), height = getHeight();
    l.margin = juce::jlimit (minMargin, maxMargin, width / marginDivisor);
    const int m = l.margin;
    const int cw = juce::jmin (juce::jmax (0, width - 2 * m), maxContentWidth);
    const int ah = juce::jmax (0, height - 2 * m);

    const int th = (int) titleFont().getHeight();
    const int bh = (int) std::ceil (bodyLayout (cw).getHeight());

    const int c = bh + th + contentExtra;
    const int half = (ah - c) / 2;
    const int top = half >= 1 ? m + half : m;

    const int d = juce::jmin (ah, c);
    const int tH = juce::jmin (d, th + titleSlack);
    l.title = { m, top, cw, tH };

    const int gap1 = juce::jmin (d - tH, titleGap);
    const int remainder = d - tH - gap1;
    // When room is short the body gives way first: the buttons' 56 pixels are set aside before it,
    // and with 56 or less remaining it gets nothing and the button row shrinks in turn.
    const int bH = remainder >= bodyReserve + 1 ? remainder - bodyReserve : 0;
    l.body = { m, top + tH + gap1, cw, bH };

    const int rest = d - tH - gap1 - bH;
    const int gap2 = juce::jmin (rest, buttonGap);
    l.buttons = { m, l.body.getBottom() + gap2, cw, juce::jmin (rest - gap2, buttonRowHeight) };
    return l;
}

void WebViewFallback::paint (juce::Graphics& g)
{
    g.fillAll (background);
    const auto l = computeLayout();

    g.setColour (titleColour);
    g.setFont (titleFont());
    g.drawText (info.productName + " can't draw its interface", l.title, juce::Justification::topLeft, true);

    bodyLayout (l.body.getWidth()).draw (g, l.body.toFloat());

    if (info.reason.isNotEmpty())
    {
        g.setColour (reasonColour);
        g.setFont (juce::Font (reasonFontHeight, juce::Font::plain));
        auto strip = getLocalBounds().reduced (reasonInset);
        g.drawText (info.reason, strip.removeFromBottom (reasonHeight), juce::Justification::bottomRight, true);
    }
}

// The jmin steps hand out what is left of the row, so widths shrink to zero and not below. A row
// of 600 gives three buttons of 150 with gaps of 10; a row of 200 gives 90, 90 and nothing for Get
// help.
void WebViewFallback::resized()
{
    const auto row = computeLayout().buttons;
    int x = row.getX(), w = row.getWidth();
    const int y = row.getY(), h = row.getHeight();
    const int bw = juce::jlimit (minButtonWidth, maxButtonWidth, w / 4);

    if (tryAgainButton.isVisible())
    {
        const int tw = juce::jmin (w, bw);
        tryAgainButton.setBounds (x, y, tw, h);
        x += tw;
        w -= tw;
        const int gap = juce::jmin (w, buttonSpacing);
        x += gap;
        w -= gap;
    }

    const int copyWidth = juce::jmin (w, bw);
    copyButton.setBounds (x, y, copyWidth, h);
    const int gap = juce::jmin (w - copyWidth, buttonSpacing);
    helpButton.setBounds (x + copyWidth + gap, y, juce::jmin (w - copyWidth - gap, bw), h);
}

void WebViewFallback::copyDetails()
{
    juce::SystemClipboard::copyTextToClipboard (info.report);
    copyButton.setButtonText ("Copied");
    copiedAt = juce::Time::getMillisecondCounter();
    scheduleCopiedRevert (copiedRevertMs);
}

// The framework's delayed calls may come a little early, and a second copy starts its own
// wait: the text goes back only once the latest copy is 1500 ms old.
void WebViewFallback::scheduleCopiedRevert (int delayMs)
{
    juce::Timer::callAfterDelay (delayMs, [panel = juce::WeakReference<WebViewFallback> (this), at = copiedAt]
    {
        // With copies at 1000 and 1800, the first call comes at about 2500, finds copiedAt changed
        // and stops; the second restores the text at 3300.
        if (panel == nullptr || panel->copiedAt != at)
            return;
        // Unsigned subtraction stays right when the millisecond counter wraps round to zero. A
        // call that comes after 1490 ms waits another 10.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - at);
        if (elapsed < copiedRevertMs)
            panel->scheduleCopiedRevert (copiedRevertMs - elapsed);
        else
            panel->copyButton.setButtonText ("Copy details");
    });
}
