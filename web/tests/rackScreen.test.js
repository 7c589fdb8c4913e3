import { describe, expect, it } from 'vitest';
import { screenshot } from './browser.js';
import { deliver, sentMessages } from './fakeBackend.js';
import { pageSession } from './session.js';

const RACK_WIDTH = { width: 1860, height: 1300 };
const HALF_WIDTH = { width: 930, height: 700 };
const EDITOR_MIN = { width: 900, height: 632 };
const EDITOR_MAX = { width: 2400, height: 1610 };
const PRESETS_KEY = 'kolmrack.userPresets.v2';
const FAVOURITES_KEY = 'kolmrack.favourites.v1';

const session = pageSession();

// A page that has finished its start-up: every message after it is the test's.
async function openRack(options) {
  const opened = await session.open({ viewport: RACK_WIDTH, ...options });
  await opened.page.waitForFunction(() => window.__bridgeLog.some((e) => e.payload?.type === 'uiState'));
  opened.mark = async () => (await sentMessages(opened.page)).length;
  // The page values of every "params" sent since `from`, merged.
  opened.paramsSince = async (from) => Object.assign({}, ...(await sentMessages(opened.page)).slice(from)
    .filter((m) => m.type === 'params').map((m) => m.p));
  return opened;
}

const slot = (page, name) => page.getByRole('region', { name, exact: true });
const chainShown = (page) => page.locator('.flow .fname').allTextContents();

describe('the chain', () => {
  it('moves a unit dragged by its grip to the lower half of another slot, and sends the new slots', async () => {
    const { page, problems, mark, paramsSince, close } = await openRack();
    const from = await mark();
    const tamsel = slot(page, 'TAMSEL');
    const box = await tamsel.boundingBox();
    await page.getByRole('img', { name: 'Drag to move BRASKEN' })
      .dragTo(tamsel, { targetPosition: { x: box.width / 2, y: box.height * 0.75 } });

    expect(await chainShown(page)).toEqual(['DOVREL', 'TAMSEL', 'BRASKEN', 'QUISK', 'VARDLE']);
    expect(await paramsSince(from)).toEqual({ slot1: 2, slot2: 3, slot3: 1 });
    expect(problems).toEqual([]);
    await close();
  });

  it('puts an effect from the list above a slot from its upper half, and at the top over the master unit', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    const from = await mark();
    await page.getByRole('button', { name: 'OMBRY', exact: false }).first()
      .dragTo(slot(page, 'QUISK'), { targetPosition: { x: 300, y: 10 } });
    expect(await chainShown(page)).toEqual(['BRASKEN', 'DOVREL', 'TAMSEL', 'OMBRY', 'QUISK', 'VARDLE']);
    await page.locator('.mini', { hasText: 'HALVERN' }).dragTo(page.locator('.unit.master'));
    expect((await chainShown(page))[0]).toBe('HALVERN');
    expect(await paramsSince(from)).toMatchObject({ slot1: 13, slot5: 17, halvernOn: 1, ombryOn: 1 });
    await close();
  });

  it('reorders and removes from the keyboard in the flow, and adds with a click', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    const from = await mark();
    await page.getByRole('button', { name: 'Move QUISK up' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Move BRASKEN down' }).focus();
    await page.keyboard.press('Space');
    expect(await chainShown(page)).toEqual(['DOVREL', 'BRASKEN', 'QUISK', 'TAMSEL', 'VARDLE']);
    expect(await page.getByRole('button', { name: 'Move DOVREL up' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Move VARDLE down' }).isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Remove VARDLE', exact: true }).click();
    await page.locator('.mini', { hasText: 'NETTICK' }).click();
    expect(await chainShown(page)).toEqual(['DOVREL', 'BRASKEN', 'QUISK', 'TAMSEL', 'NETTICK']);
    expect(await paramsSince(from)).toMatchObject({ slot5: 7, vardleOn: 0, nettickOn: 1 });
    await close();
  });
});

describe('a knob', () => {
  it('turns by drag (150 px for the range), by arrow keys and by the wheel', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    const heat = slot(page, 'BRASKEN').getByRole('slider', { name: 'Heat' });
    const box = await heat.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];

    let from = await mark();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 75, { steps: 6 });
    await page.mouse.up();
    expect(await heat.getAttribute('aria-valuenow')).toBe('95');
    expect((await paramsSince(from)).braskenHeat).toBeCloseTo(0.95, 6);

    from = await mark();
    await heat.press('ArrowDown');
    await heat.press('ArrowLeft');
    expect((await paramsSince(from)).braskenHeat).toBeCloseTo(0.85, 6);

    from = await mark();
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, 80);
    await page.waitForFunction(() => document.querySelector('[aria-label="Heat"][aria-valuenow="75"]'));
    expect((await paramsSince(from)).braskenHeat).toBeCloseTo(0.75, 6);
    expect(await page.evaluate(() => document.scrollingElement.scrollTop + document.querySelector('.app-root')
      .scrollTop)).toBe(0);
    await close();
  });
});

