// Loads the built VST3 bundle through JUCE's own VST3 hosting and checks what a host
// sees: identity, parameters, buses, audio, latency, tail and saved state.

#include "engine/HostParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

#ifndef KOLM_VST3_BUNDLE
 #error "KOLM_VST3_BUNDLE must name the built VST3 bundle"
#endif

namespace
{
constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 512;
constexpr int expectedLatency = 16;                     // the empty chain's alignment delay
constexpr int defaultChainLatency = expectedLatency + 255; // and VARDLE's trail, in the default chain
constexpr double expectedTailSeconds = 20.0;
constexpr int numRows = HostParameterTable::numRows;
constexpr int bypassIndex = numRows; // "bypass" follows the table's rows
constexpr int numHostParameters = numRows + 1;
constexpr int maxTextLength = 1024;
constexpr int asyncWaitMs = 3000;
constexpr float otherTextValue = 0.9f; // not a default of any row

// JUCE 7.0.5's host asserts in restartComponent when the call arrives off its message
// thread. A JUCE plug-in on Linux services its messages on a thread of its own until a host
// run loop is attached through an editor, so its latency report always arrives that way;
// the host handles it asynchronously.
constexpr const char* offThreadRestartAssertion = "juce_VST3PluginFormat.cpp:3635";

// A host-side JUCE assertion (a bus arrangement the plug-in did not take, a call JUCE
// does not expect) is a fault the plug-in caused: make it fail the running test.
class AssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
            return;
        if (message.endsWith (offThreadRestartAssertion) && ! juce::MessageManager::existsAndIsCurrentThread())
            return;
        ADD_FAILURE() << message;
    }
};

class HostEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::Logger::setCurrentLogger (&logger);
    }

    void TearDown() override
    {
        juce::Logger::setCurrentLogger (nullptr);
        juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    AssertionsFailTests logger;
};

juce::VST3PluginFormat& vst3Format()
{
    static juce::VST3PluginFormat format;
    return format;
}

// The bundle is scanned once; every test instantiates from this description.
const juce::OwnedArray<juce::PluginDescription>& scannedTypes()
{
    static const auto types = []
    {
        auto result = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        vst3Format().findAllTypesForFile (*result, KOLM_VST3_BUNDLE);
        return result;
    }();
    return *types;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::String& error)
{
    if (scannedTypes().size() != 1)
    {
        error = "the bundle did not scan as exactly one plug-in: " KOLM_VST3_BUNDLE;
        return nullptr;
    }
    return vst3Format().createInstanceFromDescription (*scannedTypes()[0], hostSampleRate, hostBlockSize, error);
}

// The ID a JUCE-wrapped VST3 parameter carries: the string ID's hash with the top bit
// cleared, as the host reads it back (decimal text).
juce::String hostedIdFor (const juce::String& stringId)
{
    return juce::String ((juce::uint32) stringId.hashCode() & 0x7fffffffu);
}

// Pumps the host's message loop: the plug-in reports latency from its own thread and
// the host applies it asynchronously.
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) asyncWaitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

class HostedPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = createInstance (error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    juce::AudioProcessorParameter& parameter (int index) { return *plugin->getParameters()[index]; }

    juce::AudioProcessorParameter& parameter (const char* rowId)
    {
        return parameter (HostParameterTable::indexOf (rowId));
    }

    void emptyChain()
    {
        for (int k = 0; k < HostParameterTable::numSlots; ++k)
            parameter (HostParameterTable::firstSlot + k).setValueNotifyingHost (0.0f);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

//==============================================================================
TEST (HostingScan, BundleDescribesOneStereoEffectWithTheProductsIdentity)
{
    ASSERT_EQ (scannedTypes().size(), 1) << KOLM_VST3_BUNDLE;
    const auto& d = *scannedTypes()[0];

    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "Kolm Rack");
    EXPECT_EQ (d.manufacturerName, "Kolm Rock");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostedPlugin, IsAMidiLessEffectWithoutAProgramList)
{
    EXPECT_EQ (plugin->getName(), "Kolm Rack");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // One program: JUCE's VST3 wrapper publishes a program list and a program-change
    // parameter only for more than one, so a host sees neither.
    EXPECT_EQ (plugin->getNumPrograms(), 0);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
}

TEST_F (HostedPlugin, ListsTheTableRowsInOrderThenBypass)
{
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), numHostParameters);

    std::set<juce::String> ids;

    for (int row = 0; row < numRows; ++row)
    {
        SCOPED_TRACE (juce::String ("row ") + juce::String (row) + " " + HostParameterTable::parameterId (row));
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[row]);
        ASSERT_NE (p, nullptr);

        const auto defaultValue = HostParameterTable::defaultNormalised (row);
        EXPECT_EQ (p->getParameterID(), hostedIdFor (HostParameterTable::parameterId (row)));
        EXPECT_EQ (p->getName (maxTextLength), HostParameterTable::parameterName (row));
        EXPECT_FLOAT_EQ (p->getDefaultValue(), defaultValue);
        EXPECT_FLOAT_EQ (p->getValue(), defaultValue);
        // The text comes from the plug-in's own value-to-text function, at any value.
        for (const auto value : { defaultValue, otherTextValue })
            EXPECT_EQ (p->getText (value, maxTextLength), juce::String (parameterValueText (row, value))) << value;
        EXPECT_EQ (p->getLabel(), "");

        // Every row is a continuous 0..1 float to the host, stepped rows included.
        EXPECT_FALSE (p->isDiscrete());
        EXPECT_TRUE (p->isAutomatable());
        ids.insert (p->getParameterID());
    }

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[bypassIndex]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), hostedIdFor ("bypass"));
    EXPECT_EQ (bypass->getName (maxTextLength), "Bypass");
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
    ids.insert (bypass->getParameterID());

    // Two string IDs hashing alike would make one parameter unreachable for the host.
    EXPECT_EQ ((int) ids.size(), numHostParameters);
}

