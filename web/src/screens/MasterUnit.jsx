import { Fader } from '../controls/Fader.jsx';
import { Knob } from '../controls/Knob.jsx';
import { PeakReadout } from '../controls/PeakReadout.jsx';
import { Screw } from '../controls/Screw.jsx';
import { VuMeter } from '../controls/VuMeter.jsx';
import { BrandBlock } from '../panels/BrandBlock.jsx';
import { MacroBank } from './MacroBank.jsx';
import { PresetBar } from './PresetBar.jsx';
import { TempoBlock } from './TempoBlock.jsx';

const MIX_KNOB = 44;

// The master unit at the head of the bay: the preset bar, then the brand, the tempo,
// the input, the macros, the output and the rack's mix.
export function MasterUnit({ rack, presetBar, tempo, mapper, reads, actions, dropProps }) {
  return (
    <section className="slot master-slot" {...dropProps}>
      <span className="ear left"><Screw /><Screw /></span>
      <div className="unit master">
        <PresetBar {...presetBar} chain={rack.chain} actions={actions} />
        <div className="mrack">
          <BrandBlock />
          <TempoBlock {...tempo} />
          <div className="io">
            <Fader label="IN" value={rack.inF} onChange={(v) => actions.setRackLevel('inF', v)} />
            <div className="io-meter">
              <VuMeter label="INPUT" read={reads.inputLevel} />
              <PeakReadout read={reads.inputPeak} />
            </div>
          </div>
          <MacroBank macros={rack.macros} chain={rack.chain} mapper={mapper} actions={actions} />
          <div className="io">
            <div className="io-meter">
              <VuMeter label="OUTPUT" read={reads.outputLevel} />
              <PeakReadout read={reads.outputPeak} limiting={reads.limiting} />
            </div>
            <Fader label="OUT" value={rack.outF} onChange={(v) => actions.setRackLevel('outF', v)} />
          </div>
          <div className="rmix">
            <Knob label="Rack Mix" value={rack.mix} size={MIX_KNOB} sub={`${Math.round(rack.mix * 100)}% wet`}
              onChange={(v) => actions.setRackLevel('mix', v)} />
          </div>
        </div>
      </div>
      <span className="ear right"><Screw /><Screw /></span>
    </section>
  );
}