describe('the master unit', () => {
  it('sets the tempo from the field (FREE) and back to SYNC, and moves the faders and the rack mix', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    const from = await mark();
    const field = page.getByRole('textbox', { name: 'Tempo in BPM' });
    await field.fill('95,5');
    await field.press('Enter');
    await field.press('Shift+ArrowUp');
    await page.getByRole('button', { name: 'SYNC' }).click();
    const tempos = (await sentMessages(page)).slice(from).filter((m) => m.type === 'tempo').map((m) => m.bpm);
    expect(tempos).toEqual([95.5, 95.6, 0]);

    await page.getByRole('application', { name: 'IN' }).press('ArrowUp');
    await page.getByRole('application', { name: 'OUT' }).press('ArrowDown');
    await page.getByRole('slider', { name: 'Rack Mix' }).press('ArrowDown');
    const params = await paramsSince(from);
    expect(params.rackIn).toBeCloseTo(0.72, 6);
    expect(params.rackOut).toBeCloseTo(0.70, 6);
    expect(params.rackMix).toBeCloseTo(0.95, 6);
    await close();
  });
});

describe('macros', () => {
  it('learn: the first knob moved joins the open macro, and the macro then turns it', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    await page.getByRole('button', { name: 'Map Heat' }).click();
    const mapper = page.getByRole('region', { name: 'Macro 1' });
    await mapper.getByRole('button', { name: 'Learn: move a knob' }).click();
    await expect(mapper.getByRole('button', { name: 'Now move any knob in the rack…' }).count()).resolves.toBe(1);
    await screenshot(page, 'rack-macro-learn.png');

    await slot(page, 'DOVREL').getByRole('slider', { name: 'Sonar' }).press('ArrowUp');
    await expect(mapper.locator('.mp-row').allTextContents()).resolves.toEqual([
      expect.stringContaining('BRASKENHeat'), expect.stringContaining('DOVRELSonar')]);
    await expect(mapper.getByRole('button', { name: 'Learn: move a knob' }).count()).resolves.toBe(1);
    await expect(page.getByRole('button', { name: 'Map Heat' }).textContent()).resolves.toBe('✎ yours');

    const from = await mark();
    await page.locator('.macros').getByRole('slider', { name: 'Heat' }).press('ArrowUp');
    expect(await paramsSince(from)).toMatchObject({ braskenHeat: 0.5, dovrelSonar: 0.5 });
    expect((await paramsSince(from)).macro1).toBeCloseTo(0.5, 6);
    await close();
  });
});

describe('bypass and solo', () => {
  it('BYPASS sends a rack mix of 0 and greys the case; a unit\'s Bypass and solo send its On keys', async () => {
    const { page, mark, paramsSince, close } = await openRack();
    let from = await mark();
    await page.getByRole('button', { name: 'BYPASS', exact: true }).click();
    expect(await paramsSince(from)).toEqual({ rackMix: 0 });
    expect(await page.locator('.case').getAttribute('class')).toContain('bypassed');
    await screenshot(page, 'rack-bypassed.png');
    from = await mark();
    await page.getByRole('button', { name: 'BYPASS', exact: true }).click();
    expect(await paramsSince(from)).toEqual({ rackMix: 1 });

    from = await mark();
    await page.getByRole('button', { name: 'Bypass DOVREL' }).click();
    expect(await paramsSince(from)).toEqual({ dovrelOn: 0 });
    expect(await slot(page, 'DOVREL').getAttribute('class')).toContain('off');

    from = await mark();
    await page.getByRole('button', { name: 'Solo TAMSEL' }).click();
    expect(await paramsSince(from)).toEqual({ braskenOn: 0, quiskOn: 0, vardleOn: 0 });
    from = await mark();
    await page.getByRole('button', { name: 'Remove TAMSEL from the rack' }).first().click();
    expect(await paramsSince(from)).toMatchObject({ braskenOn: 1, quiskOn: 1, vardleOn: 1, tamselOn: 0, slot5: 0 });
    await close();
  });
});

