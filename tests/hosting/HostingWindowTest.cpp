// The built VST3's editor opened by a host on a real display (Xvfb), with the helper that
// ships in the bundle: opened and closed again and again, shown, driven through WebDriver,
// and without its helper. Each suite runs in a process of its own (see CMakeLists.txt):
// the no-helper and driven suites load a copy of the bundle made for them.

#include "support/MessageLoop.h"
#include "support/WebDriver.h"
#include "support/WindowChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#ifndef KOLM_VST3_BUNDLE
 #error "KOLM_VST3_BUNDLE must name the built VST3 bundle"
#endif

namespace
{
using namespace kolm::testing;

constexpr const char* helperName = "kolmrack-webview";
constexpr int cycles = 20;
constexpr int dragBarHeight = 34;

class HostEnvironment : public testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// One colour all over (sampled): nothing drawn.
bool isPlain (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            if (image.getPixelAt (x, y) != first)
                return false;
    return true;
}

// A copy of the built bundle for one suite, its helper replaced or taken away.
juce::File bundleVariant (const juce::String& name, const juce::File& helper)
{
    const juce::File built (KOLM_VST3_BUNDLE);
    const auto copy = testArtefactsFolder().getChildFile ("bundles").getChildFile (name).getChildFile (built.getFileName());
    copy.getParentDirectory().deleteRecursively();
    copy.getParentDirectory().createDirectory();
    if (! built.copyDirectoryTo (copy))
        return {};
    const auto shipped = copy.getChildFile ("Contents/x86_64-linux").getChildFile (helperName);
    shipped.deleteFile();
    if (helper != juce::File() && ! (helper.copyFileTo (shipped) && shipped.setExecutePermission (true)))
        return {};
    return copy;
}

class HostedEditorFixture : public testing::Test
{
protected:
    // The suite's bundle, loaded once per process.
    virtual juce::File bundle() = 0;

    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run on a display (run-under-xvfb.sh)";
        const auto file = bundle();
        ASSERT_TRUE (file.isDirectory()) << file.getFullPathName();
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, file.getFullPathName());
        ASSERT_EQ (types.size(), 1) << file.getFullPathName();
        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        closeEditor();
        plugin.reset();
        unsetenv ("KOLM RACK_FORCE_FALLBACK");
        unsetenv ("WEBKIT_INSPECTOR_SERVER");
    }

    // The host's window with the plug-in's editor in it, as a host shows it.
    void openEditor()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::Component>();
        window->setOpaque (true);
        window->setBounds (20, 20, editor->getWidth(), editor->getHeight());
        window->addAndMakeVisible (*editor);
        window->addToDesktop (0);
        window->setVisible (true);
        pump (50);
    }

    void closeEditor()
    {
        editor.reset();
        window.reset();
    }

    unsigned long windowId() const
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }

    juce::Image shot (const juce::String& fileName)
    {
        const auto file = testArtefactsFolder().getChildFile (fileName);
        EXPECT_TRUE (saveWindowShot (windowId(), file)) << file.getFullPathName();
        return loadShot (file);
    }

    // Screenshots until two in a row are alike: the helper's window draws a resized page
    // in its own time, slowly on a display without a GPU.
    juce::Image settledShot (const juce::String& fileName, int timeoutMs = 15000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        pump (1500);
        auto last = shot (fileName);
        for (;;)
        {
            pump (1000);
            auto next = shot (fileName);
            if (sameImage (last, next) || juce::Time::getMillisecondCounter() > deadline)
                return next;
            last = next;
        }
    }

    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); y += 3)
            for (int x = 0; x < a.getWidth(); x += 3)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // Screenshots until the fallback panel shows, for at most the time given.
    bool panelShowsWithin (const juce::String& fileName, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            pump (100);
            if (showsFallbackPanel (shot (fileName)))
                return true;
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
        }
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> window;
};

//==============================================================================
class HostedEditor : public HostedEditorFixture
{
protected:
    juce::File bundle() override { return juce::File (KOLM_VST3_BUNDLE); }
};

TEST_F (HostedEditor, OpensAndClosesTwentyTimesLeavingNoProcessOrThread)
{
    int baselineThreads = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + juce::String (cycle + 1));
        openEditor();

        // The helper runs, and WebKit's processes under it.
        std::set<pid_t> helpers;
        ASSERT_TRUE (waitUntil ([&]
        {
            const auto found = helperChildren();
            helpers = std::set<pid_t> (found.begin(), found.end());
            return helpers.size() == 1 && ! childrenOf (helpers).empty();
        }, 20000)) << "the editor's helper did not start its web view";
        const auto webProcesses = childrenOf (helpers);

        closeEditor();
        EXPECT_TRUE (waitUntil ([&]
        {
            for (const auto pid : webProcesses)
                if (isLiveProcess (pid))
                    return false;
            return helperChildren().empty();
        }, 5000)) << "a helper or web process outlived the editor";

        if (cycle == 0)
        {
            pump (200);
            baselineThreads = threadCount();
        }
    }
    EXPECT_TRUE (waitUntil ([&] { return threadCount() <= baselineThreads; }, 5000))
        << threadCount() << " threads after " << cycles << " editors, " << baselineThreads << " after the first";
}

