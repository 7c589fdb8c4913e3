// The page view with the real helper, on a real display (Xvfb): the embedded page served
// from the binary, the bridge in both directions, the navigation answer, driven through
// WebDriver against the test build of the helper.

#include "WindowFixture.h"

#include "WebFiles.h"

#include <csignal>

namespace
{
using kolm::WebBrowserComponent;
using namespace kolm::testing;

// The embedded page's files by their own names, the root being "plugin.html": what the
// editor's resource provider does for the page's own files.
std::optional<WebBrowserComponent::Resource> embeddedFile (const juce::String& path)
{
    // The query goes first, so a slash inside it cannot be taken for part of the path:
    // "/assets/app.js?from=a/b" becomes "app.js". A path without a query or slash passes through
    // whole, and "/" leaves an empty name.
    auto name = path.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty())
        name = "plugin.html";
    for (int i = 0; i < WebFiles::namedResourceListSize; ++i)
    {
        // The two arrays run in parallel, so the index of a matching file name also gives the
        // resource's identifier. Folders play no part in the match, and the first file with the
        // name wins.
        if (name != WebFiles::originalFilenames[i])
            continue;
        int size = 0;
        const auto* data = WebFiles::getNamedResource (WebFiles::namedResourceList[i], size);
        WebBrowserComponent::Resource r;
        r.data.resize ((size_t) size);
        std::memcpy (r.data.data(), data, (size_t) size);
        r.mimeType = name.endsWith (".html") ? "text/html" : "application/octet-stream";
        return r;
    }
    return std::nullopt;
}

juce::String embeddedPageTitle()
{
    const auto page = embeddedFile ("/");
    if (! page.has_value())
        return {};
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (page->data.data()), (int) page->data.size());
    // Both searches leave the tags out and ignore case: "<TITLE>Rack</title>" gives "Rack".
    // Without an opening tag the result is empty.
    return text.fromFirstOccurrenceOf ("<title>", false, true).upToFirstOccurrenceOf ("</title>", false, true);
}

// Looks for one pixel of exactly the text's colour in the region where the test's paragraph
// starts. Smoothed glyph edges blend with the background, so only solid strokes count. The limits
// from jmin keep the scan inside a small image, and an empty one gives false.
bool hasGoldText (const juce::Image& shot)
{
    for (int y = 40; y < juce::jmin (110, shot.getHeight()); ++y)
        for (int x = 40; x < juce::jmin (400, shot.getWidth()); ++x)
            if (shot.getPixelAt (x, y).getARGB() == 0xffe2a33c)
                return true;
    return false;
}

// Records what the view reports; refuses every navigation away from the root's origin.
class RecordingView : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& url) override
    {
        // The address is noted before the answer is given, so refused navigations are in the list
        // as well.
        navigations.add (url);
        return kolm::originOf (url) == kolm::originOf (getResourceProviderRoot());
    }

    void pageFinishedLoading (const juce::String& url) override { loaded.add (url); }

    bool pageLoadHadNetworkError (const juce::String& error) override
    {
        errors.add (error);
        return true;
    }

    juce::StringArray navigations, loaded, errors;
};

