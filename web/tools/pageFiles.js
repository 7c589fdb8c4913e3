// Vite plugin: adds the files the script does not import (the stretch module, the
// demo loops, the two logos) under their embedded names, then checks that the
// output folder holds exactly the embedded files and nothing else.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { drawLockup, drawMark } from './logos/drawLogos.js';
import {
  demoLoopFiles, embeddedFiles, lockupLogoFile, markLogoFile, stretchModuleFile,
} from './outputNames.js';

const require = createRequire(import.meta.url);

function stretchModuleSource() {
  // The package exports its module build and a script build side by side.
  const scriptBuild = require.resolve('signalsmith-stretch');
  return readFileSync(path.join(path.dirname(scriptBuild), 'SignalsmithStretch.mjs'));
}

function filesBelow(folder, prefix = '') {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const relative = prefix + entry.name;
    return entry.isDirectory() ? filesBelow(path.join(folder, entry.name), `${relative}/`) : [relative];
  });
}

export function demoLoopProblems(loopDir) {
  if (!existsSync(loopDir))
    return [`the demo loop folder ${loopDir} does not exist (the demo loop generator writes it)`];
  const present = new Set(readdirSync(loopDir).filter((name) => name.endsWith('.wav')));
  const expected = demoLoopFiles.map((file) => path.basename(file));
  const missing = expected.filter((name) => !present.has(name));
  const unknown = [...present].filter((name) => !expected.includes(name));
  return [
    ...missing.map((name) => `demo loop ${name} is missing from ${loopDir}`),
    ...unknown.map((name) => `demo loop ${name} in ${loopDir} is not in embedded-files.json`),
  ];
}

export function outputProblems(written) {
  const actual = new Set(written);
  return [
    ...embeddedFiles.filter((name) => !actual.has(name)).map((name) => `missing: ${name}`),
    ...written.filter((name) => !embeddedFiles.includes(name)).map((name) => `not an embedded file: ${name}`),
  ];
}

// The files the build adds beside what the script imports, by output path.
function addedFiles(loopDir) {
  return new Map([
    [stretchModuleFile, stretchModuleSource],
    [lockupLogoFile, drawLockup],
    [markLogoFile, drawMark],
    ...demoLoopFiles.map((file) => [file, () => readFileSync(path.join(loopDir, path.basename(file)))]),
  ]);
}

export function pageFiles({ loopDir }) {
  let outDir;
  return {
    name: 'kolm-page-files',
    apply: 'build',

    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },

    buildStart() {
      const loopProblems = demoLoopProblems(loopDir);
      if (loopProblems.length > 0)
        this.error(`The demo loops do not match the embedded file list:\n  ${loopProblems.join('\n  ')}`);
      for (const [fileName, source] of addedFiles(loopDir))
        this.emitFile({ type: 'asset', fileName, source: source() });
    },

    closeBundle() {
      const problems = outputProblems(filesBelow(outDir));
      if (problems.length > 0)
        throw new Error(`The web build did not write exactly the embedded files:\n  ${problems.join('\n  ')}`);
    },
  };
}

// The same added files for the development server, made when first asked for.
export function pageFilesForDevServer({ loopDir }) {
  return {
    name: 'kolm-page-files-dev',
    apply: 'serve',
    configureServer(server) {
      const files = addedFiles(loopDir);
      server.middlewares.use((request, response, next) => {
        const wanted = new URL(request.url, 'http://localhost').pathname.slice(1);
        const source = files.get(wanted);
        if (!source)
          return next();
        try {
          response.end(source());
        } catch (error) {
          next(error);
        }
        return undefined;
      });
    },
  };
}
