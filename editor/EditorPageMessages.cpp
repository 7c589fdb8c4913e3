#include "KolmRackEditor.h"
#include "ExternalLink.h"
#include "LoopWavDecoder.h"
#include "UnitMessageParsers.h"
#include "WebViewFallback.h"

#include <cmath>
#include <limits>
#include <new>

namespace
{
// A message field read with the page protocol's conversions; a missing field, or a
// message that is no object, gives the default.
juce::String textField (const juce::var& message, const char* name, const juce::String& fallback = {})
{
    return message.getProperty (name, fallback).toString();
}

double numberField (const juce::var& message, const char* name)
{
    return (double) message.getProperty (name, 0.0);
}

// A fraction is cut towards zero; a value beyond an int is held at the nearest end, and
// one that is no number at all gives the default.
int integerField (const juce::var& message, const char* name, int fallback)
{
    const double value = message.getProperty (name, fallback);
    if (std::isnan (value))
        return fallback;
    constexpr auto lowest = (double) std::numeric_limits<int>::min(), highest = (double) std::numeric_limits<int>::max();
    return (int) juce::jlimit (lowest, highest, std::trunc (value));
}

bool flagField (const juce::var& message, const char* name)
{
    return (bool) message.getProperty (name, false);
}

// The object lives on in the message itself, which outlives the handler's use of it.
juce::DynamicObject* objectField (const juce::var& message, const char* name)
{
    return message.getProperty (name, {}).getDynamicObject();
}

// A value that is a finite number; texts, flags, null, lists and objects are not.
bool finiteNumber (const juce::var& value, double& out)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    out = (double) value;
    return std::isfinite (out);
}

int hostRow (const juce::Identifier& name)
{
    return HostParameterTable::indexOf (name.toString().toRawUTF8());
}

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object.release());
}

juce::var emptyList()
{
    return juce::Array<juce::var>();
}
} // namespace

// The handlers of the page's "gjToNative" messages, one per type.
struct PageMessageHandlers
{
    using Handler = void (*) (KolmRackEditor&, const juce::var&);

    // The start handshake: frames may flow, the page gets its presets, its stored
    // state and a first frame carrying every host value.
    static void ready (KolmRackEditor& editor, const juce::var&)
    {
        auto& processor = editor.rackProcessor;
        editor.pageStarted = true;
        editor.restoreCounterSeen = processor.restoreCounter.load();
        editor.uiStateCopy = processor.getUiState();
        editor.fallback.reset();
        editor.sendPresetList();
        if (editor.uiStateCopy.isNotEmpty())
            editor.emitToPage ("gjRestore", makeObject ({ { "uiState", editor.uiStateCopy } }));
        processor.refreshParameterCaches();
        editor.sendRackFrame();
    }

    // Page values for the engine, by host-parameter ID (the processor holds each in its
    // row's range).
    static void params (KolmRackEditor& editor, const juce::var& message)
    {
        EngineParamSet values;
        if (auto* p = objectField (message, "p"))
        {
            for (const auto& property : p->getProperties())
            {
                const int row = hostRow (property.name);
                double value = 0.0;
                if (row >= 0 && row < HostParameterTable::numRows && finiteNumber (property.value, value))
                {
                    values.value[row] = value;
                    values.set[row] = true;
                }
            }
        }
        editor.rackProcessor.setEngineValues (values);
    }

