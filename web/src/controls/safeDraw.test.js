import { describe, expect, it } from 'vitest';
import { cornerRadii } from './roundRect.js';
import {
  BOOT_KEY, CRASH_MESSAGE, decideSafeDraw, EARLY_END_MESSAGE, FRESH_MARK_MS, SAFE_FOR_MS, SAFE_UNTIL_KEY, STRIKE_KEY,
} from './safeDraw.js';

const NOW = 1_700_000_000_000;
const MINUTE = 60_000;
const DAY = 86_400_000;
const stored = (values = {}) => ({ [BOOT_KEY]: null, [SAFE_UNTIL_KEY]: null, [STRIKE_KEY]: null, ...values });
const at = (t) => String(t);

describe('the safe-draw decision of a page start', () => {
  // [case, query, stored keys (null: no storage), safe, arm, keys set, keys removed, log]
  it.each([
    ['a clean start', '', stored(), false, true, {}, [], undefined],
    ['no local storage', '', null, false, false, {}, [], undefined],
    ['safe=1 whatever is stored', '?safe=1', stored(), true, false, {}, [], undefined],
    ['safe=yes counts as on', '?safe=yes', stored(), true, false, {}, [], undefined],
    ['safe=0 removes every key', '?safe=0', stored({ [SAFE_UNTIL_KEY]: at(NOW + DAY), [BOOT_KEY]: at(NOW - MINUTE) }),
      false, true, {}, [BOOT_KEY, SAFE_UNTIL_KEY, STRIKE_KEY], undefined],
    ['safe=false as safe=0', '?safe=false', stored({ [SAFE_UNTIL_KEY]: at(NOW + DAY) }), false, true, {},
      [BOOT_KEY, SAFE_UNTIL_KEY, STRIKE_KEY], undefined],
    ['a week still running', '', stored({ [SAFE_UNTIL_KEY]: at(NOW + DAY) }), true, false, {}, [], undefined],
    ['a week that has run out', '', stored({ [SAFE_UNTIL_KEY]: at(NOW - 1) }), false, true, {}, [], undefined],
    ['a first early end (the host closed the editor within 10 s): only this start draws safely', '',
      stored({ [BOOT_KEY]: at(NOW - MINUTE) }), true, false, { [STRIKE_KEY]: at(NOW) }, [BOOT_KEY],
      EARLY_END_MESSAGE],
    ['a second early end of a normal start in a row: a crash, a week of safe draw', '',
      stored({ [BOOT_KEY]: at(NOW - MINUTE), [STRIKE_KEY]: at(NOW - 2 * MINUTE) }), true, false,
      { [SAFE_UNTIL_KEY]: at(NOW + SAFE_FOR_MS) }, [STRIKE_KEY, BOOT_KEY], CRASH_MESSAGE],
    ['a mark older than 5 minutes is stale', '', stored({ [BOOT_KEY]: at(NOW - FRESH_MARK_MS) }), false, true, {},
      [BOOT_KEY], undefined],
    ['a strike left alone for a week has lapsed', '',
      stored({ [BOOT_KEY]: at(NOW - MINUTE), [STRIKE_KEY]: at(NOW - SAFE_FOR_MS) }), true, false,
      { [STRIKE_KEY]: at(NOW) }, [BOOT_KEY], EARLY_END_MESSAGE],
    ['a strike with no new early end changes nothing', '', stored({ [STRIKE_KEY]: at(NOW - MINUTE) }), false, true,
      {}, [], undefined],
    ['a mark from the future (a clock set back) is dropped', '', stored({ [BOOT_KEY]: at(NOW + MINUTE) }), false,
      true, {}, [BOOT_KEY], undefined],
    ['a broken mark is dropped', '', stored({ [BOOT_KEY]: 'soon' }), false, true, {}, [BOOT_KEY], undefined],
    ['a safe period longer than a week was not written here', '', stored({ [SAFE_UNTIL_KEY]: at(NOW + 30 * DAY) }),
      false, true, {}, [SAFE_UNTIL_KEY], undefined],
    ['safe=0 after a crash still draws normally', '?safe=0',
      stored({ [BOOT_KEY]: at(NOW - MINUTE), [STRIKE_KEY]: at(NOW - MINUTE) }), false, true, {},
      [BOOT_KEY, SAFE_UNTIL_KEY, STRIKE_KEY], undefined],
  ])('%s', (_, query, keys, safe, arm, set, remove, log) => {
    expect(decideSafeDraw({ query, stored: keys, now: NOW })).toEqual({ safe, arm, set, remove, log });
  });

  it('is on without rounded rectangles unless the query says otherwise', () => {
    expect(decideSafeDraw({ query: '', stored: stored(), now: NOW, canRoundRect: false }).safe).toBe(true);
    expect(decideSafeDraw({ query: '?safe=0', stored: stored(), now: NOW, canRoundRect: false }).safe).toBe(false);
  });
});

describe('rounded-rectangle radii', () => {
  it.each([
    [6, 100, 40, [6, 6, 6, 6]],
    [[4, 8], 100, 40, [4, 8, 4, 8]],
    [[1, 2, 3, 4], 100, 40, [1, 2, 3, 4]],
    [[50], 100, 40, [20, 20, 20, 20]],
    [-3, 100, 40, [0, 0, 0, 0]],
  ])('%j in %i x %i gives %j', (radii, w, h, expected) => {
    expect(cornerRadii(radii, w, h)).toEqual(expected);
  });
});