describe('stored presets', () => {
  it.each([
    ['unreadable', '[{"name":"Half', 'Deep,Anvil'],
    ['of the wrong shape', '{"name":"Deep"}', '{"Deep":true}'],
  ])('that are %s give empty lists and a note, and are kept aside when the list is written', async (_, presets,
    favourites) => {
    const { page, problems, close } = await openRack({ storage: { [PRESETS_KEY]: presets,
      [FAVOURITES_KEY]: favourites } });
    await expect(page.getByText('Nothing saved yet. Change the rack and press SAVE.').count()).resolves.toBe(1);
    await expect(page.getByRole('status').count()).resolves.toBe(2);
    await page.getByRole('button', { name: 'SAVE', exact: true }).click();
    await expect(page.locator('.browser .pname').allTextContents()).resolves.toEqual(['Init Rack (mine)']);
    const stored = await page.evaluate(([p, f]) => [localStorage.getItem(p), localStorage.getItem(`${p}.unreadable`),
      localStorage.getItem(f)], [PRESETS_KEY, FAVOURITES_KEY]);
    expect(JSON.parse(stored[0]).map((preset) => preset.name)).toEqual(['Init Rack (mine)']);
    expect(stored[1]).toBe(presets);
    expect(stored[2]).toBe(favourites);
    expect(problems).toEqual([]);
    await close();
  });

  it('checks each stored entry before it reaches the rack or the host', async () => {
    const stored = [
      'junk', { name: '' }, { name: 'Wild', bpm: 9000, out: 99, chain: ['dovrel', 'kazoo', 'orvane', 'dovrel'],
        p: { dovrel: { depth: 7, mix: 'loud', secret: 1 } }, macros: [{ name: 'M', v: 3, t: [['dovrel', 'hull', -2, 9]] }] },
    ];
    const { page, problems, mark, paramsSince, close } = await openRack({ storage: {
      [PRESETS_KEY]: JSON.stringify(stored), [FAVOURITES_KEY]: JSON.stringify(['Wild', 42]) } });
    await page.getByRole('tab', { name: /Mine/ }).click();
    const from = await mark();
    await page.getByRole('button', { name: 'Wild', exact: true }).click();
    const params = await paramsSince(from);
    expect(params).toMatchObject({ slot1: 2, slot2: 0, dovrelDepth: 1, macro1: 1 });
    expect(params).not.toHaveProperty('dovrelMix');
    // The loudest level a preset can hold is the output fader at its top.
    expect(params.rackOut).toBeCloseTo(1, 2);
    expect(Object.keys(params).some((key) => key.includes('secret'))).toBe(false);
    await expect(page.locator('.pbar .pb-name').textContent()).resolves.toBe('Wild');
    await expect(page.locator('.pbar .pb-star').textContent()).resolves.toBe('★');
    expect(problems).toEqual([]);
    await close();
  });

  it('saves as "(mine)" names that survive a reload, and steps between them', async () => {
    const { page, close } = await openRack();
    await page.getByRole('button', { name: 'SAVE', exact: true }).click();
    await page.getByRole('button', { name: 'SAVE', exact: true }).click();
    await page.reload();
    await page.getByRole('tab', { name: /Mine/ }).click();
    await expect(page.locator('.browser .pname').allTextContents()).resolves
      .toEqual(['Init Rack (mine)', 'Init Rack (mine 2)']);
    await page.getByRole('button', { name: 'Next preset' }).click();
    await expect(page.locator('.pbar .pb-name').textContent()).resolves.toBe('Init Rack (mine)');
    await page.getByRole('button', { name: 'Previous preset' }).click();
    await expect(page.locator('.pbar .pb-name').textContent()).resolves.toBe('Init Rack (mine 2)');
    await close();
  });
});

