import { defineConfig } from 'vitest/config';

// The server's Content-Security-Policy allows only same-origin scripts and styles, so the build
// must never inline anything: no module-preload polyfill (an inline script) and no data: assets.
export default defineConfig({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
