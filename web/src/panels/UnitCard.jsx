import { Knob } from '../controls/Knob.jsx';
import { UnitGlyph } from '../controls/UnitGlyph.jsx';
import { UnitPresetPicker } from '../controls/UnitPresetPicker.jsx';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { UnitName } from '../controls/UnitName.jsx';
import { unitStyle } from '../controls/unitLook.js';
import { unitSetting } from '../model/unitSetting.js';
import { cardKnobs, knobText } from './unitCardLayout.js';

const CARD_KNOB = 58;

// A unit's card in the rack: its name, its presets, its main knobs and its picture.
// It takes what every unit panel takes: the unit's values `p`, `set(key, value)`,
// `onPreset(index)`, and, where the panel shows its own, `off` with `onOff`.
export function UnitCard({ unit, p, set, presets, onPreset, off, onOff }) {
  return (
    <div className={`unit ucard s-${unit}`} style={unitStyle(unit)}>
      <div className="ucard-head">
        <UnitName unit={unit} />
        <UnitPresetPicker unit={unit} presets={presets} index={p.preset ?? -1} onChange={onPreset} />
      </div>
      <div className="ucard-knobs">
        {cardKnobs(unit).map(([key, label]) => {
          const v = unitSetting(unit, p, key);
          return <Knob key={key} label={label} value={v} size={CARD_KNOB} sub={knobText(unit, key, v)}
            onChange={(next) => set(key, next)} />;
        })}
      </div>
      <div className="ucard-art"><UnitGlyph unit={unit} width={152} height={100} /></div>
      {onOff && (
        <button type="button" className={`ubyp${off ? ' on' : ''}`} aria-pressed={off}
          aria-label={`Bypass ${UNIT_DESCRIPTORS[unit].name}`} onClick={onOff}>Bypass</button>
      )}
    </div>
  );
}
