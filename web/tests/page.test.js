import { describe, expect, it } from 'vitest';
import { embeddedFiles } from '../tools/outputNames.js';
import { screenshot } from './browser.js';
import { bridgeLog, deliver, sentMessages } from './fakeBackend.js';
import { pageSession } from './session.js';

const EDITOR_SIZE = { width: 900, height: 632 };
const MANUAL_URL = 'https://kolmrock.com/kolm-rack/manual';

const session = pageSession();
const openPage = (options) => session.open(options);

const menuItems = (page) => page.getByRole('menu').getByRole('menuitem').allTextContents();

// The page state of the first "uiState" sent after the first `after` messages.
async function nextUiState(page, after = 0) {
  await page.waitForFunction((n) => window.__bridgeLog.filter((e) => e.op === 'send').slice(n)
    .some((e) => e.payload.type === 'uiState'), after);
  const message = (await sentMessages(page)).slice(after).find((m) => m.type === 'uiState');
  return JSON.parse(message.json);
}

describe('inside the product', () => {
  it('shakes hands in order: the rack, its listeners, "ready", tempo, then the root asks for preferences', async () => {
    const { page, problems, close } = await openPage();
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.payload?.type === 'uiState'));

    const log = await bridgeLog(page);
    const firstListen = log.findIndex((e) => e.op === 'listen');
    const rack = log.slice(0, firstListen).map((e) => e.payload);
    expect(rack.slice(0, 2).map((m) => m.type)).toEqual(['params', 'hostParam']);
    expect(Object.keys(rack[0].p)).toHaveLength(157);
    expect(rack[0].p).toMatchObject({ rackIn: 0.68, slot1: 1, slot5: 5, slot6: 0, braskenOn: 1, halvernOn: 0 });
    expect(rack[1].values).toMatchObject({ slot1: 1 / 18, tamselBodyR: 0.25 });
    expect([...new Set(rack.slice(2).map((m) => `${m.type} ${m.unit}`))]).toEqual(['unitMsg brannow',
      'unitMsg zephrin', 'unitMsg skerrin', 'unitMsg halvern', 'unitMsg ombry']);

    expect(log.slice(firstListen).map(({ op, name, payload }) => (op === 'listen' ? `listen ${name}` : payload.type)))
      .toEqual(['listen rackFrame', 'listen gjRestore', 'ready', 'tempo', 'listen rackFrame', 'listen gjPrefs',
        'prefsGet', 'uiState']);
    expect(log.find((e) => e.payload?.type === 'tempo').payload.bpm).toBe(0);
    expect(problems).toEqual([]);
    await close();
  });

  it('takes host values from a frame into the rack and sends them back', async () => {
    const { page, close } = await openPage();
    await nextUiState(page);
    const before = (await sentMessages(page)).length;

    await deliver(page, 'rackFrame', { fresh: false, hostBpm: 0,
      host: [{ t: 'braskenHeat', v: 0.8 }, { t: 'tamselBodyR', v: 1 }, { t: 'rackMix', v: 0.2 }, { t: 'slot1', v: 0 }] });
    const state = await nextUiState(page, before);
    expect(state.rack.p.brasken.heat).toBeCloseTo(0.8, 6);
    expect(state.rack.p.tamsel.bodyR).toBe(4);
    expect(state.rack.mix).toBe(1);
    expect(state.rack.chain[0]).toBe('brasken');
    const params = (await sentMessages(page)).slice(before).filter((m) => m.type === 'params');
    expect(params).toEqual([{ type: 'params', p: { braskenHeat: 0.8, tamselBodyR: 4 } }]);
    await close();
  });

  it('restores a stored page state, sends what differs, and ignores one it cannot read', async () => {
    const { page, close } = await openPage();
    const fresh = await nextUiState(page);
    const stored = { ...fresh, cur: 'Rack Deep', rack: { ...fresh.rack, chain: ['halvern', 'ombry'], mix: 0.6 } };
    stored.rack.p.halvern.year = 0.9;

    const before = (await sentMessages(page)).length;
    await deliver(page, 'gjRestore', { uiState: '{"v":1,"rack":' });
    await page.waitForTimeout(400);
    expect((await sentMessages(page)).slice(before)).toEqual([]);

    await deliver(page, 'gjRestore', { uiState: JSON.stringify(stored) });
    const restored = await nextUiState(page, before);
    expect(restored.cur).toBe('Rack Deep');
    expect(restored.rack).toMatchObject({ chain: ['halvern', 'ombry'], mix: 0.6 });
    expect(restored.rack.p.halvern.year).toBe(0.9);
    const sent = (await sentMessages(page)).slice(before);
    expect(sent.find((m) => m.type === 'params').p).toMatchObject({ slot1: 13, slot2: 17, slot3: 0, rackMix: 0.6,
      halvernOn: 1, ombryOn: 1, braskenOn: 0 });
    expect(sent.some((m) => m.type === 'unitMsg' && m.unit === 'halvern')).toBe(true);
    await close();
  });

  it('shows the version from the first frame that carries one and keeps it', async () => {
    const { page, close } = await openPage();
    const badge = page.locator('.version-badge');
    await expect(badge.count()).resolves.toBe(0);

    await deliver(page, 'rackFrame', { version: '1.0.0' });
    await expect(badge.textContent()).resolves.toBe('v1.0.0');
    await deliver(page, 'rackFrame', { meters: [] });
    await deliver(page, 'rackFrame', { version: { broken: true } });
    await expect(badge.textContent()).resolves.toBe('v1.0.0');

    await screenshot(page, 'page-in-product.png');
    await close();
  });

  it('lists three HELP items in a plug-in, and Preferences first once the standalone program sends its preferences', async () => {
    const { page, close } = await openPage();
    const help = page.getByRole('button', { name: 'HELP' });

    await help.click();
    expect(await help.getAttribute('class')).toContain('on');
    expect(await menuItems(page)).toEqual(['User manual', 'Report a bug', 'Show the tour']);
    await screenshot(page, 'page-help-menu.png');
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);

    await deliver(page, 'gjPrefs', { standalone: false });
    await help.click();
    expect(await menuItems(page)).toHaveLength(3);
    await page.mouse.click(200, 600); // the layer over the window closes the menu
    expect(await page.getByRole('menu').count()).toBe(0);

    await deliver(page, 'gjPrefs', { standalone: true, devices: [] });
    await help.click();
    expect(await menuItems(page)).toEqual(['Preferences', 'User manual', 'Report a bug', 'Show the tour']);
    await close();
  });

  it('opens the manual in the desktop browser and closes the menu first', async () => {
    const { page, close } = await openPage();
    await page.getByRole('button', { name: 'HELP' }).click();
    await page.getByRole('menuitem', { name: 'User manual' }).click();

    expect(await page.getByRole('menu').count()).toBe(0);
    const opened = (await sentMessages(page)).filter((m) => m.type === 'openExternal');
    expect(opened).toEqual([{ type: 'openExternal', url: MANUAL_URL }]);
    await close();
  });

  it('lets window.open send only secure web addresses, and always returns null', async () => {
    const { page, close } = await openPage();
    const results = await page.evaluate(() => [
      window.open('http://kolmrock.com/'),
      window.open('HTTPS://kolmrock.com/'),
      window.open('https://kolmrock.com/kolm-rack/manual'),
      window.open(),
    ]);

    expect(results).toEqual([null, null, null, null]);
    const opened = (await sentMessages(page)).filter((m) => m.type === 'openExternal');
    expect(opened).toEqual([{ type: 'openExternal', url: 'https://kolmrock.com/kolm-rack/manual' }]);
    await close();
  });

  it('fits the rack to the smallest editor window without a sideways scroll', async () => {
    const { page, close } = await openPage({ viewport: EDITOR_SIZE });
    const fit = await page.evaluate(() => ({
      scrollWidth: document.scrollingElement.scrollWidth,
      rackWidth: document.querySelector('.kr').getBoundingClientRect().width,
    }));
    expect(fit.scrollWidth).toBeLessThanOrEqual(EDITOR_SIZE.width);
    expect(fit.rackWidth).toBeCloseTo(EDITOR_SIZE.width, 0);
    await screenshot(page, 'page-editor-size.png');
    await close();
  });
});

