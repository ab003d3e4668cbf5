import { join } from 'node:path';

import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { artifactsDir, fakeShell, startPages, type Pages } from './harness';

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
    await expect(main.getByRole('combobox', { name: 'App language' }).locator('option').first().textContent()).resolves.toBe(
      'Systemsprache (Deutsch)',
    );
  });

  it('a choice in the main window reaches the overlay without reloading, and the tray follows', async () => {
    await main.getByRole('combobox', { name: 'App language' }).selectOption('fr');
    await overlay.waitForFunction(() => document.documentElement.lang === 'fr');
    expect(await lang(main)).toBe('fr');
    expect((await trayCalls(main)).at(-1)).toEqual([
      'set_tray_labels',
      { labels: { open: 'Ouvrir QuillNote', showOverlay: 'Afficher l’icône du micro', quit: 'Quitter QuillNote', tooltip: 'QuillNote – prêt à dicter' } },
    ]);
    expect(await trayCalls(main)).toHaveLength(2);
    expect(await trayCalls(overlay)).toEqual([]);

    await main.getByRole('combobox', { name: 'App language' }).selectOption('system');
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
