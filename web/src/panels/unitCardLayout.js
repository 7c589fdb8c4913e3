// The controls a unit's card shows until the unit has a full panel of its own: its
// main settings (the knobs of its folded strip) and its mix, with their texts.
import { valueText } from '../model/engineeringValues.js';
import { ombryTuneHz } from '../model/ombryModel.js';
import { year } from '../model/rackState.js';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { hasDefault } from '../model/unitDefaults.js';

// RAVELO has no strip knobs; its card shows the settings its sound starts from.
const OWN_LAYOUTS = {
  ravelo: [['cut', 'Cutoff'], ['res', 'Resonance'], ['drv', 'Drive'], ['echo', 'Echo'], ['_mix', 'Mix']],
};

export function cardKnobs(unit) {
  if (OWN_LAYOUTS[unit])
    return OWN_LAYOUTS[unit];
  const { quick } = UNIT_DESCRIPTORS[unit];
  const hasMix = hasDefault(unit, 'mix') && !quick.some(([key]) => key === 'mix');
  return hasMix ? [...quick, ['mix', 'Mix']] : quick;
}

export function knobText(unit, key, v) {
  const engineering = valueText(unit, key, v);
  if (engineering !== undefined)
    return engineering;
  if (unit === 'halvern' && key === 'year')
    return String(year(v));
  if (unit === 'ombry' && key === 'tune')
    return `${Math.round(ombryTuneHz(v))} Hz`;
  return `${Math.round(v * 100)}%`;
}