TEST_F (HostedEditor, ShowsItsWindowAtTheInitialSize)
{
    openEditor();
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 822);
    ASSERT_TRUE (waitUntil ([] { return ! helperChildren().empty(); }, 20000));

    // Something is drawn above the drag bar soon: the page, or the panel saying why not.
    // (A busy machine can take several seconds to lay out the rack screen.)
    juce::Image image;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    do
    {
        pump (100);
        image = shot ("hosted-editor.png");
    } while (isPlain (image.getClippedImage ({ 0, 0, image.getWidth(), image.getHeight() - 34 }))
             && juce::Time::getMillisecondCounter() < deadline);
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 822);
    EXPECT_FALSE (isPlain (image.getClippedImage ({ 0, 0, image.getWidth(), image.getHeight() - 34 }))) << "a blank window";
}

TEST_F (HostedEditor, ShowsThePanelWhenForced)
{
    setenv ("KOLM RACK_FORCE_FALLBACK", "1", 1);
    openEditor();
    ASSERT_TRUE (waitUntil ([] { return ! helperChildren().empty(); }, 20000)) << "the page still loads underneath";
    EXPECT_TRUE (panelShowsWithin ("hosted-forced-fallback.png", 3000));
}

//==============================================================================
class HostedEditorWithoutHelper : public HostedEditorFixture
{
protected:
    juce::File bundle() override { return bundleVariant ("without-helper", {}); }
};

TEST_F (HostedEditorWithoutHelper, ShowsThePanelAndStartsNothing)
{
    openEditor();
    EXPECT_TRUE (panelShowsWithin ("hosted-helper-missing.png", 3000));
    EXPECT_TRUE (helperChildren().empty());
}

//==============================================================================
class HostedEditorDriven : public HostedEditorFixture
{
protected:
    juce::File bundle() override { return bundleVariant ("automation-helper", juce::File (KOLM_AUTOMATION_HELPER)); }
};

TEST_F (HostedEditorDriven, ThePageInTheWindowCanBeRead)
{
    const int inspectorPort = openInspectorPortForHelpers();
    openEditor();
    ASSERT_TRUE (waitUntil ([] { return ! helperChildren().empty(); }, 20000));

    WebDriverSession driver (inspectorPort, [] (int ms) { pump (ms); });
    ASSERT_TRUE (driver.isOpen()) << driver.error();

    EXPECT_TRUE (driver.waitForScript ("return document.readyState === 'complete';", 10000)) << driver.error();
    const auto seen = driver.execute ("return { title: document.title, href: location.href,"
                                      " bridge: typeof (window.__JUCE__ && window.__JUCE__.backend) };");
    ASSERT_TRUE (seen.has_value()) << driver.error();
    testArtefactsFolder().getChildFile ("hosted-page.json").replaceWithText (juce::JSON::toString (*seen));

    // The window is never blank: the page from the binary with its bridge, or the panel
    // saying why not.
    if (seen->getProperty ("href", {}).toString() != "kolmrack://app/")
    {
        EXPECT_EQ (seen->getProperty ("href", {}).toString(), "about:blank") << "the view left the page's origin";
        EXPECT_TRUE (panelShowsWithin ("hosted-driven.png", 3000)) << "no page and no panel";
        return;
    }

    EXPECT_EQ (seen->getProperty ("bridge", {}).toString(), "object");
    EXPECT_NE (seen->getProperty ("title", {}).toString(), "");
    // A page event reaches the editor, whose handshake answers with the preset list.
    driver.execute ("window.__presets = 0; window.__JUCE__.backend.addEventListener('rackPresets', () => window.__presets++);"
                    " window.__JUCE__.backend.emitEvent('gjToNative', { type: 'ready' }); return true;");
    EXPECT_TRUE (driver.waitForScript ("return window.__presets > 0;", 5000)) << "no answer to \"ready\"";
    EXPECT_FALSE (showsFallbackPanel (shot ("hosted-driven.png")));
}

// The rack screen in the real window at the editor's smallest and largest sizes: a unit
// dragged to another slot in the page reaches the processor as its slot parameters.
juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& plugin, const juce::String& stringId)
{
    const auto id = juce::String ((juce::uint32) stringId.hashCode() & 0x7fffffffu); // the VST3 wrapper's ID
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == id)
            return p;
    return nullptr;
}

// What the first five slot parameters hold: unit id + 1 each, 0 for an empty slot.
std::array<int, 5> firstSlots (juce::AudioPluginInstance& plugin)
{
    std::array<int, 5> units {};
    for (int slot = 1; slot <= 5; ++slot)
    {
        auto* p = hostedParameter (plugin, "slot" + juce::String (slot));
        units[(size_t) slot - 1] = p != nullptr ? juce::roundToInt (p->getValue() * 18.0f) : -1;
    }
    return units;
}

juce::String slotsText (const std::array<int, 5>& units)
{
    juce::StringArray texts;
    for (const auto unit : units)
        texts.add (juce::String (unit));
    return texts.joinIntoString (" ");
}