describe('in an ordinary browser', () => {
  it('renders the page, asks only for its own files, and window.open opens nothing', async () => {
    const { page, problems, close } = await openPage({ backend: false });

    expect(await page.evaluate(() => window.__JUCE__)).toBeUndefined();
    expect(await page.evaluate(() => window.open('https://kolmrock.com/'))).toBeNull();
    await expect(page.getByRole('img', { name: 'Kolm Rock, est. 2021' }).isVisible()).resolves.toBe(true);
    expect(problems).toEqual([]);
    const notEmbedded = session.server.requests.filter((p) => !embeddedFiles.includes(p.slice(1)));
    expect(notEmbedded).toEqual([]);
    await screenshot(page, 'page-in-browser.png');
    await close();
  });

  it.each([
    ['Archivo', 400], ['Archivo', 700], ['Archivo Black', 400],
    ['KR Plex Mono', 400], ['KR Plex Mono', 500],
    ['KR Plex Sans', 400], ['KR Plex Sans', 500], ['KR Plex Sans', 600],
  ])('loads the embedded font %s %i', async (family, weight) => {
    const { page, close } = await openPage({ backend: false });
    const faces = await page.evaluate(async ([f, w]) => {
      const loaded = await document.fonts.load(`${w} 16px "${f}"`, 'Kolm');
      return loaded.map((face) => face.status);
    }, [family, weight]);
    expect(faces).toEqual(['loaded']);
    await close();
  });
});

describe('when the interface fails', () => {
  it('shows the error panel, logs the crash, and reloads into a working page', async () => {
    const { page, problems, close } = await openPage({ refuseListenerOnce: 'gjPrefs' });
    const panel = page.getByRole('alert');
    await panel.waitFor();

    await expect(panel.getByRole('heading').textContent()).resolves.toBe('Something broke in the UI');
    const text = await panel.textContent();
    expect(text).toContain('The interface hit an error — your DAW session, captured audio, and edits saved with the project are untouched. Reload the interface to pick up where you left off.');
    expect(text).toContain('keeps happening? screenshot this and send it to support@kolmrock.com');
    const details = await panel.locator('pre').textContent();
    expect(details.split('\n')[0]).toBe('bridge refused gjPrefs');
    expect(details.split('\n').length).toBeGreaterThan(2);
    expect(problems.some((p) => p.startsWith('Kolm Rack UI crashed:'))).toBe(true);
    await screenshot(page, 'page-error-panel.png');

    await panel.getByRole('button', { name: 'Reload interface' }).click();
    await page.getByRole('button', { name: 'HELP' }).waitFor();
    await page.waitForFunction(() => window.__bridgeLog.some((e) => e.payload?.type === 'prefsGet'));
    const handshake = (await sentMessages(page)).map((m) => m.type).filter((t) => ['params', 'ready', 'tempo',
      'prefsGet'].includes(t));
    expect(handshake).toEqual(['params', 'ready', 'tempo', 'prefsGet']);
    await close();
  });
});
