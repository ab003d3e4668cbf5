import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { LOCALES, type Locale } from '../../src/i18n/catalog';
import { CATALOGS } from '../../src/i18n/allCatalogs';
import { AppDriver } from './appDriver';

const artifacts = resolve(import.meta.dirname, '../../../tests/artifacts/web');
const MINIMUM = { width: 760, height: 620 };

let app: AppDriver;

/**
 * Runs in a page: every element that shows text of its own, where that text is cut off or reaches past the
 * window: clipped by a box that hides overflow (its own or an ancestor's), or wider than the page.
 */
const CUT_TEXT = `
  const faults = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width) faults.push('the page scrolls sideways');
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
  for (const element of document.body.querySelectorAll('*')) {
    const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
    if (!own) continue;
    const rect = element.getBoundingClientRect();
    // Visually hidden labels are 1px boxes on purpose; nothing of them is on screen.
    if (rect.width <= 1 || rect.height <= 1 || getComputedStyle(element).visibility === 'hidden') continue;
    const name = element.tagName.toLowerCase() + (element.className ? '.' + String(element.className).split(' ')[0] : '');
    const text = element.textContent.trim().slice(0, 40);
    if (rect.left < -0.5 || rect.right > width + 0.5) faults.push(name + ' "' + text + '" reaches past the window');
    const style = getComputedStyle(element);
    if (clips(style) && (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)) {
      faults.push(name + ' "' + text + '" is cut off by its own box');
    }
    for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
      if (!clips(getComputedStyle(box))) continue;
      const outer = box.getBoundingClientRect();
      if (rect.left < outer.left - 1 || rect.right > outer.right + 1 || rect.top < outer.top - 1 || rect.bottom > outer.bottom + 1) {
        faults.push(name + ' "' + text + '" is cut off by ' + box.tagName.toLowerCase());
      }
      break;
    }
  }
  return faults;`;

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  app = new AppDriver();
  await app.start();
  await app.useStoredSession();
  // Asked for less than its minimum, the main window stops at the minimum.
  await app.eval('main', `await window.__QUILLNOTE__.invoke('plugin:window|set_size', { width: 600, height: 480 });`);
  await app.waitFor('main', `return innerWidth === ${MINIMUM.width} && innerHeight === ${MINIMUM.height}`);
});

afterAll(async () => {
  await app?.stop();
});

it('the check finds text that its box cuts off', async () => {
  const faults = await app.eval<string[]>('main', `
    const box = document.createElement('div');
    box.id = 'cut-probe';
    box.style.cssText = 'width: 40px; overflow: hidden; white-space: nowrap';
    box.textContent = 'Enregistrement de l’écran et de l’audio système';
    document.body.append(box);
    try { ${CUT_TEXT} } finally { box.remove(); }`);
  expect(faults).toEqual([expect.stringMatching(/^div "Enregistrement de .*" is cut off by its own box$/)]);
});

it('each window starts with its own language’s texts only; another language’s file loads when it is chosen', async () => {
  const loaded = `const m = await window.__quillnoteModules; return ${JSON.stringify(LOCALES)}.filter((locale) => m.loadedCatalog(locale));`;
  for (const window of ['main', 'overlay']) expect(await app.eval(window, loaded)).toEqual(['en']);
});

describe.each<Locale>(['fr', 'pl', 'de', 'fi'])('both windows in %s at the main window’s minimum size', (locale) => {
  it('show the language’s texts with nothing cut off, kept as screenshots', async () => {
    await app.chooseLanguage(locale);
    for (const window of ['main', 'overlay']) {
      await app.waitFor(window, `return document.documentElement.lang === ${JSON.stringify(locale)}`);
      // Let the new texts lay out before measuring and taking the picture.
      await app.eval(window, 'await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
    }
    const t = CATALOGS[locale];
    expect(await app.eval('main', 'return document.body.innerText')).toContain(t.shell.titleCapture);
    // The idle pill is a button that opens the quick actions, named in the window's language.
    expect(await app.eval('overlay', `return document.querySelector('[data-root="overlay"] button').getAttribute('aria-label')`)).toBe(
      t.overlay.openQuickActions,
    );

    writeFileSync(join(artifacts, `app-main-${locale}.png`), await app.snapshot('main'));
    writeFileSync(join(artifacts, `app-overlay-${locale}.png`), await app.snapshot('overlay'));
    expect(await app.eval('main', CUT_TEXT)).toEqual([]);
    expect(await app.eval('overlay', CUT_TEXT)).toEqual([]);
  });
});
