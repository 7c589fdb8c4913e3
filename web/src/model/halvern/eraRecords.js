// The era records built from their stored rows, listed folder by folder and, within
// a folder, by year and then by name.
import { ERA_ROWS } from './eraRows.js';

export const ERA_FOLDERS = Object.freeze(['1950s', '1960s', '1970s', '1980s', '1990s', '2000s', '2010s', '2020s',
  'Experimental']);

const MAKER = 'Kolm Rock';
const RECORD_VERSION = 1;
const RECORD_MIX = 100;

function recordFromRow(folder, [slug, name, year, room, description, overrides, wear, extra = {}]) {
  const record = {
    id: `${folder}-${slug}`, name, folder, year, room, wear, mix: RECORD_MIX, description,
    overrides: Object.freeze({ ...overrides }), author: MAKER, version: RECORD_VERSION,
  };
  if (extra.order)
    record.order = Object.freeze([...extra.order]);
  if (extra.medium)
    record.medium = Object.freeze({ ...extra.medium });
  return Object.freeze(record);
}

const byYearThenName = (a, b) => a.year - b.year || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

export const ERA_RECORDS = Object.freeze(ERA_FOLDERS.flatMap((folder) =>
  ERA_ROWS[folder].map((row) => recordFromRow(folder, row)).sort(byYearThenName)));
