import { describe, expect, it } from 'vitest';
import { flatKeys } from '../protocol/hostKeys.js';
import { initialRack } from './rackState.js';
import {
  moveUnit, showsInsertMarker, slotInsertPosition, toggleOff, toggleSmall, toggleSolo, toggleUnit,
} from './rackMoves.js';

const rackOf = (chain, extra = {}) => ({ ...initialRack(), chain, ...extra });
const FOUR = ['brasken', 'dovrel', 'tamsel', 'quisk'];

describe('moving a unit', () => {
  it.each([
    ['the second of four to position 3 puts it third', 'dovrel', 3, ['brasken', 'tamsel', 'dovrel', 'quisk']],
    ['▼ (index + 2) then moves it to fourth', 'dovrel', 4, ['brasken', 'tamsel', 'quisk', 'dovrel']],
    ['▲ (index - 1) moves it up one', 'tamsel', 1, ['brasken', 'tamsel', 'dovrel', 'quisk']],
    ['to the top', 'quisk', 0, ['quisk', 'brasken', 'dovrel', 'tamsel']],
    ['past the end is held to the end', 'brasken', 99, ['dovrel', 'tamsel', 'quisk', 'brasken']],
    ['before the start is held to the start', 'tamsel', -5, ['tamsel', 'brasken', 'dovrel', 'quisk']],
    ['a unit from the effects list goes in where it was dropped', 'halvern', 1,
      ['brasken', 'halvern', 'dovrel', 'tamsel', 'quisk']],
  ])('%s', (_, unit, position, chain) => {
    expect(moveUnit(rackOf(FOUR), unit, position).chain).toEqual(chain);
  });

  it.each([['just below itself', 'dovrel', 2], ['onto itself', 'dovrel', 1], ['an unknown unit', 'kazoo', 0],
    ['a dormant unit', 'orvane', 0], ['no position', 'dovrel', NaN]])('%s changes nothing', (_, unit, position) => {
    const rack = rackOf(FOUR);
    expect(moveUnit(rack, unit, position)).toBe(rack);
  });

  it('sends the new order as the slot keys', () => {
    const keys = flatKeys(moveUnit(rackOf(FOUR), 'quisk', 0), false);
    expect([keys.slot1, keys.slot2, keys.slot3, keys.slot4, keys.slot5]).toEqual([4, 1, 2, 3, 0]);
  });
});

describe('the drop position over a slot', () => {
  it.each([[2, true, 2], [2, false, 3], [0, true, 0]])('slot %i, upper half %s: %i', (index, upper, position) => {
    expect(slotInsertPosition(index, upper)).toBe(position);
  });

  it.each([[1, false], [2, false], [0, true], [3, true]])('for the second unit, position %i shows a marker: %s',
    (position, shown) => {
      expect(showsInsertMarker(FOUR, 'dovrel', position)).toBe(shown);
    });

  it('shows every marker for a unit that comes from the effects list', () => {
    expect([0, 1, 2, 3, 4].map((p) => showsInsertMarker(FOUR, 'halvern', p))).toEqual([true, true, true, true, true]);
  });
});

describe('adding, removing and the unit flags', () => {
  it('adds a unit at the end and takes it out again', () => {
    const added = toggleUnit(rackOf(FOUR), 'ombry');
    expect(added.chain).toEqual([...FOUR, 'ombry']);
    expect(toggleUnit(added, 'ombry').chain).toEqual(FOUR);
  });

  it('clears the solo with the soloed unit, and the other units sound again', () => {
    const soloed = toggleSolo(rackOf(FOUR), 'tamsel');
    expect(flatKeys(soloed, false)).toMatchObject({ braskenOn: 0, tamselOn: 1 });
    const removed = toggleUnit(soloed, 'tamsel');
    expect(removed.solo).toBeNull();
    expect(flatKeys(removed, false)).toMatchObject({ braskenOn: 1, dovrelOn: 1, quiskOn: 1, tamselOn: 0 });
  });

  it('keeps another unit\'s solo when a unit is removed', () => {
    expect(toggleUnit(toggleSolo(rackOf(FOUR), 'tamsel'), 'quisk').solo).toBe('tamsel');
  });

  it.each([
    ['switches off and on', toggleOff, 'off'],
    ['folds and unfolds', toggleSmall, 'small'],
  ])('%s', (_, toggle, field) => {
    const once = toggle(rackOf(FOUR), 'dovrel');
    expect(once[field]).toEqual({ dovrel: true });
    expect(toggle(once, 'dovrel')[field]).toEqual({});
  });

  it('soloing the soloed unit clears the solo', () => {
    expect(toggleSolo(toggleSolo(rackOf(FOUR), 'quisk'), 'quisk').solo).toBeNull();
  });
});
