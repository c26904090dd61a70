import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The test build's page starts from its own entry, which installs the browser
// tests' hook and then loads the shipped entry unchanged.
const testEntry: Plugin = {
  name: 'kelvo-test-entry',
  transformIndexHtml: {
    order: 'pre',
    handler: (html) => html.replace('./src/main.tsx', './src/test/e2e_entry.ts'),
  },
};

// `vite build --mode e2e` is the test build the browser tests and benchmarks
// load: the same page plus the test hook, written beside the shipped one so
// the shell never embeds it.
export default defineConfig(({ mode }) => ({
  // The shell serves the build from its own scheme and the devhost from a plain
  // folder, so every asset reference stays relative.
  base: './',
  plugins: mode === 'e2e' ? [react(), testEntry] : [react()],
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    // The polyfill would be a script the content-security policy has no hash for.
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // A render-heavy test that takes 0.4 s alone took over 5 s beside a full
    // build on a busy machine; each wait inside a test has its own bound, so
    // this only has to outlast the slowest honest run.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
}));
