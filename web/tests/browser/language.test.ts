import { join } from 'node:path';

import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { artifactsDir, fakeShell, startPages, type Pages } from './harness';

import { storedSessionScript } from '../storedSession';

let pages: Pages;
let context: BrowserContext;
let main: Page;
let overlay: Page;

const trayCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __calls: [string, unknown][] }).__calls.filter(([c]) => c === 'set_tray_labels'));
const lang = (page: Page) => page.evaluate(() => document.documentElement.lang);

async function openWindow(label: string, size: { width: number; height: number }): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize(size);
  await page.addInitScript(fakeShell(label));
  // The main window's views under test are the signed-in ones (the pages' default backend: "quillnote").
  if (label === 'main') await page.addInitScript(storedSessionScript('quillnote'));
  await page.goto(pages.origin);
  await page.locator(`[data-root="${label}"]`).waitFor();
  return page;
}

beforeAll(async () => {
  pages = await startPages();
  // The system prefers Austrian German; both windows share one origin and so one page storage.
  context = await pages.browser.newContext({ locale: 'de-AT' });
  main = await openWindow('main', { width: 1180, height: 780 });
  overlay = await openWindow('overlay', { width: 188, height: 46 });
});

afterAll(async () => {
  await context?.close();
  await pages?.close();
});

describe('interface language across both windows', () => {
  it('starts in the system language and labels the tray once, from the main window only', async () => {
    expect(await lang(main)).toBe('de');
    expect(await lang(overlay)).toBe('de');
    expect(await trayCalls(main)).toEqual([
      ['set_tray_labels', { labels: { open: 'QuillNote öffnen', showOverlay: 'Mikrofonsymbol anzeigen', quit: 'QuillNote beenden', tooltip: 'QuillNote – bereit zum Diktieren' } }],
    ]);
    expect(await trayCalls(overlay)).toEqual([]);
    await expect(main.getByRole('combobox', { name: 'App-Sprache' }).locator('option').first().textContent()).resolves.toBe(
      'Systemsprache (Deutsch)',
    );
  });

  it('a choice in the main window reaches the overlay without reloading, and the tray follows', async () => {
    await main.locator('.language-select select').selectOption('fr');
    await overlay.waitForFunction(() => document.documentElement.lang === 'fr');
    // Each window loads the language on its own; the main window may finish after the overlay.
    await main.waitForFunction(() => document.documentElement.lang === 'fr');
    expect((await trayCalls(main)).at(-1)).toEqual([
      'set_tray_labels',
      { labels: { open: 'Ouvrir QuillNote', showOverlay: 'Afficher l’icône du micro', quit: 'Quitter QuillNote', tooltip: 'QuillNote – prêt à dicter' } },
    ]);
    expect(await trayCalls(main)).toHaveLength(2);
    expect(await trayCalls(overlay)).toEqual([]);

    await main.locator('.language-select select').selectOption('system');
    await overlay.waitForFunction(() => document.documentElement.lang === 'de');
    expect(await main.evaluate(() => localStorage.getItem('quillnote.desktop.uiLanguage'))).toBeNull();
    expect(await trayCalls(main)).toHaveLength(3);
  });
});

describe('look of both roots', () => {
  it('overlay: nothing around the pill, no background and no scroll bars', async () => {
    const styles = await overlay.evaluate(() =>
      [document.documentElement, document.body, document.getElementById('root')!].map((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.overflow];
      }),
    );
    expect(styles).toEqual(Array(3).fill(['rgba(0, 0, 0, 0)', 'hidden']));
    const pill = await overlay.locator('.desktop-overlay').boundingBox();
    expect(pill).toMatchObject({ width: 38, height: 38 });
    await overlay.screenshot({ path: join(artifactsDir, 'browser-overlay.png'), omitBackground: true });
  });

  it('main: the sidebar becomes an icon-only top bar at 760 px', async () => {
    await main.screenshot({ path: join(artifactsDir, 'browser-main.png') });
    expect(await main.locator('.nav-label').first().isVisible()).toBe(true);
    await main.setViewportSize({ width: 760, height: 620 });
    expect(await main.locator('.nav-label').first().isVisible()).toBe(false);
    expect(await main.locator('.privacy-note').isVisible()).toBe(false);
    await main.screenshot({ path: join(artifactsDir, 'browser-main-760.png') });
  });
});

describe('style rules the views rely on', () => {
  it('the idle pill follows the size and opacity preferences; the quiet dot ignores the size', async () => {
    const sizes = await overlay.evaluate(() => {
      const pill = document.querySelector<HTMLElement>('.desktop-overlay')!;
      const measure = () => {
        const box = pill.getBoundingClientRect();
        return [box.width, box.height, getComputedStyle(pill).opacity];
      };
      pill.style.setProperty('--idle-size', '28px');
      const small = measure();
      pill.style.setProperty('--idle-size', '44px');
      pill.style.setProperty('--idle-opacity', '0.6');
      const large = measure();
      pill.classList.add('quiet-dot');
      const dot = measure();
      pill.classList.remove('quiet-dot');
      pill.style.removeProperty('--idle-size');
      pill.style.removeProperty('--idle-opacity');
      return { small, large, dot };
    });
    // The 188×46 window holds idle sizes up to its height; larger ones are for larger overlay windows.
    expect(sizes).toEqual({ small: [28, 28, '1'], large: [44, 44, '0.6'], dot: [28, 28, '0.6'] });
  });

  it('with reduced motion, no step animation, wave, pulse or breathing runs', async () => {
    await main.emulateMedia({ reducedMotion: 'reduce' });
    const animations = await main.evaluate(() => {
      const host = document.createElement('div');
      host.innerHTML = `
        <div class="onboarding-step"></div>
        <div class="overlay-wave"><span></span></div>
        <button class="capture-orb listening"></button>
        <div class="practice-stage listening"><span class="practice-icon"></span></div>
        <span class="status-pill recording"><span class="status-dot"></span></span>
        <div class="real-app-status"><span class="waiting-dot"></span></div>`;
      document.body.append(host);
      const selectors = ['.onboarding-step', '.overlay-wave span', '.capture-orb', '.practice-icon', '.status-dot', '.waiting-dot'];
      const names = selectors.map((selector) => {
        const style = getComputedStyle(host.querySelector(selector)!);
        return style.animationName === 'none' || parseFloat(style.animationDuration) < 0.001 ? 'still' : style.animationName;
      });
      host.remove();
      return names;
    });
    await main.emulateMedia({ reducedMotion: 'no-preference' });
    expect(animations).toEqual(Array(6).fill('still'));
  });
});
