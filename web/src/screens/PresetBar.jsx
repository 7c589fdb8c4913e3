import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { abTitle } from './abCompare.js';
import { presetPath } from './presetCatalogue.js';
import { UNNAMED_RACK } from './screenStore.js';

// The preset bar over the master unit: step, the preset menu, A/B, favourite, save
// and revert.
export function PresetBar({ preset, cur, chain, ab, favourite, menuOpen, actions, mainRef }) {
  const name = cur || UNNAMED_RACK;
  return (
    <div className="pbar">
      <button type="button" className="pb-step" aria-label="Previous preset" onClick={() => actions.stepPreset(-1)}>
        ‹
      </button>
      <button type="button" ref={mainRef} className={`pb-main${menuOpen ? ' on' : ''}`} aria-haspopup="dialog"
        aria-expanded={menuOpen} onClick={() => actions.setMenuOpen(!menuOpen)}>
        <span className="pb-path">{presetPath(preset)}</span>
        <span className="pb-name">{name}</span>
        <span className="pb-chain">{chain.map((unit) => UNIT_DESCRIPTORS[unit].name).join(' → ')}</span>
        <span className="pb-open" aria-hidden="true">▾</span>
      </button>
      <button type="button" className="pb-step" aria-label="Next preset" onClick={() => actions.stepPreset(1)}>›</button>
      <button type="button" className="pb-btn pb-ab" title={abTitle(ab)} onClick={actions.flipAB}>
        <span className={ab.side === 'A' ? 'lit' : ''}>A</span>/<span className={ab.side === 'B' ? 'lit' : ''}>B</span>
      </button>
      <button type="button" className={`pb-btn pb-star${favourite ? ' on' : ''}`} disabled={!cur}
        aria-pressed={favourite} title={favourite ? 'Remove from favourites' : 'Add to favourites'}
        onClick={() => actions.toggleFavourite(cur)}>{favourite ? '★' : '☆'}</button>
      <button type="button" className="pb-btn pb-save" title="Save the rack as it is now to Mine"
        onClick={actions.savePreset}>SAVE</button>
      <button type="button" className="pb-btn" aria-label="Revert" title="Back to the saved preset"
        onClick={actions.revert}>↺</button>
    </div>
  );
}
