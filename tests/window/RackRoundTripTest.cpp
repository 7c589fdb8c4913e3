// The rack both ways on a real display: the embedded page in the editor's view, with the
// real helper, driven and read through WebDriver. A change made in the page's rack
// reaches the host parameter and the engine; host automation and a state restore reach
// the page's rack.

#include "WindowFixture.h"

#include "editor/KolmRackEditor.h"
#include "processor/ProcessorFixture.h"

#include <cmath>

namespace
{
using namespace kolm::testing;

// The rack screen's store, the page's model of the rack, found in the page's component
// tree (the page keeps it to itself): the state hook that holds it, alone or beside
// the screen's own store. The test changes the rack and reads it through the store,
// as the screen's controls do.
const char* const findRackStore = R"(
    const isRackStore = (s) => s && typeof s.getState === 'function' && typeof s.setValue === 'function';
    const root = document.getElementById('root');
    const key = root && Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
    const stack = key ? [root[key]] : [];
    while (stack.length > 0) {
        const fiber = stack.pop();
        for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
            const s = hook.memoizedState;
            const store = isRackStore(s) ? s : isRackStore(s?.rackStore) ? s.rackStore : null;
            if (store) {
                window.__rackStore = store;
                return true;
            }
        }
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
    }
    return false;)";

constexpr int halvernMixIndex = 37;
// Time for a change to cross (a frame, a message, the page's 300 ms state delay) on a busy machine.
constexpr int crossingMs = 10000;

class RackRoundTrip : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        useAutomationHelper();
        inspectorPort = openInspectorPortForHelpers();
        processor.prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        editor.reset();
        WindowFixture::TearDown();
    }

    float hostValue (const char* id) { return processor.getParameters()[HostParameterTable::indexOf (id)]->getValue(); }

    // The engine's HALVERN mix once the queued unit messages have reached it (a block
    // applies them: no audio device runs here).
    bool halvernMixBecomes (double mix)
    {
        return waitUntil ([this, mix]
                          {
                              juce::AudioBuffer<float> block (2, 512);
                              block.clear();
                              runBlock (processor, block);
                              return processor.getEngine().halvern.target[halvernMixIndex] == mix;
                          },
                          crossingMs);
    }

    // The page state the page last stored with the processor.
    juce::var storedPageState() { return juce::JSON::parse (processor.getUiState()); }

    int inspectorPort = 0;
    KolmRackProcessor processor;
    std::unique_ptr<KolmRackEditor> editor;
};

TEST_F (RackRoundTrip, ChangesCrossBetweenThePageAndTheProcessorBothWays)
{
    editor = std::make_unique<KolmRackEditor> (processor);
    showOnScreen (*editor, editor->getWidth(), editor->getHeight());
    ASSERT_TRUE (waitUntil ([this] { return editor->isPageStarted(); }, 30000)) << "the page never sent \"ready\"";

    WebDriverSession driver (inspectorPort, pumpFor());
    ASSERT_TRUE (driver.isOpen()) << driver.error();
    ASSERT_TRUE (driver.waitForScript (findRackStore, 5000)) << "no rack store in the page";

    // The page changes a host value and a HALVERN setting.
    ASSERT_TRUE (driver.execute ("window.__rackStore.setValue('brasken', 'heat', 0.8);"
                                 " window.__rackStore.setValue('halvern', 'mix', 0.4); return true;"))
        << driver.error();
    EXPECT_TRUE (waitUntil ([this] { return std::abs (hostValue ("braskenHeat") - 0.8f) < 1.0e-6f; }, crossingMs))
        << "braskenHeat is " << hostValue ("braskenHeat");
    EXPECT_TRUE (halvernMixBecomes (0.4)) << "HALVERN's mix is " << processor.getEngine().halvern.target[halvernMixIndex];

    // Host automation comes back into the page's rack, and with it into the stored state.
    setHostValue (processor, "braskenHammer", 0.3f);
    EXPECT_TRUE (driver.waitForScript ("return Math.abs(window.__rackStore.getState().rack.p.brasken.hammer - 0.3) < 1e-6;", crossingMs))
        << driver.execute ("return JSON.stringify(window.__rackStore.getState().rack.p.brasken);").value_or ("").toString();
    ASSERT_TRUE (waitUntil ([this]
                            {
                                const auto brasken = storedPageState()["rack"]["p"]["brasken"];
                                return std::abs ((double) brasken["hammer"] - 0.3) < 1.0e-6 && (double) brasken["heat"] == 0.8;
                            },
                            crossingMs))
        << processor.getUiState();

    // A state restore (a host loading a project) replaces the page's rack; its HALVERN
    // setting then reaches the engine from the page.
    auto state = storedPageState();
    state.getDynamicObject()->setProperty ("cur", "Restored rack");
    state["rack"]["p"]["halvern"].getDynamicObject()->setProperty ("mix", 0.7);
    processor.setUiState (juce::JSON::toString (state, true));
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_TRUE (driver.waitForScript ("const s = window.__rackStore.getState();"
                                       " return s.cur === 'Restored rack' && s.rack.p.halvern.mix === 0.7;",
                                       crossingMs))
        << driver.execute ("const s = window.__rackStore.getState(); return s.cur + ' ' + s.rack.p.halvern.mix;").value_or ("").toString();
    EXPECT_TRUE (halvernMixBecomes (0.7));
    EXPECT_FLOAT_EQ (hostValue ("braskenHeat"), 0.8f);
}
} // namespace
