// One built page served and one Chromium for a file of browser tests, and pages
// opened on it inside the product (a fake backend) or as in an ordinary browser.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium, pageDir } from './browser.js';
import { fakeBackendScript } from './fakeBackend.js';
import { startPageServer } from './pageServer.js';

export const LARGE_WINDOW = { width: 1400, height: 984 };

export function pageSession() {
  const session = { browser: undefined, server: undefined };

  beforeAll(async () => {
    if (!existsSync(`${pageDir}/plugin.html`))
      throw new Error(`No built page in ${pageDir}: build the project first`);
    session.server = await startPageServer(pageDir);
    session.browser = await launchChromium();
  });

  afterAll(async () => {
    await session.browser?.close();
    await session.server?.close();
  });

  // storage: local-storage keys and texts the page finds at its start; query: the
  // address query.
  session.open = async ({ backend = true, viewport = LARGE_WINDOW, storage, query = '', ...fakeOptions } = {}) => {
    const context = await session.browser.newContext({ viewport });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
    if (storage) {
      await page.addInitScript((entries) => {
        if (!sessionStorage.getItem('kolm-test-storage')) {
          sessionStorage.setItem('kolm-test-storage', '1');
          Object.entries(entries).forEach(([key, text]) => localStorage.setItem(key, text));
        }
      }, storage);
    }
    if (backend)
      await page.addInitScript(fakeBackendScript(fakeOptions));
    await page.goto(session.server.url + query);
    await page.getByRole('button', { name: 'HELP' }).or(page.getByRole('alert')).waitFor();
    return { page, problems, close: () => context.close() };
  };

  return session;
}
