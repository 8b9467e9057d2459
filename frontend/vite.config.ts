import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { emojiFiles } from './tools/emoji_files.mjs';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The text fonts keep fixed names under /fonts/ (the style sheet in
// src/styles/fonts.css points at them), copied from the @fontsource packages.
const textFonts: Record<string, string> = {
  'fonts/inter-latin.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
  'fonts/inter-latin-ext.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2',
  'fonts/newsreader-latin.woff2': 'node_modules/@fontsource-variable/newsreader/files/newsreader-latin-wght-normal.woff2',
  'fonts/newsreader-latin-ext.woff2': 'node_modules/@fontsource-variable/newsreader/files/newsreader-latin-ext-wght-normal.woff2',
  'fonts/newsreader-vietnamese.woff2': 'node_modules/@fontsource-variable/newsreader/files/newsreader-vietnamese-wght-normal.woff2',
  'fonts/Newsreader-OFL.txt': 'node_modules/@fontsource-variable/newsreader/LICENSE',
};

// The emoji list and its names in each language, generated from emojibase-data.
function emojiTable(): Plugin {
  return {
    name: 'plumwick-emoji-table',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of Object.entries(emojiFiles(here('node_modules/emojibase-data'))))
        this.emitFile({ type: 'asset', fileName, source });
    },
  };
}

function fixedFonts(): Plugin {
  return {
    name: 'plumwick-fixed-fonts',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of Object.entries(textFonts))
        this.emitFile({ type: 'asset', fileName, source: readFileSync(here(source)) });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), fixedFonts(), emojiTable()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        manualChunks(id) {
          const m = /\/src\/i18n\/([A-Za-z-]+)\.ts$/.exec(id);
          if (m) return m[1];
          if (id.includes('/node_modules/svelte/') || id.includes('/src/lib/app.svelte.ts') ||
              id.includes('/src/lib/bridge.ts'))
            return 'app';
          return undefined;
        },
      },
    },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    globals: true,
    // The desktop window's start-up script, before every test file.
    setupFiles: ['src/test-start.ts'],
    // The stylesheet of code colours is read by its test.
    css: { include: [/code\.css/] },
  },
});
