import { describe, expect, it } from 'vitest';
import { withAutomaticMacros } from './macroFiller.js';
import {
  addMacro, addMacroTarget, backToAutomatic, drivableUnits, removeMacroTarget, renameMacro, setMacroTargetEnd,
  unmappedKeys,
} from './macroEdits.js';
import { initialRack } from './rackState.js';

const rack = withAutomaticMacros({ ...initialRack(), chain: ['dovrel'], macros: [] });

describe('editing a macro by hand', () => {
  it.each([
    ['a name, cut to 14 characters', (r) => renameMacro(r, 0, 'A very long macro name'), { name: 'A very long ma' }],
    ['a target, once', (r) => addMacroTarget(addMacroTarget(r, 0, 'dovrel', 'hull'), 0, 'dovrel', 'hull'),
      { t: [['dovrel', 'depth', 0, 1], ['dovrel', 'hull', 0, 1]] }],
    ['a range end in percent', (r) => setMacroTargetEnd(r, 0, 0, 3, 40), { t: [['dovrel', 'depth', 0, 0.4]] }],
    ['a range end held to 0..100 %', (r) => setMacroTargetEnd(r, 0, 0, 2, 250), { t: [['dovrel', 'depth', 1, 1]] }],
    ['a target removed', (r) => removeMacroTarget(r, 0, 0), { t: [] }],
  ])('changes %s and marks the macro custom', (_, edit, expected) => {
    expect(edit(rack).macros[0]).toMatchObject({ ...expected, custom: true });
  });

  it.each([['a choice', 'dovrel', 'preset'], ['a switch', 'selwick', 'hpOn'], ['a step choice', 'quisk', 'time'],
    ['a key the unit lacks', 'dovrel', 'heat']])('takes no %s as a target', (_, unit, key) => {
    expect(addMacroTarget(rack, 0, unit, key)).toBe(rack);
  });

  it('adds "Macro n" up to six', () => {
    expect(rack.macros).toHaveLength(5);
    const six = addMacro(rack);
    expect(six.macros[5]).toEqual({ name: 'Macro 6', tg: '', v: 0.5, t: [], custom: true });
    expect(addMacro(six)).toBe(six);
  });

  it('hands a knob back: the macro goes and the automatic ones fill in', () => {
    const mine = addMacro(renameMacro(rack, 0, 'Mine'));
    const back = backToAutomatic(mine, 0);
    expect(back.macros.map((m) => m.name)).toEqual(['Sonar', 'Squeeze', 'Hull Q', 'Current', 'Macro 6', 'Depth']);
  });

  it('offers the chain\'s drivable units and the controls not mapped yet', () => {
    expect(drivableUnits(['ravelo', 'dovrel'])).toEqual(['dovrel']);
    expect(unmappedKeys(rack.macros[0], 'dovrel')).toEqual(['pressure', 'sonar', 'current', 'hull', 'mix', 'kick',
      'snare', 'hats']);
  });
});
