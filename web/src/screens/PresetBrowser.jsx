import { PRESET_TONES } from '../model/rackPresets.js';
import { USER_GROUP } from '../model/userPresets.js';
import { EffectsList } from './EffectsList.jsx';
import {
  browserList, groupCategories, groupHasTones, groupSubs, presetGroups, toneOf,
} from './presetCatalogue.js';
import { PresetList } from './PresetList.jsx';

const UNREADABLE = {
  presets: 'Some of your saved presets could not be read. They are kept aside, and the rest are here.',
  favourites: 'Your favourites could not be read. They are kept aside.',
};

function CategoryPicker({ factory, browser, actions }) {
  const subs = groupSubs(browser.group);
  const categories = groupCategories(factory, browser.group, browser.sub, browser.tone);
  return (
    <>
      {subs.length > 0 && (
        <div className="bsubs">
          {subs.map((sub) => (
            <button key={sub} type="button" className={sub === browser.sub ? 'on' : ''}
              onClick={() => actions.chooseSub(sub)}>{sub}</button>
          ))}
        </div>
      )}
      {groupHasTones(factory, browser.group) && (
        <div className="btones">
          <button type="button" className={browser.tone ? '' : 'on'} onClick={() => actions.chooseTone('')}>All</button>
          {PRESET_TONES.map(([tone, text]) => (
            <button key={tone} type="button" title={text} className={tone === browser.tone ? 'on' : ''}
              onClick={() => actions.chooseTone(tone)}>{tone}</button>
          ))}
        </div>
      )}
      {categories.length === 0 ? <p className="bnone">No categories with that tone here.</p> : (
        <div className="bcats">
          {categories.map((c) => (
            <button key={c.name} type="button" className={c.name === browser.cat ? 'on' : ''}
              title={c.tone ? `${c.blurb} (${c.tone}: ${toneOf(c.tone)})` : c.blurb}
              onClick={() => actions.chooseCategory(c.name)}>{c.name}</button>
          ))}
        </div>
      )}
    </>
  );
}

// The preset browser: search, favourites, groups and categories, the presets, and
// the effects to build a rack from.
export function PresetBrowser({ factory, screen, cur, chain, unitDrag, actions }) {
  const { browser, userPresets, favourites, unreadable } = screen;
  const list = browserList(browser, factory, userPresets, favourites);
  const searching = browser.search.trim() !== '' || browser.favouritesOnly;
  const count = favourites.length;
  return (
    <aside className="browser" aria-label="Presets">
      <div className="bsearch">
        <input type="search" value={browser.search} onChange={(event) => actions.setSearch(event.target.value)}
          aria-label="Search presets"
          placeholder={browser.favouritesOnly ? 'Search your favourites…'
            : `Search ${factory.presets.length + userPresets.length} presets…`} />
        <button type="button" className={`bfav${browser.favouritesOnly ? ' on' : ''}`}
          aria-pressed={browser.favouritesOnly} onClick={actions.toggleFavouritesOnly}
          title={browser.favouritesOnly ? 'Show every preset' : `Show only your ${count} favourites`}>
          ★ {count}
        </button>
      </div>
      {!searching && (
        <>
          <div className="btabs" role="tablist">
            {presetGroups(factory, userPresets).map((g) => (
              <button key={g.id} type="button" role="tab" aria-selected={g.id === browser.group}
                className={g.id === browser.group ? 'on' : ''} onClick={() => actions.chooseGroup(g.id)}>
                {g.id}<span>{g.count}</span>
              </button>
            ))}
          </div>
          {browser.group !== USER_GROUP && <CategoryPicker factory={factory} browser={browser} actions={actions} />}
        </>
      )}
      <h3 className="bhead">{list.heading}<span>{list.presets.length}</span></h3>
      {Object.entries(UNREADABLE).filter(([key]) => unreadable[key]).map(([key, text]) => (
        <p key={key} className="bnote" role="status">{text}</p>
      ))}
      <PresetList presets={list.presets} cur={cur} favourites={favourites} withPlace={list.mode !== 'category'
        && list.mode !== 'saved'} empty={list.empty} actions={actions} />
      <EffectsList chain={chain} unitDrag={unitDrag} actions={actions} />
    </aside>
  );
}
