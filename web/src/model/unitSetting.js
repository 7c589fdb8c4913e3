// A unit's value of one key as the rack holds it, or the unit's own default when the
// rack holds none (RAVELO keeps only the settings that changed).
import { RAVELO_DEFAULTS } from './raveloModel.js';

export const unitSetting = (unit, p, key) => p?.[key] ?? (unit === 'ravelo' ? RAVELO_DEFAULTS[key] : 0);
