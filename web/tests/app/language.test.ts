import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { AppDriver } from './appDriver';

const artifacts = resolve(import.meta.dirname, '../../../tests/artifacts/web');
const PREFERENCE = 'quillnote.desktop.uiLanguage';

let app: AppDriver;
let compositor: ChildProcess;

const langIs = (locale: string) => `return document.documentElement.lang === ${JSON.stringify(locale)}`;

/** The colour of one pixel of a PNG, as ImageMagick names it ("srgba(0,0,0,0)"). */
function pixel(png: string, x: number, y: number): string {
  return execFileSync('convert', [png, '-format', `%[pixel:p{${x},${y}}]`, 'info:'], { encoding: 'utf8' });
}

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  // Transparent windows need a compositor; without one their clear pixels come out black.
  compositor = spawn('xcompmgr', ['-n'], { stdio: 'ignore' });
  app = new AppDriver();
  await app.start();
});

afterAll(async () => {
  await app?.stop();
  compositor?.kill();
});

describe('interface language in the real application', () => {
  it('a choice in the main window changes the overlay at once, without reloading it', async () => {
    await app.eval('overlay', 'window.__sameDocument = true;');
    expect(await app.eval('main', 'return document.documentElement.lang')).toBe('en');

    await app.chooseLanguage('de');
    await app.waitFor('overlay', langIs('de'));
    expect(await app.eval('overlay', `return [window.__sameDocument, localStorage.getItem('${PREFERENCE}')]`)).toEqual([
      true,
      'de',
    ]);
    // Each window loads the language on its own; the main window may finish after the overlay.
    await app.waitFor('main', langIs('de'));
  });

  it('a preference stored by the overlay reaches the main window, and "system" removes it again', async () => {
    await app.eval('overlay', `localStorage.setItem('${PREFERENCE}', 'pt-BR');`);
    await app.waitFor('main', langIs('pt-BR'));
    expect(await app.eval('main', `return document.querySelector('.language-select select').value`)).toBe('pt-BR');

    await app.chooseLanguage('system');
    await app.waitFor('overlay', langIs('en'));
    expect(await app.eval('overlay', `return localStorage.getItem('${PREFERENCE}')`)).toBeNull();
  });
});

describe('both roots on the desktop', () => {
  it('the overlay page draws nothing around its pill', async () => {
    const overlay = join(artifacts, 'app-overlay.png');
    writeFileSync(overlay, await app.snapshot('overlay'));
    writeFileSync(join(artifacts, 'app-main.png'), await app.snapshot('main'));
    // The window fits its pill: its corner stays clear, its middle is the pill.
    const [width, height] = execFileSync('convert', [overlay, '-format', '%w %h', 'info:'], { encoding: 'utf8' })
      .split(' ')
      .map(Number);
    expect(pixel(overlay, 0, 0)).toBe('srgba(0,0,0,0)');
    expect(pixel(overlay, Math.floor(width! / 2), Math.floor(height! / 2))).not.toBe('srgba(0,0,0,0)');
    // The composited screen, for a person to look at; no check reads it. The compositor repaints the
    // screen on its own schedule after the pages' frames, so give it a moment past their next frames.
    await app.eval('main', 'await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
    await new Promise((done) => setTimeout(done, 1500));
    execFileSync('import', ['-window', 'root', join(artifacts, 'app-desktop.png')]);
  });
});