describe('meters', () => {
  it('move with the frames: the VU needle, the unit lamps and the held peak', async () => {
    const { page, close } = await openRack();
    const band = Array(18).fill(0);
    band[0] = 1;
    await page.evaluate((b) => {
      window.__meterTimer = setInterval(() => window.__deliver('rackFrame', { fresh: true, inL: 0.1, inR: 0.05,
        outL: 0.1, outR: 0.1, inPeak: 0.5, outPeak: 0.9, band: b }), 33);
    }, band);
    await page.waitForTimeout(1500);
    const needle = await page.locator('.vu').first().locator('g[transform]').last().getAttribute('transform');
    expect(Number(/rotate\(([-\d.]+)/.exec(needle)[1])).toBeCloseTo(24, 0);
    await expect(page.locator('.pkread .pk-v').allTextContents()).resolves.toEqual(['-6.0', '-0.9']);
    const brasken = await slot(page, 'BRASKEN').locator('.led').getAttribute('class');
    expect(brasken).toContain('hot');
    await screenshot(page, 'rack-meters.png');
    await page.evaluate(() => clearInterval(window.__meterTimer));
    await close();
  });
});

describe('safe draw', () => {
  it('draws no shadow blur with safe=1, and a normal start arms its mark', async () => {
    const blur = (page) => page.evaluate(() => {
      const context = document.createElement('canvas').getContext('2d');
      context.shadowBlur = 12;
      return context.shadowBlur;
    });
    const safe = await openRack({ query: '?safe=1' });
    expect(await blur(safe.page)).toBe(0);
    await safe.close();

    const normal = await openRack();
    expect(await blur(normal.page)).toBe(12);
    expect(await normal.page.evaluate(() => localStorage.getItem('orvane.halvern.boot'))).toMatch(/^\d+$/);
    await normal.close();
  });
});

describe('the look', () => {
  it('at 1,860 px, at 930 px (half scale, the height following), and at the editor\'s smallest and largest sizes',
    async () => {
      // [window, screenshot, scale, whether the shot shows the whole rack or the window as it is]
      for (const [viewport, name, scale, wholeRack] of [[RACK_WIDTH, 'rack-1860.png', 1, true],
        [HALF_WIDTH, 'rack-930.png', 0.5, true], [EDITOR_MIN, 'rack-editor-min.png', 900 / 1860, false],
        [EDITOR_MAX, 'rack-editor-max.png', 1, false]]) {
        const { page, problems, close } = await openRack({ viewport });
        const fit = await page.evaluate(() => {
          const rack = document.querySelector('.kr');
          return { transform: rack.style.transform, rackHeight: rack.offsetHeight,
            screenHeight: document.querySelector('.kr-screen').getBoundingClientRect().height,
            scrollWidth: document.scrollingElement.scrollWidth };
        });
        expect(Number(/scale\(([\d.]+)\)/.exec(fit.transform)[1])).toBeCloseTo(scale, 5);
        expect(fit.screenHeight).toBeCloseTo(fit.rackHeight * scale, 0);
        expect(fit.scrollWidth).toBeLessThanOrEqual(viewport.width);
        if (wholeRack && viewport.height < fit.screenHeight)
          await page.setViewportSize({ width: viewport.width, height: Math.ceil(fit.screenHeight) });
        await screenshot(page, name);
        expect(problems).toEqual([]);
        await close();
      }
    });

  it('in every case finish', async () => {
    const { page, close } = await openRack();
    const finish = page.getByRole('button', { name: /^CASE: / });
    for (const name of ['walnut', 'maple', 'ebony', 'slate']) {
      await expect(finish.textContent()).resolves.toBe(`CASE: ${name.toUpperCase()}`);
      await screenshot(page, `rack-finish-${name}.png`);
      await finish.click();
    }
    await expect(finish.textContent()).resolves.toBe('CASE: WALNUT');
    await close();
  });

  it('with a folded unit, an empty rack, and the preset menu open', async () => {
    const { page, close } = await openRack();
    await page.getByRole('button', { name: 'Fold DOVREL to a strip' }).click();
    await expect(slot(page, 'DOVREL').locator('.unit.small').count()).resolves.toBe(1);
    await page.locator('.pb-main').click();
    await expect(page.getByRole('dialog', { name: 'Presets' }).count()).resolves.toBe(1);
    await screenshot(page, 'rack-folded-and-menu.png');
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    for (const name of ['BRASKEN', 'DOVREL', 'TAMSEL', 'QUISK', 'VARDLE'])
      await page.getByRole('button', { name: `Remove ${name}`, exact: true }).click();
    await expect(page.getByText('EMPTY RACK · CLICK OR DRAG A MODULE FROM THE LEFT').count()).resolves.toBe(1);
    await screenshot(page, 'rack-empty.png');
    await close();
  });
});
