import { describe, expect, it } from 'vitest';
import { fillMacros, withAutomaticMacros } from './macroFiller.js';
import { moveUnit, toggleUnit } from './rackMoves.js';
import { initialRack, rackFromPreset } from './rackState.js';

const rackOf = (chain) => withAutomaticMacros({ ...initialRack(), chain, macros: [] });
const names = (rack) => rack.macros.map((m) => m.name);

describe('the automatic macros', () => {
  it.each([
    ['one per unit, round by round', ['brasken', 'dovrel', 'tamsel', 'quisk', 'vardle'],
      ['Heat', 'Depth', 'Tamsel', 'Diffuse', 'Mass', 'Hammer']],
    ['one unit gets up to six of its own', ['halvern'], ['Year', 'Room', 'Age', 'Glue', 'Throw', 'Era Mix']],
    ['a definition needs all its units, and no knob moves a target twice', ['halvern', 'zephrin'],
      ['Space', 'Width', 'Year', 'Punch', 'Age', 'Echo']],
    ['a unit without definitions gets none', ['ravelo'], []],
    ['an empty chain has no macros', [], []],
  ])('%s', (_, chain, expected) => {
    expect(names(rackOf(chain))).toEqual(expected);
  });

  it('sets each knob where its first target stands', () => {
    const rack = { ...initialRack(), chain: ['nettick'], macros: [] };
    rack.p = { ...rack.p, nettick: { ...rack.p.nettick, thresh: 0.4474 } };
    const grip = withAutomaticMacros(rack).macros.find((m) => m.name === 'Grip');
    expect(grip.v).toBeCloseTo((0.4474 - 0.8421) / (0.0526 - 0.8421), 9);
    expect(grip).toMatchObject({ tg: 'NETTICK threshold and ratio together', custom: false });
  });

  it('gives a unit that comes in a knob in place of another unit\'s second one', () => {
    const two = rackOf(['brasken', 'dovrel']);
    expect(names(two)).toEqual(['Heat', 'Depth', 'Hammer', 'Sonar', 'Temper', 'Squeeze']);
    const three = withAutomaticMacros(toggleUnit(two, 'tamsel'));
    expect(names(three)).toEqual(['Heat', 'Depth', 'Hammer', 'Sonar', 'Temper', 'Tamsel']);
  });

  it('drops the knobs of a unit that leaves and fills the places again', () => {
    const three = withAutomaticMacros(toggleUnit(rackOf(['brasken', 'dovrel']), 'tamsel'));
    const left = withAutomaticMacros(toggleUnit(three, 'dovrel'));
    expect(names(left)).toEqual(['Heat', 'Hammer', 'Temper', 'Tamsel', 'Quench', 'Tilt']);
  });

  it('never touches a custom macro, even for units outside the chain', () => {
    const mine = { name: 'Mine', tg: '', v: 0.3, t: [['ombry', 'depth', 0, 1]], custom: true };
    const rack = withAutomaticMacros({ ...initialRack(), chain: ['brasken'], macros: [mine] });
    expect(rack.macros[0]).toBe(mine);
    expect(names(rack)).toEqual(['Mine', 'Heat', 'Hammer', 'Temper', 'Quench', 'Brasken Mix']);
  });

  it('leaves the list alone when nothing would change (a reorder)', () => {
    const rack = rackOf(['brasken', 'dovrel', 'tamsel']);
    const moved = moveUnit(rack, 'tamsel', 0);
    expect(fillMacros(moved.chain, moved.p, moved.macros)).toBe(rack.macros);
  });

  it('keeps switch and step targets through a stored preset', () => {
    const sweep = rackOf(['tosselfx', 'brannow']).macros;
    expect(sweep.map((m) => m.name)).toEqual(['Sweep', 'Bits', 'Echo', 'Chip', 'Chop', 'Hiss']);
    const stored = rackFromPreset(JSON.parse(JSON.stringify({ chain: ['tosselfx', 'brannow'], macros: sweep })));
    expect(stored.macros[0].t).toEqual([['tosselfx', 'filterX', 0, 1], ['tosselfx', 'filterOn', 1, 1]]);
  });
});
