import { defineConfig } from 'vitest/config';

// Browser tests: the built pages in headless Chromium (playwright-core, the system's Chromium).
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
