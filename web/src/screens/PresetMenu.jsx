import { useEffect, useRef } from 'react';
import { PRESET_TONES } from '../model/rackPresets.js';
import { USER_GROUP } from '../model/userPresets.js';
import { groupCategories, groupHasTones, groupSubs, presetGroups } from './presetCatalogue.js';
import { PresetList } from './PresetList.jsx';

// The full preset window over the bay: groups, categories, and the presets of the
// choice. Escape, ✕ or a press outside it (and outside the button that opened it)
// closes it.
export function PresetMenu({ factory, screen, cur, opener, actions }) {
  const ref = useRef(null);
  const { browser, userPresets, favourites } = screen;

  useEffect(() => {
    const onKey = (event) => {
      if (event.key === 'Escape')
        actions.setMenuOpen(false);
    };
    const onPress = (event) => {
      if (!ref.current?.contains(event.target) && !opener.current?.contains(event.target))
        actions.setMenuOpen(false);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onPress);
    };
  }, [actions, opener]);

  const mine = browser.group === USER_GROUP;
  const presets = mine ? userPresets
    : factory.presets.filter((p) => p.group === browser.group && p.cat === browser.cat);

  return (
    <div className="pmenu" ref={ref} role="dialog" aria-label="Presets">
      <button type="button" className="pm-close" aria-label="Close" onClick={() => actions.setMenuOpen(false)}>✕</button>
      <div className="pm-col">
        {presetGroups(factory, userPresets).map((g) => (
          <button key={g.id} type="button" className={`pm-group${g.id === browser.group ? ' on' : ''}`}
            onClick={() => actions.chooseGroup(g.id)}>
            <b>{g.id}</b>
            <span>{g.id === USER_GROUP ? `${g.count} saved` : `${g.count} · ${g.note}`}</span>
          </button>
        ))}
      </div>
      <div className="pm-col">
        {!mine && groupSubs(browser.group).map((sub) => (
          <button key={sub} type="button" className={`pm-sub${sub === browser.sub ? ' on' : ''}`}
            onClick={() => actions.chooseSub(sub)}>{sub}</button>
        ))}
        {!mine && groupHasTones(factory, browser.group) && PRESET_TONES.map(([tone, text]) => (
          <button key={tone} type="button" title={text} className={`pm-sub${tone === browser.tone ? ' on' : ''}`}
            onClick={() => actions.chooseTone(tone === browser.tone ? '' : tone)}>{tone}</button>
        ))}
        {!mine && groupCategories(factory, browser.group, browser.sub, browser.tone).map((c) => (
          <button key={c.name} type="button" className={`pm-cat${c.name === browser.cat ? ' on' : ''}`}
            onClick={() => actions.chooseCategory(c.name)}>
            <b>{c.name}</b><span>{c.blurb}</span>
          </button>
        ))}
        {mine && <p className="pm-note">Your own racks, saved with SAVE in the preset bar.</p>}
      </div>
      <div className="pm-col">
        <PresetList presets={presets} cur={cur} favourites={favourites} withPlace={false}
          empty="Nothing saved yet." actions={actions} />
      </div>
    </div>
  );
}
