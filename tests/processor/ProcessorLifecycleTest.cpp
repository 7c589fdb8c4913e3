/*
 * Checks what a host relies on around playback: fixed answers, accepted bus layouts, buffer sizes,
 * sample rates, and when values and latency take effect. The tests act as the host, calling
 * prepareToPlay, then handing over blocks with runBlock and reading the engine or the buffer
 * afterwards. The order matters: host values set before a prepare are in the engine after it,
 * while page values and slot changes are checked after a block has run.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    Layout layout;
    // A disabled input is expressed as no input bus at all, not as a bus with zero channels.
    if (! in.isDisabled())
        layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (ProcessorLifecycle, IdentityAndFixedAnswers)
{
    KolmRackProcessor p;
    EXPECT_EQ (p.getName(), "Kolm Rack");
    EXPECT_EQ (p.getTailLengthSeconds(), 20.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_TRUE (p.hasEditor());
    // 157 table rows at indices 0 to 156, with bypass in last place at 157; a host that stores
    // parameters by index depends on this order.
    ASSERT_EQ (p.getParameters().size(), 158);
    EXPECT_EQ (p.getBypassParameter(), p.getParameters()[157]);
    EXPECT_EQ (p.getBypassParameter()->getName (100), "Bypass");
    EXPECT_EQ (p.getLatencySamples(), 0); // nothing reported before the first prepare
}

TEST (ProcessorLifecycle, BusLayouts)
{
    KolmRackProcessor p;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutOf (mono, stereo)));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutOf (mono, mono)));
    // The input may be narrower than the output but not wider.
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutOf (stereo, mono)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutOf (juce::AudioChannelSet::disabled(), stereo)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutOf (juce::AudioChannelSet::create5point1(), stereo)));
}

TEST (ProcessorLifecycle, PrepareSizesTheBuffersAndACaptureSizesItsOwnWhenItStarts)
{
    KolmRackProcessor p;
    p.prepareToPlay (44100.0, 16);
    // The chunk size does not follow a very small host block down: 16 gives 64, while 2048 below
    // is taken as it is.
    EXPECT_EQ (p.getChunkSize(), 64);
    EXPECT_EQ (p.getCaptureCapacity(), 0u) << "no capture asked for: nothing held for one";
    p.startCapture();
    // Sixty seconds of samples: 44100 * 60 = 2646000, and 48000 * 60 = 2880000 further down.
    EXPECT_EQ (p.getCaptureCapacity(), 2646000u);
    // Ends the running capture, so the next startCapture begins a new one at the new rate.
    p.capturing = 0;
    p.prepareToPlay (48000.0, 2048);
    EXPECT_EQ (p.getChunkSize(), 2048);
    p.startCapture();
    EXPECT_EQ (p.getCaptureCapacity(), 2880000u);

    // A fast device gets the same memory as 96 kHz: a shorter minute.
    p.capturing = 0;
    p.prepareToPlay (384000.0, 512);
    p.startCapture();
    // 96000 * 60 = 5760000 samples, which last 15 seconds at 384 kHz.
    EXPECT_EQ (p.getCaptureCapacity(), 5760000u);
}

TEST (ProcessorLifecycle, ASampleRateNoDeviceHasIsRefusedAndTheRackIsSilent)
{
    // The limit itself is still usable.
    EXPECT_TRUE (KolmRackProcessor::isUsableSampleRate (KolmRackProcessor::maxSampleRate));
    // NaN makes ordinary comparisons false, so a test such as "rate too high" would let it pass;
    // the check has to refuse what is not shown to be in range.
    const double refused[] = { std::nan (""), HUGE_VAL, 0.0, -48000.0, 768000.5, 1.0e8 };
    for (const double rate : refused)
    {
        SCOPED_TRACE (rate);
        EXPECT_FALSE (KolmRackProcessor::isUsableSampleRate (rate));
        // With an earlier good prepare the processor has a working engine, which must fall silent
        // too and not play on at the old rate.
        for (const bool preparedBefore : { false, true })
        {
            KolmRackProcessor p;
            if (preparedBefore)
                p.prepareToPlay (48000.0, 512);
            p.prepareToPlay (rate, 512);
            EXPECT_TRUE (p.isSampleRateRefused());
            p.startCapture();
            // Starting a capture at a refused rate, even an infinite one, must not ask for more
            // memory than the limit for fast devices.
            EXPECT_LE (p.getCaptureCapacity(), 5760000u);

            juce::AudioBuffer<float> buffer (2, 512);
            // A non-zero input makes the check below meaningful: silence must have been written,
            // as an untouched buffer would still hold 0.5.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.5f);
            runBlock (p, buffer);
            EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

            p.prepareToPlay (48000.0, 512); // a usable rate brings the rack back
            EXPECT_FALSE (p.isSampleRateRefused());
            runBlock (p, buffer);
            EXPECT_EQ (p.getEngine().sampleRate, 48000.0);
        }
    }
}

TEST (ProcessorLifecycle, UnpreparedBlockLeavesTheBufferUntouched)
{
    KolmRackProcessor p;
    juce::AudioBuffer<float> buffer (2, 256);
    // The right channel runs one step ahead of the left, so swapped or copied channels would be
    // noticed as well as changed samples.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.001f * (float) (i + c));
    const juce::AudioBuffer<float> before (buffer);
    runBlock (p, buffer);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i));
}

TEST (ProcessorLifecycle, PrepareWritesEveryHostValueIntoTheEngine)
{
    KolmRackProcessor p;
    setHostValue (p, "braskenHeat", 0.8f);
    setHostValue (p, "slot6", 7.0f / 18.0f);
    p.prepareToPlay (48000.0, 512);

    // A page value lasts until the next prepare.
    EngineParamSet page;
    page.value[28] = 0.1;
    page.set[28] = true;
    p.setEngineValues (page);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // The page's value is checked in the engine after this block has run.
    runBlock (p, buffer);
    EXPECT_EQ (p.getEngine().engineParams[28], 0.1);

    // The first pass replaces the page's 0.1 with the host's 0.8; the second shows that preparing
    // again does not bring the page's value back.
    for (int pass = 0; pass < 2; ++pass)
    {
        p.prepareToPlay (48000.0, 512);
        for (int row = 0; row < HostParameterTable::numRows; ++row)
            ASSERT_EQ (p.getEngine().engineParams[row], quantiseParameter (row, p.getParameters()[row]->getValue())) << row;
        // The tolerance covers 0.8f being a float, about 1.2e-8 away from 0.8.
        EXPECT_NEAR (p.getEngine().engineParams[28], 0.8, 1e-7);
        // The slot's 7/18 is a step of a stepped parameter, and the engine holds it as the whole
        // number 7.
        EXPECT_EQ (p.getEngine().engineParams[14], 7.0);
    }
}

TEST (ProcessorLifecycle, LatencyIsReportedOncePerChange)
{
    struct LatencyWatcher : juce::AudioProcessorListener
    {
        int reports = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            reports += details.latencyChanged ? 1 : 0;
        }
    } watcher;

    KolmRackProcessor p;
    p.addListener (&watcher);
    setHostValue (p, "slot6", 17.0f / 18.0f); // OMBRY: 128 samples on top of the 16 and VARDLE's 255
    p.prepareToPlay (48000.0, 512);
    // 399 samples in all; with slot 6 emptied below, 271 remain.
    EXPECT_EQ (p.getLatencySamples(), 16 + 255 + 128);
    EXPECT_EQ (watcher.reports, 1);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    runBlock (p, buffer);
    // Runs a pending asynchronous update at once, as no message loop is running here; if none is
    // pending it does nothing.
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (watcher.reports, 1) << "the block found the latency already reported";

    setHostValue (p, "slot6", 0.0f);
    // The new latency is checked after a block has run with the emptied slot and the update has
    // been carried out, in that order.
    runBlock (p, buffer);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getLatencySamples(), 16 + 255);
    EXPECT_EQ (watcher.reports, 2);
    p.removeListener (&watcher);
}
