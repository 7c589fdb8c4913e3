import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { demoLoopFiles, embeddedFiles } from './outputNames.js';
import { demoLoopProblems, outputProblems } from './pageFiles.js';

// The embedded table names each file by its file name with hyphens dropped and the
// dot before the extension turned into an underscore.
const resourceName = (file) => path.basename(file).replaceAll('-', '').replace(/\.(?=[^.]*$)/, '_');

describe('embedded file list', () => {
  it('holds 26 files, ten of them demo loops, and the page last', () => {
    expect(embeddedFiles).toHaveLength(26);
    expect(demoLoopFiles).toHaveLength(10);
    expect(embeddedFiles.at(-1)).toBe('plugin.html');
  });

  it('gives every file its own resource name', () => {
    const names = embeddedFiles.map(resourceName);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toContain('pluginkolmrackD_22FlRX_js');
  });
});

describe('output check', () => {
  it('accepts exactly the embedded files, in any order', () => {
    expect(outputProblems([...embeddedFiles].reverse())).toEqual([]);
  });

  it('names what is missing and what is extra', () => {
    const written = embeddedFiles.filter((f) => f !== 'plugin.html').concat('assets/unexpected-vendor.js');
    expect(outputProblems(written)).toEqual(['missing: plugin.html', 'not an embedded file: assets/unexpected-vendor.js']);
  });
});

describe('demo loop check', () => {
  let dir;
  afterEach(() => dir && rmSync(dir, { recursive: true, force: true }));

  const folderWith = (names) => {
    dir = mkdtempSync(path.join(tmpdir(), 'kolm-loops-'));
    for (const name of names)
      writeFileSync(path.join(dir, name), 'RIFF');
    return dir;
  };
  const loopNames = demoLoopFiles.map((f) => path.basename(f));

  it('accepts the ten listed loops', () => {
    expect(demoLoopProblems(folderWith(loopNames))).toEqual([]);
  });

  it('reports a loop the generator renamed', () => {
    const renamed = [...loopNames.slice(1), 'Smoke_Room_Shuffle-100-ABCDEFGH.wav'];
    const problems = demoLoopProblems(folderWith(renamed));
    expect(problems).toHaveLength(2);
    expect(problems[0]).toContain(`${loopNames[0]} is missing`);
    expect(problems[1]).toContain('Smoke_Room_Shuffle-100-ABCDEFGH.wav');
  });

  it('reports a folder that does not exist', () => {
    expect(demoLoopProblems('/nonexistent/kolm-loops')[0]).toContain('does not exist');
  });
});