class PageView : public WindowFixture
{
protected:
    void SetUp() override
    {
        // The base selects the product's helper, so the switch to the automation build has to come
        // after it. Both the helper and the port are settled before the view exists.
        WindowFixture::SetUp();
        useAutomationHelper();
        inspectorPort = openInspectorPortForHelpers();

        const auto options = WebBrowserComponent::Options {}
                                 .withNativeIntegrationEnabled()
                                 .withKeepPageLoadedWhenBrowserIsHidden()
                                 .withResourceProvider ([this] (const juce::String& path)
                                                        {
                                                            // Paths that match no embedded file are recorded
                                                            // too, so a test can tell that an address was asked
                                                            // for even when nothing was served.
                                                            requested.add (path);
                                                            return embeddedFile (path);
                                                        })
                                 .withEventListener ("gjToNative", [this] (const juce::var& v) { received.add (v); })
                                 .withUserDataFolder (stateFolder().getChildFile ("page-view"));
        stateFolder().getChildFile ("page-view").createDirectory();
        view = std::make_unique<RecordingView> (options);
        showOnScreen (*view, 900, 600);
        view->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    void TearDown() override
    {
        // The view's callbacks write to requested and received, which are declared after it and
        // would be destroyed before it. Resetting it here ends it while they still exist, and
        // before the base waits for the helper to exit.
        view.reset();
        WindowFixture::TearDown();
    }

    int inspectorPort = 0;
    std::unique_ptr<RecordingView> view;
    juce::StringArray requested;
    juce::Array<juce::var> received;
};

TEST_F (PageView, ServesTheEmbeddedPageAndCarriesEventsBothWays)
{
    // An error ends the wait as well, so a failed load is reported at once with its text and not
    // after the full 20 seconds.
    ASSERT_TRUE (waitUntil ([this] { return ! view->loaded.isEmpty() || ! view->errors.isEmpty(); }, 20000))
        << "the page neither loaded nor failed";
    ASSERT_TRUE (view->errors.isEmpty()) << view->errors.joinIntoString ("; ");
    EXPECT_EQ (requested[0], "/");
    EXPECT_EQ (view->loaded[0], WebBrowserComponent::getResourceProviderRoot());

    WebDriverSession driver (inspectorPort, pumpFor());
    ASSERT_TRUE (driver.isOpen()) << driver.error();

    // The page in the view is the one from the binary, with the bridge defined before it ran.
    EXPECT_EQ (driver.execute ("return document.title;").value_or ("").toString(), embeddedPageTitle());
    EXPECT_EQ (driver.execute ("return [typeof window.__JUCE__.backend.emitEvent, typeof window.__JUCE__.backend.addEventListener,"
                               " typeof window.__JUCE__.backend.removeEventListener].join();")
                   .value_or ("")
                   .toString(),
               "function,function,function");

    // Page to native: one event, as sent.
    driver.execute ("window.__JUCE__.backend.emitEvent('gjToNative', { type: 'check', n: 7, text: 'caf\\u00e9' }); return true;");
    // The count must be exactly one: an event delivered twice in one go would never satisfy this
    // and would run into the timeout.
    ASSERT_TRUE (waitUntil ([this] { return received.size() == 1; }, 5000));
    EXPECT_EQ (received[0].getProperty ("type", {}).toString(), "check");
    EXPECT_EQ ((int) received[0].getProperty ("n", {}), 7);
    EXPECT_EQ (received[0].getProperty ("text", {}).toString(), juce::CharPointer_UTF8 ("caf\xc3\xa9"));

    // Native to page: to listeners added, not to one removed.
    driver.execute ("window.__seen = []; window.__JUCE__.backend.addEventListener('rackFrame', e => window.__seen.push(e));"
                    " const t = window.__JUCE__.backend.addEventListener('rackFrame', e => window.__seen.push('removed'));"
                    " window.__JUCE__.backend.removeEventListener(t); return true;");
    // The var made from this pointer below takes a counted reference and frees the object with the
    // last one.
    auto* frame = new juce::DynamicObject();
    frame->setProperty ("version", "1.0.0");
    // These characters would end a string literal or a script element if the value were pasted
    // into a script unescaped. The page must get them back unchanged; in the JSON text compared
    // below only the double quote carries a backslash.
    frame->setProperty ("quote", "\"');</script>");
    view->emitEventIfBrowserIsVisible ("rackFrame", juce::var (frame));
    // Had the removed listener still been called, its 'removed' entry would make the length 2.
    ASSERT_TRUE (driver.waitForScript ("return window.__seen.length === 1;", 5000)) << driver.error();
    EXPECT_EQ (driver.execute ("return JSON.stringify(window.__seen[0]);").value_or ("").toString(),
               R"({"version":"1.0.0","quote":"\"');</script>"})");

    // What the view draws reaches the screen through the embedded window.
    driver.execute ("document.body.innerHTML = '<p style=\"font: 40px sans-serif; color: #e2a33c; margin: 40px\">"
                    "Drawn by the page view</p>'; return true;");
    const auto shot = saveShot (*view, "page-view.png");
    EXPECT_EQ (shot.getPixelAt (shot.getWidth() - 5, shot.getHeight() - 5), juce::Colour (0xff1e2125));
    EXPECT_TRUE (hasGoldText (shot)) << "the page's text is not on screen";

    // Hidden (a panel over it) the page's window is out of the way; shown, it is back.
    view->setPageHidden (true);
    EXPECT_FALSE (hasGoldText (saveShot (*view, "page-view-hidden.png")));
    view->setPageHidden (false);
    EXPECT_TRUE (hasGoldText (saveShot (*view, "page-view-shown-again.png")));
    // The array lives in the page's window object, so a reload while hidden would have lost it and
    // its one entry.
    EXPECT_EQ (driver.execute ("return window.__seen.length;").value_or (0), juce::var (1)) << "the page stayed loaded";
}

