/*
 * Sends the whole processor forty blocks with its inputs changing, and fails if processing one of
 * them calls operator new. Each pass does the control side's work first (messages, page values,
 * host rows, tempo), refills the buffer, and then opens an AllocationCounter around the block
 * alone. Meters and scope are read after that scope closes, because their vectors may allocate.
 */
#include "ProcessorFixture.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

TEST (RealTime, ProcessBlockAllocatesNothingWithEveryFeatureActive)
{
    constexpr int prepared = 512;
    auto p = std::make_unique<KolmRackProcessor>();
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
        setSlotUnit (*p, k, k); // all eighteen units in the chain
    p->prepareToPlay (48000.0, prepared);

    FakePlayHead head;
    head.playing = true;
    head.bpm = 124.0;
    head.ppq = 0.0;
    p->setPlayHead (&head);
    p->startCapture();
    p->selwickSolo = 1;

    // Room for the largest block up front: resizing the host buffer is the host's business.
    juce::AudioBuffer<float> buffer (2, 3 * prepared);
    const auto noise = signals::noise (3 * prepared, 0.5f, 21);
    auto fill = [&] (int n)
    {
        // The last argument keeps the memory already held when the size shrinks.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, noise.data() + c * 7, n);
    };
    fill (prepared);
    runBlock (*p, buffer); // the first block reports the latency

    const int heatRow = HostParameterTable::indexOf ("braskenHeat");
    for (int k = 0; k < 40; ++k)
    {
        // The message thread's side, between blocks (this allocates, as it may).
        std::vector<UnitMessage> messages;
        for (int unit = 12; unit <= 17; ++unit)
            messages.push_back ({ unit, k % 20, 0.05 * (k % 17) });
        messages.push_back ({ 16, 19, 1.0 }); // OMBRY's abduct trigger
        messages.push_back ({ 15, 1000 + 2 * (k % 64), 0.3 });
        messages.push_back ({ 15, 1500, (double) (k % 2) });
        messages.push_back ({ 16, 1000, (double) (k % 3) });
        p->queueUnitMessages (messages);

        EngineParamSet page;
        for (int row = 28; row < 40; ++row)
        {
            page.value[row] = 0.02 * (double) ((row + k) % 40);
            page.set[row] = true;
        }
        p->setEngineValues (page);
        setHostRow (*p, heatRow, 0.01f * (float) (k % 90));
        setHostRow (*p, HostParameterTable::rackMix, k % 3 == 0 ? 0.5f : 1.0f);
        // Flips every five blocks, while the host's bypass below lasts one block in seven: they
        // overlap at k = 6 and 27, and the host's acts alone at 13, 20 and 34.
        p->pageBypass = (k / 5) % 2;
        p->getBypassParameter()->setValueNotifyingHost (k % 7 == 6 ? 1.0f : 0.0f);
        // Tempo and position jump on purpose of the loop: half a beat per block, where 512 samples
        // at 124 bpm last about 0.022 beats.
        head.bpm = 124.0 + k;
        head.ppq = *head.ppq + 0.5;
        fill (k % 4 == 3 ? 3 * prepared - 5 : prepared - k);

        {
            const AllocationCounter allocations;
            runBlock (*p, buffer);
            ASSERT_EQ (allocations.count(), 0u) << "block " << k;
        }

        if (k % 4 == 0)
        {
            MeterSnapshot meters;
            bool fresh = false;
            p->takeMeterSnapshot (meters, fresh);
            std::vector<float> left, right;
            p->readScope (left, right);
        }
    }
    EXPECT_TRUE (signals::allFinite (buffer.getReadPointer (0), buffer.getNumSamples()));
    // Shows that capture was really recording during the counted blocks.
    EXPECT_GT (p->captureWritePos.load(), 0u);
    // The head is declared after the processor and so destroyed before it.
    p->setPlayHead (nullptr);
}
