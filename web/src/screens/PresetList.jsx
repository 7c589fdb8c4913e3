import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';

const dotColour = (unit) => (unit === 'brannow' ? UNIT_DESCRIPTORS[unit].light : UNIT_DESCRIPTORS[unit].fg);

// A list of rack presets: star, name, delete mark for the user's own, a dot per unit.
export function PresetList({ presets, cur, favourites, withPlace, empty, actions }) {
  if (presets.length === 0)
    return <p className="plist-empty">{empty}</p>;
  return (
    <ul className="plist">
      {presets.map((preset) => {
        const starred = favourites.includes(preset.name);
        return (
          <li key={preset.name} className={preset.name === cur ? 'cur' : ''}>
            <button type="button" className={`pstar${starred ? ' on' : ''}`} aria-pressed={starred}
              title={starred ? 'Remove from favourites' : 'Add to favourites'}
              onClick={() => actions.toggleFavourite(preset.name)}>{starred ? '★' : '☆'}</button>
            <button type="button" className="pname" aria-current={preset.name === cur ? 'true' : undefined}
              onClick={() => actions.loadPreset(preset)}>
              {preset.name}
              {withPlace && <span className="pplace">{` ${preset.group} › ${preset.cat}`}</span>}
            </button>
            {preset.user && (
              <button type="button" className="pdel" title="Delete this preset" aria-label={`Delete ${preset.name}`}
                onClick={() => actions.deletePreset(preset.name)}>✕</button>
            )}
            <span className="pdots" aria-hidden="true">
              {preset.chain.map((unit) => <i key={unit} style={{ background: dotColour(unit) }} />)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
