// Debian's Chromium through playwright-core: no browser is downloaded. Chromium
// refuses to run as root inside its sandbox, so only then is the sandbox turned off.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const webDir = fileURLToPath(new URL('..', import.meta.url));

export const pageDir = process.env.KOLM_PAGE_DIR ?? path.join(webDir, '../build/web/page');
export const shotDir = process.env.KOLM_PAGE_SHOTS ?? path.join(webDir, '../build/web/page-shots');

export function launchChromium() {
  const runningAsRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: process.env.KOLM_CHROMIUM ?? '/usr/bin/chromium',
    args: runningAsRoot ? ['--no-sandbox'] : [],
  });
}

export async function screenshot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, name) });
}
