import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { unitSetting } from '../model/unitSetting.js';
import { Knob } from './Knob.jsx';
import { unitStyle } from './unitLook.js';
import { UnitName } from './UnitName.jsx';
import { UnitPresetPicker } from './UnitPresetPicker.jsx';

const STRIP_KNOB = 36;

// A unit folded to a strip: its name, its presets and its quick knobs.
export function FoldedStrip({ unit, p, set, presets, onPreset }) {
  return (
    <div className={`unit small s-${unit}`} style={unitStyle(unit)}>
      <div className="sblock"><UnitName unit={unit} /></div>
      <UnitPresetPicker unit={unit} presets={presets} index={p.preset ?? -1} onChange={onPreset} />
      <div className="sspace" />
      <div className="sknobs">
        {UNIT_DESCRIPTORS[unit].quick.map(([key, label]) => (
          <Knob key={key} label={label} value={unitSetting(unit, p, key)} size={STRIP_KNOB}
            onChange={(v) => set(key, v)} />
        ))}
      </div>
    </div>
  );
}
