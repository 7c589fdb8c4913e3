// Writes the README's picture of the rack screen (docs/rack-screen.png): the built
// page at full size inside a stand-in for the product, with a little signal on its
// meters. Run with `npm run docs:shot` after a build.
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, pageDir } from './browser.js';
import { fakeBackendScript } from './fakeBackend.js';
import { startPageServer } from './pageServer.js';

const target = fileURLToPath(new URL('../../docs/rack-screen.png', import.meta.url));
const WIDTH = 1860;

if (!existsSync(`${pageDir}/plugin.html`))
  throw new Error(`No built page in ${pageDir}: build the project first`);
const server = await startPageServer(pageDir);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: 1200 } });
  await page.addInitScript(fakeBackendScript());
  await page.goto(server.url);
  await page.getByRole('button', { name: 'HELP' }).waitFor();
  // A steady mix at about -14 dBFS, peaks near -6.
  await page.evaluate(() => {
    const band = [0.45, 0.38, 0.3, 0.25, 0.2, ...Array(13).fill(0)];
    setInterval(() => window.__deliver('rackFrame', { fresh: true, inL: 0.2, inR: 0.18, outL: 0.22, outR: 0.2,
      inPeak: 0.42, outPeak: 0.5, band }), 33);
  });
  const height = await page.evaluate(() => Math.ceil(document.querySelector('.kr-screen').getBoundingClientRect().height));
  await page.setViewportSize({ width: WIDTH, height });
  await page.waitForTimeout(1500);
  mkdirSync(path.dirname(target), { recursive: true });
  await page.screenshot({ path: target });
  console.log(`Wrote ${target}`);
} finally {
  await browser.close();
  await server.close();
}
