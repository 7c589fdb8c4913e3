import { describe, expect, it } from 'vitest';
import { labelOf, macroSummary } from './labels.js';

describe('labelOf', () => {
  it.each([
    ['zephrin', 'b1glow', 'body glow'],
    ['zephrin', 'b0punch', 'sub punch'],
    ['zephrin', 'b2echo', 'Crack Echo'],
    ['tamsel', 'airW', 'Air'],
    ['tamsel', 'bodyR', 'body r'],
    ['skerrin', 'stormX', 'storm x'],
    ['selwick', 'midHz', 'Mid frequency'],
    ['fosker', 'out', 'Output'],
    ['harrick', 'x', 'Tongue'],
    ['halvern', 'preDelay', 'pre delay'],
    ['brasken', 'heat', 'Heat'],
  ])('%s %s is %s', (unit, key, label) => {
    expect(labelOf(unit, key)).toBe(label);
  });
});

describe('macroSummary', () => {
  const targets = [['halvern', 'year', 0, 1], ['brasken', 'heat', 0, 1], ['ombry', 'tune', 0, 1], ['tamsel', 'tilt', 0, 1],
    ['zephrin', 'b1glow', 0, 1]];

  it.each([
    [[], ['halvern'], 'nothing mapped'],
    [targets, ['dovrel'], 'not in the rack'],
    [targets.slice(0, 1), ['halvern'], 'HALVERN Year'],
    [targets.slice(0, 2), ['halvern', 'brasken'], 'HALVERN Year · BRASKEN Heat'],
    [targets, ['ombry', 'halvern', 'tamsel', 'brasken'], 'HALVERN Year · BRASKEN Heat +2'],
    [targets, ['zephrin', 'ombry'], 'OMBRY Tune · ZEPHRIN body glow'],
  ])('%j with the chain %j reads %s', (t, chain, text) => {
    expect(macroSummary(t, chain)).toBe(text);
  });
});
