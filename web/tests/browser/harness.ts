// Builds the pages once, serves them on a loopback port and drives them in headless Chromium.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, normalize, resolve } from 'node:path';

import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';

const webRoot = resolve(import.meta.dirname, '../..');

/** Screenshots kept as test artefacts, beside the other tests' artefacts. */
export const artifactsDir = resolve(webRoot, '../tests/artifacts/web');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export interface Pages {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
}

/**
 * automation: build the pages as a test build does, offering `window.__quillnoteModules` under a page
 * interface; launchArgs: extra Chromium switches (fake media devices).
 */
export async function startPages({ automation = false, launchArgs = [] as string[] } = {}): Promise<Pages> {
  const outDir = mkdtempSync(join(tmpdir(), 'quillnote-pages-'));
  const previousSettings = process.env.QUILLNOTE_WEB_SETTINGS;
  if (automation) {
    const settingsFile = join(outDir, '..', `${basename(outDir)}-settings.json`);
    writeFileSync(settingsFile, JSON.stringify({ automation: true }));
    process.env.QUILLNOTE_WEB_SETTINGS = settingsFile;
  }
  try {
    await build({ configFile: join(webRoot, 'vite.config.ts'), root: webRoot, logLevel: 'error', build: { outDir } });
  } finally {
    if (previousSettings === undefined) delete process.env.QUILLNOTE_WEB_SETTINGS;
    else process.env.QUILLNOTE_WEB_SETTINGS = previousSettings;
  }

  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://localhost').pathname;
    const file = normalize(join(outDir, path === '/' ? 'index.html' : path));
    try {
      if (!file.startsWith(outDir)) throw new Error('outside');
      const body = readFileSync(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', ...launchArgs],
  });
  mkdirSync(artifactsDir, { recursive: true });
  return {
    origin: `http://127.0.0.1:${address.port}`,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/**
 * A stand-in for the window shell's page interface in a browser page: the window label it reports, and
 * every command recorded in `window.__calls`.
 */
export function fakeShell(label: string): string {
  return `(() => {
    window.__calls = [];
    const win = (name) => ({ label: name, show: async () => {}, hide: async () => {}, emit: async () => {} });
    window.__QUILLNOTE__ = {
      invoke: async (command, args) => { window.__calls.push([command, args]); return null; },
      listen: async () => () => {},
      watchPointerScreen: async () => () => {},
      emit: async () => {},
      emitTo: async () => {},
      currentWindow: () => win(${JSON.stringify(label)}),
      window: (name) => win(name),
      convertFileSrc: (path) => path,
      ready: () => {},
    };
  })();`;
}