TEST_F (HostedPlugin, AcceptsMonoOrStereoInToStereoAndMonoToMonoOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    const Case cases[] = {
        { stereo, stereo, true },
        { mono, stereo, true },
        { mono, mono, true },
        { stereo, mono, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // A refused layout leaves the default in place.
    EXPECT_FALSE (plugin->setBusesLayout (layoutOf (stereo, mono)));
    EXPECT_EQ (plugin->getBusesLayout(), layoutOf (stereo, stereo));
}

TEST_F (HostedPlugin, ReportsTheTailAndTheLatencyOncePrepared)
{
    emptyChain();
    plugin->prepareToPlay (hostSampleRate, hostBlockSize);

    // VST3 carries the tail in samples at the current rate.
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), expectedTailSeconds);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == expectedLatency; }))
        << "latency seen by the host: " << plugin->getLatencySamples();

    plugin->releaseResources();
}

//==============================================================================
// Noise through the rack in a host's block size: with the chain empty, or with the host's
// bypass on over the default chain, the output is the input delayed by the latency.
struct AudioCase
{
    const char* name;
    int inputs, outputs;
    bool bypassed;
    float tolerance; // the bypass path copies the raw input
    int latency;
};

class HostedAudio : public HostedPlugin, public testing::WithParamInterface<AudioCase>
{
};

TEST_P (HostedAudio, OutputIsTheInputDelayedByTheLatency)
{
    const auto& c = GetParam();
    const auto setOf = [] (int channels)
    { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (setOf (c.inputs), setOf (c.outputs))));

    if (c.bypassed)
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    else
        emptyChain();

    plugin->prepareToPlay (hostSampleRate, hostBlockSize);
    EXPECT_TRUE (waitFor ([this, &c] { return plugin->getLatencySamples() == c.latency; }))
        << "latency seen by the host: " << plugin->getLatencySamples();

    constexpr int numBlocks = 24;
    constexpr int length = numBlocks * hostBlockSize;
    const int channels = juce::jlimit (1, 2, juce::jmax (c.inputs, c.outputs));
    juce::AudioBuffer<float> input (channels, length), output (channels, length);
    juce::Random random (0x4b6f6c6d);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    juce::AudioBuffer<float> block (channels, hostBlockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, b * hostBlockSize, hostBlockSize);
        plugin->processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, b * hostBlockSize, block, ch, 0, hostBlockSize);
    }
    plugin->releaseResources();

    for (int ch = 0; ch < c.outputs; ++ch)
    {
        const int source = juce::jmin (ch, c.inputs - 1); // a mono input feeds both sides
        int mismatches = 0, firstMismatch = -1;
        for (int i = 0; i < length; ++i)
        {
            const float y = output.getSample (ch, i);
            const float expected = i < c.latency ? 0.0f : input.getSample (source, i - c.latency);
            if (! std::isfinite (y) || std::abs (y - expected) > c.tolerance)
            {
                if (mismatches++ == 0)
                    firstMismatch = i;
            }
        }
        EXPECT_EQ (mismatches, 0) << "channel " << ch << ", first at sample " << firstMismatch << ": "
                                  << output.getSample (ch, juce::jmax (0, firstMismatch));
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, HostedAudio,
                          testing::Values (AudioCase { "StereoEmptyChain", 2, 2, false, 1.0e-6f, expectedLatency },
                                           AudioCase { "MonoToStereoEmptyChain", 1, 2, false, 1.0e-6f, expectedLatency },
                                           AudioCase { "MonoEmptyChain", 1, 1, false, 1.0e-6f, expectedLatency },
                                           AudioCase { "StereoBypassedDefaultChain", 2, 2, true, 0.0f, defaultChainLatency }),
                          [] (const testing::TestParamInfo<AudioCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (HostedPlugin, StateRestoresEveryParameterInANewInstance)
{
    struct Change
    {
        int index;
        float value;
    };
    const Change changes[] = {
        { HostParameterTable::rackIn, 0.3f },
        { HostParameterTable::indexOf ("slot3"), 7.0f / 18.0f },
        { HostParameterTable::indexOf ("braskenAlloy"), 1.0f / 3.0f },
        { HostParameterTable::indexOf ("vardleRedshift"), 0.8f },
        { HostParameterTable::indexOf ("tosselfxSwirlY"), 0.125f },
        { HostParameterTable::indexOf ("raveloOn"), 0.0f },
        { bypassIndex, 1.0f },
    };

    std::vector<float> expected;
    for (int i = 0; i < numRows; ++i)
        expected.push_back (HostParameterTable::defaultNormalised (i));
    expected.push_back (0.0f);

    for (const auto& change : changes)
    {
        parameter (change.index).setValueNotifyingHost (change.value);
        expected[(size_t) change.index] = change.value;
    }

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto restored = createInstance (error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), (int) state.getSize());

    const auto& params = restored->getParameters();
    ASSERT_EQ (params.size(), numHostParameters);
    for (int i = 0; i < numHostParameters; ++i)
        EXPECT_NEAR (params[i]->getValue(), expected[(size_t) i], 1.0e-6f) << params[i]->getName (maxTextLength);
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testing::AddGlobalTestEnvironment (new HostEnvironment());
    return RUN_ALL_TESTS();
}
