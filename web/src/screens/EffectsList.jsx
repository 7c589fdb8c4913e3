import { UnitGlyph } from '../controls/UnitGlyph.jsx';
import { unitStyle } from '../controls/unitLook.js';
import { BROWSER_ORDER } from '../model/unitIds.js';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';

// One button per unit: a click adds or removes it, a drag puts it in its place.
export function EffectsList({ chain, unitDrag, actions }) {
  return (
    <section className="effects">
      <h3>EFFECTS <span>process your track</span></h3>
      <div className="minis">
        {BROWSER_ORDER.map((unit) => {
          const { name, sub } = UNIT_DESCRIPTORS[unit];
          const at = chain.indexOf(unit);
          return (
            <button key={unit} type="button" className={`mini${at < 0 ? ' off' : ''}`} style={unitStyle(unit)}
              title={at < 0 ? `Add ${name} to the rack` : `Remove ${name} from the rack`}
              aria-pressed={at >= 0} onClick={() => actions.toggleUnit(unit)} {...unitDrag.source(unit)}>
              {at >= 0 && <span className="mpos">{at + 1}</span>}
              <span className="mtext"><b>{name}</b><em>{sub}</em></span>
              <UnitGlyph unit={unit} />
            </button>
          );
        })}
      </div>
      <p className="hint">Click or drag an effect into the rack.</p>
    </section>
  );
}
