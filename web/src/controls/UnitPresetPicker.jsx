import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { stepPresetIndex } from './controlValues.js';

// [folder, [{preset, index}]] in the list's order.
function foldersOf(presets) {
  const folders = new Map();
  presets.forEach((preset, index) => {
    if (!folders.has(preset.folder))
      folders.set(preset.folder, []);
    folders.get(preset.folder).push({ preset, index });
  });
  return [...folders];
}

// The unit's presets: previous, a menu grouped by folder, next. Units without
// presets show none.
export function UnitPresetPicker({ unit, presets = [], index, onChange, label = 'Preset' }) {
  if (presets.length === 0)
    return null;
  const name = `${UNIT_DESCRIPTORS[unit].name} ${label.toLowerCase()}`;
  return (
    <div className="upick">
      <button type="button" aria-label={`Previous ${name}`}
        onClick={() => onChange(stepPresetIndex(index, presets.length, -1))}>‹</button>
      <select aria-label={`${UNIT_DESCRIPTORS[unit].name} ${label}`} value={index}
        onChange={(event) => onChange(Number(event.target.value))}>
        {index < 0 && <option value={-1}>{`— ${label} —`}</option>}
        {foldersOf(presets).map(([folder, items]) => (
          <optgroup key={folder} label={folder}>
            {items.map(({ preset, index: i }) => <option key={i} value={i}>{preset.name}</option>)}
          </optgroup>
        ))}
      </select>
      <button type="button" aria-label={`Next ${name}`}
        onClick={() => onChange(stepPresetIndex(index, presets.length, 1))}>›</button>
    </div>
  );
}
