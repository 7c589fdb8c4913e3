// The native key table and filter designs that tools/paramtable writes at build
// time. CTest passes its path; a run from web/ finds it in the default build tree.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const defaultPath = fileURLToPath(new URL('../../build/tools/paramtable/host-parameters.json', import.meta.url));

export function readNativeTables() {
  const path = process.env.KOLM_HOST_PARAMETERS ?? defaultPath;
  if (!existsSync(path))
    throw new Error(`No native key table at ${path}: build the project first (it writes it)`);
  return JSON.parse(readFileSync(path, 'utf8'));
}
