import { TopBarButton } from '../controls/TopBarButton.jsx';
import { presetNote } from './presetCatalogue.js';
import { FINISHES } from './screenStore.js';

// The rack's top bar: what the preset is for, the case finish, BYPASS and, at its
// end, the HELP menu.
export function TopBar({ preset, finish, bypassed, onNextFinish, onBypass, end }) {
  return (
    <header className="topbar">
      <span className="pnote">{presetNote(preset)}</span>
      <div className="topbar-fill" />
      <TopBarButton title="Change the case finish" onClick={onNextFinish}>
        {`CASE: ${FINISHES[finish].toUpperCase()}`}
      </TopBarButton>
      <TopBarButton on={bypassed} aria-pressed={bypassed} onClick={() => onBypass(!bypassed)}>BYPASS</TopBarButton>
      {end}
    </header>
  );
}
