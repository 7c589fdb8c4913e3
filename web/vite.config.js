import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { assetFileName, chunkFileName, entryFileName } from './tools/outputNames.js';
import { pageFiles, pageFilesForDevServer } from './tools/pageFiles.js';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const loopDir = process.env.KOLM_DEMO_LOOP_DIR ?? here('../assets/demo-loops');

// The page is embedded into the plug-in and served by file name, so every output
// keeps one fixed name and nothing is inlined, split or preloaded behind its back.
export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [
    react(),
    pageFiles({ loopDir }),
    pageFilesForDevServer({ loopDir }),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        plugin: here('plugin.html'),
        bench: here('src/audio/bench.js'),
      },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: entryFileName,
        chunkFileNames: chunkFileName,
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    // Pure logic only; the page itself is tested in a browser (tests/).
    include: ['src/**/*.test.{js,jsx}', 'tools/**/*.test.js'],
  },
});