// Drags a unit by its grip to the lower half of another unit's slot, as the browser's
// drag and drop does it: the events the page listens to, in their order, one transfer.
juce::String dragScript (const juce::String& unit, const juce::String& below)
{
    return "const grip = document.querySelector('[aria-label=\"Drag to move " + unit + "\"]');"
           " const slot = document.querySelector('section.slot[aria-label=\"" + below + "\"]');"
           " if (!grip || !slot) return false;"
           " const transfer = new DataTransfer();"
           " const box = slot.getBoundingClientRect();"
           " const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height * 0.75 };"
           " const fire = (target, type, where) => target.dispatchEvent(new DragEvent(type,"
           " { bubbles: true, cancelable: true, dataTransfer: transfer, ...where }));"
           " fire(grip, 'dragstart', {}); fire(slot, 'dragenter', at); fire(slot, 'dragover', at);"
           " fire(slot, 'drop', at); fire(grip, 'dragend', {});"
           " return true;";
}

TEST_F (HostedEditorDriven, TheRackScreenMovesAUnitAtTheSmallestAndLargestSize)
{
    const int inspectorPort = openInspectorPortForHelpers();
    openEditor();
    ASSERT_TRUE (waitUntil ([] { return ! helperChildren().empty(); }, 20000));
    WebDriverSession driver (inspectorPort, [] (int ms) { pump (ms); });
    ASSERT_TRUE (driver.isOpen()) << driver.error();
    const auto unitSlots = "document.querySelectorAll('section.slot:not(.master-slot)').length";
    ASSERT_TRUE (driver.waitForScript (juce::String ("return ") + unitSlots + " === 5;", 20000))
        << "the rack screen never showed its units: "
        << juce::JSON::toString (driver.execute (juce::String ("return { slots: ") + unitSlots + ","
                                                 " text: document.body.innerText.slice(0, 200) };").value_or (juce::var()));
    // A fresh instance's chain: BRASKEN, DOVREL, TAMSEL, QUISK, VARDLE.
    ASSERT_TRUE (waitUntil ([this] { return firstSlots (*plugin) == std::array<int, 5> { 1, 2, 3, 4, 5 }; }, 5000))
        << slotsText (firstSlots (*plugin));

    struct Move { int width, height; const char* shotName; const char* unit; const char* below; std::array<int, 5> slots; };
    const Move moves[] = { { 900, 632, "hosted-rack-smallest.png", "BRASKEN", "TAMSEL", { 2, 3, 1, 4, 5 } },
                           { 2400, 1610, "hosted-rack-largest.png", "QUISK", "VARDLE", { 2, 3, 1, 5, 4 } } };
    for (const auto& move : moves)
    {
        SCOPED_TRACE (juce::String (move.width) + " x " + juce::String (move.height));
        editor->setSize (move.width, move.height);
        window->setSize (move.width, move.height);
        pump (300);
        ASSERT_EQ (editor->getWidth(), move.width);
        ASSERT_EQ (editor->getHeight(), move.height);
        // The page view fills the editor above its drag bar, and the rack fits its width.
        const auto viewSize = "return [window.innerWidth, window.innerHeight];";
        EXPECT_TRUE (driver.waitForScript ("return window.innerWidth === " + juce::String (move.width)
                                           + " && window.innerHeight === " + juce::String (move.height - dragBarHeight) + ";", 10000))
            << "the page view is " << juce::JSON::toString (driver.execute (viewSize).value_or (juce::var()));
        EXPECT_TRUE (driver.waitForScript ("return Math.abs(document.querySelector('.kr').getBoundingClientRect().width"
                                           " - Math.min(window.innerWidth, 1860)) < 2;", 5000))
            << "the rack is not scaled to the window: " << driver.error();

        ASSERT_TRUE ((bool) driver.execute (dragScript (move.unit, move.below)).value_or (false)) << driver.error();
        EXPECT_TRUE (waitUntil ([&] { return firstSlots (*plugin) == move.slots; }, 5000)) << slotsText (firstSlots (*plugin));

        const auto image = settledShot (move.shotName);
        EXPECT_EQ (image.getWidth(), move.width);
        EXPECT_FALSE (showsFallbackPanel (image));
        EXPECT_FALSE (isPlain (image.getClippedImage ({ 0, 0, image.getWidth(), image.getHeight() - 34 })));
        // What the window shows is the rack at its new scale: the chain panel at the
        // right of the rack is drawn where the scaled rack puts it (a view that stopped
        // presenting frames shows the old, smaller rack and plain page there).
        const int rackWidth = std::min (move.width, 1860);
        const int rackLeft = (move.width - rackWidth) / 2;
        EXPECT_FALSE (isPlain (image.getClippedImage ({ rackLeft + rackWidth * 8 / 10, rackWidth / 20,
                                                        rackWidth * 3 / 20, rackWidth / 8 })))
            << "the window does not show the rack at its new scale";
    }
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testing::AddGlobalTestEnvironment (new HostEnvironment());
    return RUN_ALL_TESTS();
}
