#include "KolmRackEditor.h"

#include "RackFrame.h"

// The meter frame the page shows, every 33 ms once the page has started. The snapshot
// and the changed-value flags are taken even when the view is hidden and the frame is
// dropped: what happened meanwhile never reaches the page late.
void KolmRackEditor::sendRackFrame()
{
    MeterSnapshot meter;
    bool fresh = false;
    rackProcessor.takeMeterSnapshot (meter, fresh);

    rackProcessor.readScope (scopeLeft, scopeRight);
    const auto scope = kolm::encodeScope (scopeLeft, scopeRight, scopeBytes);

    const auto status = kolm::readFrameStatus (rackProcessor);

    juce::Array<juce::var> host;
    for (int row = 0; row < HostParameterTable::numRows; ++row)
        if (float value = 0.0f; rackProcessor.pollParameterChange (row, value))
            host.add (kolm::hostValueEntry (row, value));

    emitToPage ("rackFrame", kolm::makeRackFrame (fresh, meter, scope, status, host));
}