    static void loop (KolmRackEditor& editor, const juce::var& message)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        if (! KolmRackEditor::decodeLoopWav (textField (message, "base64"), audio, rate) || ! (rate > 0.0))
            return;
        try
        {
            editor.rackProcessor.setLoopSource (audio, rate, textField (message, "name"), numberField (message, "bpm"));
        }
        catch (const std::bad_alloc&)
        {
            // The copy for the loop engine did not fit: the current loop stays.
        }
    }

    // From sample 0, also while a capture runs; the processor sizes its buffers here.
    static void captureStart (KolmRackEditor& editor, const juce::var&) { editor.rackProcessor.startCapture(); }

    static void captureStop (KolmRackEditor& editor, const juce::var&)
    {
        editor.rackProcessor.capturing.exchange (0);
    }

    static void tempo (KolmRackEditor& editor, const juce::var& message)
    {
        const double bpm = numberField (message, "bpm");
        editor.rackProcessor.tempoOverride.exchange (std::isfinite (bpm) && bpm > 0.0 ? bpm : 0.0);
    }

    static void play (KolmRackEditor& editor, const juce::var&) { editor.rackProcessor.loopPlaying.exchange (1); }
    static void stop (KolmRackEditor& editor, const juce::var&) { editor.rackProcessor.loopPlaying.exchange (0); }

    // The page's own state text; nothing is sent back and no restore is signalled.
    static void uiState (KolmRackEditor& editor, const juce::var& message)
    {
        editor.rackProcessor.setUiState (textField (message, "json"));
    }

    // Normalised host-parameter values, set inside change gestures so hosts record them.
    static void hostParam (KolmRackEditor& editor, const juce::var& message)
    {
        auto& processor = editor.rackProcessor;
        const auto setRow = [&processor] (int row, const juce::var& value)
        {
            double number = 0.0;
            if (! finiteNumber (value, number))
                return;
            const auto normalised = (float) number;
            if (std::isfinite (normalised))
                processor.setParameterFromUi (row, normalised);
        };

        if (auto* values = objectField (message, "values"))
        {
            for (const auto& property : values->getProperties())
                setRow (hostRow (property.name), property.value);
            return;
        }
        setRow (hostRow (textField (message, "t")), message.getProperty ("v", 0.0));
    }

    // Preset files are not kept yet: nothing is written or removed, and the page gets
    // the list as it stands, as after any save or delete.
    static void presetSave (KolmRackEditor& editor, const juce::var&) { editor.sendPresetList(); }
    static void presetDelete (KolmRackEditor& editor, const juce::var&) { editor.sendPresetList(); }

    static void bypass (KolmRackEditor& editor, const juce::var& message)
    {
        editor.rackProcessor.pageBypass.exchange (flagField (message, "on") ? 1 : 0);
    }

    static void selwickSolo (KolmRackEditor& editor, const juce::var& message)
    {
        editor.rackProcessor.selwickSolo.exchange (flagField (message, "on") ? 1 : 0);
    }

    // Settings of the message-driven units; an empty list changes nothing.
    static void unitMsg (KolmRackEditor& editor, const juce::var& message)
    {
        editor.rackProcessor.queueUnitMessages (
            kolm::parseUnitMessage (textField (message, "unit"), message.getProperty ("msg", {})));
    }

    static void dragPaths (KolmRackEditor& editor, const juce::var& message)
    {
        editor.emitToPage ("gjDragPaths", makeObject ({ { "id", textField (message, "id") }, { "paths", emptyList() } }));
    }

    // Only an address the validated opener accepts reaches the desktop's browser.
    static void openExternal (KolmRackEditor&, const juce::var& message)
    {
        kolm::openExternalLink (textField (message, "url"));
    }

    static void resizeEditor (KolmRackEditor& editor, const juce::var& message)
    {
        int width = integerField (message, "width", editor.getWidth());
        int height = integerField (message, "height", editor.getHeight());
        if (auto* limits = editor.getConstrainer())
        {
            width = juce::jmin (limits->getMaximumWidth(), juce::jmax (limits->getMinimumWidth(), width));
            height = juce::jmin (limits->getMaximumHeight(), juce::jmax (limits->getMinimumHeight(), height));
        }
        if (width != editor.getWidth() || height != editor.getHeight())
            editor.setBounds (editor.getX(), editor.getY(), width, height);
    }

    // Types whose work is not built yet: accepted, and they change nothing.
    static void notYetHandled (KolmRackEditor&, const juce::var&) {}
};

namespace
{
struct PageMessageRoute
{
    const char* type;
    PageMessageHandlers::Handler handler;
};

// Tested in this order; the first equal type (exactly, with case) is handled.
const PageMessageRoute pageMessageRoutes[] = {
    { "ready", &PageMessageHandlers::ready },
    { "params", &PageMessageHandlers::params },
    { "loop", &PageMessageHandlers::loop },
    { "captureStart", &PageMessageHandlers::captureStart },
    { "captureStop", &PageMessageHandlers::captureStop },
    { "tempo", &PageMessageHandlers::tempo },
    { "play", &PageMessageHandlers::play },
    { "stop", &PageMessageHandlers::stop },
    { "uiState", &PageMessageHandlers::uiState },
    { "hostParam", &PageMessageHandlers::hostParam },
    { "presetSave", &PageMessageHandlers::presetSave },
    { "presetDelete", &PageMessageHandlers::presetDelete },
    { "presetReveal", &PageMessageHandlers::notYetHandled },
    { "bypass", &PageMessageHandlers::bypass },
    { "selwickSolo", &PageMessageHandlers::selwickSolo },
    { "unitMsg", &PageMessageHandlers::unitMsg },
    { "saveExport", &PageMessageHandlers::notYetHandled },
    { "dragPaths", &PageMessageHandlers::dragPaths },
    { "readSample", &PageMessageHandlers::notYetHandled },
    { "prefsGet", &PageMessageHandlers::notYetHandled },
    { "prefsSet", &PageMessageHandlers::notYetHandled },
    { "midiSet", &PageMessageHandlers::notYetHandled },
    { "hostKey", &PageMessageHandlers::notYetHandled },
    { "openExternal", &PageMessageHandlers::openExternal },
    { "resizeEditor", &PageMessageHandlers::resizeEditor },
};
} // namespace

// Every message the page sends, on the message thread, in the order it sent them. An
// unknown or empty type, and a message that is no object, is ignored.
void KolmRackEditor::handlePageMessage (const juce::var& message)
{
    const auto type = textField (message, "type");
    for (const auto& route : pageMessageRoutes)
    {
        if (type == route.type)
        {
            route.handler (*this, message);
            return;
        }
    }
}

void KolmRackEditor::sendPresetList()
{
    // No preset files are kept yet, so the list is the one for an empty presets folder.
    emitToPage ("rackPresets", makeObject ({ { "list", emptyList() } }));
}

bool KolmRackEditor::decodeLoopWav (const juce::String& base64, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    return kolm::decodeLoopWav (base64, audio, sampleRate);
}
