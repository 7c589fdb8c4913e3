import { describe, expect, it } from 'vitest';
import { ERAS } from './eraAnchors.js';
import { ERA_RAMP, eraColour, rampStep, yearColour, yearPaleColour } from './eraColours.js';
import { eraParameter, HALVERN_MODULES } from './eraParameters.js';
import { ERA_FOLDERS, ERA_RECORDS } from './eraRecords.js';

const hexToRgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

describe('era records', () => {
  it('are 120, listed folder by folder and by year, then name, within each', () => {
    expect(ERA_RECORDS).toHaveLength(120);
    const folders = ERA_RECORDS.map((r) => r.folder);
    expect([...new Set(folders)]).toEqual(ERA_FOLDERS);
    for (const folder of ERA_FOLDERS) {
      const rows = ERA_RECORDS.filter((r) => r.folder === folder);
      const sorted = [...rows].sort((a, b) => a.year - b.year || a.name.localeCompare(b.name));
      expect(rows.map((r) => r.name)).toEqual(sorted.map((r) => r.name));
    }
    expect(new Set(ERA_RECORDS.map((r) => r.id)).size).toBe(120);
  });

  it('keep their overrides, rooms, years, orders and media in range', () => {
    const problems = [];
    for (const r of ERA_RECORDS) {
      const inFolderDecade = r.folder === 'Experimental' || String(r.year).slice(0, 3) === r.folder.slice(0, 3);
      if (!inFolderDecade || r.year < 1950 || r.year > 2029 || !(r.room >= 0 && r.room <= 1))
        problems.push(`${r.name}: year or room`);
      for (const [id, v] of Object.entries(r.overrides)) {
        const param = eraParameter(id);
        if (!param || v < param.min || v > param.max)
          problems.push(`${r.name}: ${id} ${v}`);
      }
      if (r.order && (r.order.length !== 6 || !HALVERN_MODULES.every((m) => r.order.includes(m))))
        problems.push(`${r.name}: order`);
      if (r.medium && !['cassette', 'cd', 'mp3'].includes(r.medium.mode))
        problems.push(`${r.name}: medium`);
    }
    expect(problems).toEqual([]);
  });

  it('hold the telling rows as written', () => {
    const byName = (name) => ERA_RECORDS.find((r) => r.name === name);
    expect(byName('Shellac Mono')).toMatchObject({ id: '1950s-shellac-mono', year: 1951, room: 0.45, wear: 80,
      description: 'Everything through one ribbon mic and a 78.', overrides: { 'filter.lowpass': 5000 },
      author: 'Kolm Rock', version: 1, mix: 100 });
    expect(byName('Sun Slapback')).toMatchObject({ year: 1954, room: 0.3,
      overrides: { 'room.preDelay': 95, 'room.decay': 0.2 }, order: ['tone', 'room', 'grit', 'filter', 'squash', 'hit'] });
    expect(byName('Live at the Club').overrides).toEqual({ 'squash.ratio': 2, 'squash.attack': 20,
      'squash.release': 400, 'tone.lowShelf': -2 });
    expect(byName('Ferric Gate')).toMatchObject({ folder: 'Experimental', year: 1984, room: 0.6,
      overrides: { 'room.gate': 70, 'room.size': 85, 'grit.drive': 40, 'grit.character': 0, 'squash.ratio': 6 },
      order: ['room', 'grit', 'filter', 'tone', 'hit', 'squash'],
      medium: { mode: 'cassette', locked: true, amount: 90, age: 70, bandwidth: 30, instability: 60 } });
    expect(byName('Now')).toMatchObject({ id: '2020s-now', year: 2029, room: 0.5, overrides: {}, wear: null,
      description: 'The right edge of the field. Whatever comes next.' });
  });
});

describe('era colours', () => {
  it('ramp over 256 steps, through each era\'s own colour at its anchor', () => {
    expect(ERA_RAMP.colours).toHaveLength(256);
    expect(ERA_RAMP.pale).toHaveLength(256);
    expect(yearColour(1950)).toBe(hexToRgb(ERAS[0].colour));
    expect(yearColour(1940)).toBe(hexToRgb(ERAS[0].colour));
    expect(yearColour(2029)).toBe(hexToRgb(ERAS[7].colour));
    expect(yearColour(1985)).toBe(ERA_RAMP.colours[rampStep(1985)]);
    expect(rampStep(1985)).toBe(113);
  });

  it('turn the short way round between two hues, never through grey', () => {
    // 1980s magenta to 1990s brick red: the blend stays red-purple, not green.
    const [r, g, b] = yearColour(1990).match(/\d+/g).map(Number);
    expect(r).toBeGreaterThan(g);
    expect(b).toBeGreaterThan(g);
  });

  it('have pale twins of equal lightness', () => {
    const luminance = (text) => text.match(/\d+/g).map(Number).reduce((sum, c) => sum + c, 0);
    const pale = [1950, 1985, 2029].map((y) => luminance(yearPaleColour(y)));
    expect(Math.max(...pale) - Math.min(...pale)).toBeLessThan(120);
    expect(pale.every((l) => l > 500)).toBe(true);
  });

  it.each([[0, '#A8783F'], [7, '#C9D3DF'], [9, '#C9D3DF'], [-2, '#A8783F']])('era %s is %s', (index, colour) => {
    expect(eraColour(index)).toBe(colour);
  });
});
