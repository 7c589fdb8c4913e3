// The panel each unit shows in its slot. Units whose full panels are not built yet
// show their card.
import { UnitCard } from './UnitCard.jsx';

const PANELS = {};

export const panelFor = (unit) => PANELS[unit] ?? UnitCard;

// The units whose panels carry their own Bypass; the slot's side strip has none.
export const OWN_BYPASS = Object.freeze(new Set(['harrick', 'selwick', 'nettick', 'fosker']));