// Keys typed into the window reach the page (XEmbed focus), as a user types them.
TEST_F (PageView, TypingInTheWindowReachesThePage)
{
    ASSERT_TRUE (waitUntil ([this] { return ! view->loaded.isEmpty(); }, 20000));
    WebDriverSession driver (inspectorPort, pumpFor());
    ASSERT_TRUE (driver.isOpen()) << driver.error();
    driver.execute ("document.body.innerHTML = '<input id=\"field\" style=\"position: absolute; left: 20px; top: 20px;"
                    " width: 300px; height: 40px\">'; return true;");
    pump (200);

    // xdotool takes the X window's number, which is the peer's native handle written in
    // hexadecimal.
    const auto id = "0x" + juce::String::toHexString ((juce::int64) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    juce::ChildProcess tool;
    // The point is relative to the window, and the view fills the window from its top left corner.
    // The field starts at 20, 20 and is at least 300 by 40, so 100, 40 falls inside it.
    ASSERT_TRUE (tool.start (juce::StringArray { "xdotool", "mousemove", "--window", id, "100", "40", "click", "1" }, 0));
    // Pumping while the tool runs keeps this thread handling the window's events; a blocking wait
    // would hold up the click and the focus change.
    while (tool.isRunning())
        pump (10);
    pump (300);
    // No window is named here, so the keys go to whichever window has the focus. That is why the
    // click comes first and gets 300 ms to take effect.
    ASSERT_TRUE (tool.start (juce::StringArray { "xdotool", "type", "--delay", "20", "rack" }, 0));
    while (tool.isRunning())
        pump (10);

    EXPECT_TRUE (driver.waitForScript ("return document.getElementById('field').value === 'rack';", 3000))
        << driver.execute ("return document.getElementById('field').value + ' / ' + document.activeElement.tagName;").value_or ("").toString();
}

// The web process dies first and its helper second, so the second death happens to a page whose
// end has already been reported.
TEST_F (PageView, AHelperOrWebProcessThatDiesIsALoadErrorOnce)
{
    ASSERT_TRUE (waitUntil ([this] { return ! view->loaded.isEmpty(); }, 20000));
    const auto helpers = helperChildren();
    ASSERT_EQ (helpers.size(), 1u);

    pid_t webProcess = 0;
    // Linux keeps 15 characters of a process name, hence the prefix without its last letter. The
    // parent check leaves out web processes of other programs.
    for (const auto& p : listProcesses())
        if (p.parent == helpers[0] && p.name.startsWith ("WebKitWebProces"))
            webProcess = p.pid;
    // This must stop the test when nothing was found: kill with pid 0 would signal the whole
    // process group, this test included.
    ASSERT_GT (webProcess, 0);

    kill (webProcess, SIGKILL);
    ASSERT_TRUE (waitUntil ([this] { return ! view->errors.isEmpty(); }, 5000));
    EXPECT_EQ (view->errors, juce::StringArray ("the page's web process crashed"));

    kill (helpers[0], SIGKILL);
    // Nothing new is expected, so there is no condition to wait for; the pause gives a second
    // report time to turn up.
    pump (500);
    EXPECT_EQ (view->errors.size(), 1) << "one end, reported once: " << view->errors.joinIntoString ("; ");
    // The state still follows the helper's own end, though no second error is raised; 9 is
    // SIGKILL.
    EXPECT_EQ (view->getBackendStatus().helperState, "ended (signal 9)");
}

TEST_F (PageView, RefusesANavigationItsOwnerRefuses)
{
    ASSERT_TRUE (waitUntil ([this] { return ! view->loaded.isEmpty(); }, 20000));
    WebDriverSession driver (inspectorPort, pumpFor());
    ASSERT_TRUE (driver.isOpen()) << driver.error();

    // The address ends in the page's real file name, so a match by name would serve it. Only the
    // comparison of origins in pageAboutToLoad tells it from the root.
    const auto lookAlike = "kolmrack://app.example.com/plugin.html";
    driver.execute (juce::String ("window.location.href = '") + lookAlike + "'; return true;");
    // This shows that the question was asked, not how it was answered. The pause after it gives a
    // navigation let through by mistake time to change the address and request its file.
    ASSERT_TRUE (waitUntil ([this, lookAlike] { return view->navigations.contains (lookAlike); }, 5000));
    pump (300);
    EXPECT_EQ (driver.currentUrl().value_or (""), WebBrowserComponent::getResourceProviderRoot());
    // The page itself was asked for as "/"; the refused address would have asked for
    // its own path.
    EXPECT_FALSE (requested.contains ("/plugin.html")) << requested.joinIntoString (", ");
}
} // namespace
