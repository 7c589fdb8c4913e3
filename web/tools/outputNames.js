// The names the web build gives its outputs. They are the names of the embedded
// files, so they are fixed here rather than derived from the content.
import { readFileSync } from 'node:fs';

const list = JSON.parse(readFileSync(new URL('../embedded-files.json', import.meta.url), 'utf8'));

// Every file of the finished build, as paths below the output folder, in table order.
export const embeddedFiles = list.files;

export const entryFiles = {
  plugin: 'assets/plugin-kolmrack-D_22FlRX.js',
  bench: 'assets/bench-iVg2AbkH.js',
};
export const stylesheetFile = 'assets/plugin-kolmrack-Dmspm2gE.css';
export const stretchModuleFile = 'assets/SignalsmithStretch-CN6NOA0F.mjs';
export const lockupLogoFile = 'assets/kolm-rock-lockup-BnFjti8n.png';
export const markLogoFile = 'assets/kolm-rock-mark-BT_clZyH.png';
export const demoLoopFiles = embeddedFiles.filter((name) => name.endsWith('.wav'));

// Font files of the fontsource packages, by their own names, to the embedded names.
export const fontFiles = {
  'archivo-latin-wght-normal.woff2': 'assets/Archivo-latin-BEIDiHaE.woff2',
  'archivo-latin-ext-wght-normal.woff2': 'assets/Archivo-latin-ext-CEt9KWsu.woff2',
  'archivo-black-latin-400-normal.woff2': 'assets/ArchivoBlack-400-latin-BxoSh3FT.woff2',
  'archivo-black-latin-ext-400-normal.woff2': 'assets/ArchivoBlack-400-latin-ext-DT-vtzpT.woff2',
  'ibm-plex-mono-latin-400-normal.woff2': 'assets/ibm-plex-mono-latin-400-normal-DMJ8VG8y.woff2',
  'ibm-plex-mono-latin-500-normal.woff2': 'assets/ibm-plex-mono-latin-500-normal-DSY6xOcd.woff2',
  'ibm-plex-sans-latin-400-normal.woff2': 'assets/ibm-plex-sans-latin-400-normal-CDDApCn2.woff2',
  'ibm-plex-sans-latin-500-normal.woff2': 'assets/ibm-plex-sans-latin-500-normal-6ng42L7E.woff2',
  'ibm-plex-sans-latin-600-normal.woff2': 'assets/ibm-plex-sans-latin-600-normal-CuJfVYMP.woff2',
};

// Anything not named here gets a name that the output check then reports.
const UNEXPECTED = 'assets/unexpected-[name]';

export function entryFileName(chunk) {
  return entryFiles[chunk.name] ?? `${UNEXPECTED}.js`;
}

export function chunkFileName() {
  return `${UNEXPECTED}.js`;
}

export function assetFileName(asset) {
  const names = asset.names ?? [asset.name];
  for (const name of names) {
    if (name?.endsWith('.css'))
      return stylesheetFile;
    if (fontFiles[name])
      return fontFiles[name];
  }
  return `${UNEXPECTED}[extname]`;
}
