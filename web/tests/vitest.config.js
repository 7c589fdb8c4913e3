import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The built page in Debian's Chromium. One browser serves every file of tests, one
// file at a time.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['tests/**/*.test.js'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
