// The page holds English and its own language's catalog only; other languages load when first needed. These
// tests start from that state (no module here imports every catalog) and hold back a catalog's arrival.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { loadedCatalog } from '../../../src/i18n/catalogStore';
import { useLocale } from '../../../src/i18n/I18nProvider';
import { LANGUAGE_PREFERENCE_KEY } from '../../../src/i18n/locales';
import { completeMessageTexts, resolveMessage, translateMessage } from '../../../src/i18n/messages';
import { viewHarness } from '../support/view';

// The German and French catalogs arrive when a test lets them (German fails once, when told to).
const gates = vi.hoisted(() => {
  const gate = () => {
    let open: () => void = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    return { opened, open: () => open(), failNext: false };
  };
  return { de: gate(), fr: gate() };
});
async function arrival(gate: typeof gates.de, original: () => Promise<unknown>) {
  await gate.opened;
  if (gate.failNext) {
    gate.failNext = false;
    throw new Error('Importing a module script failed.');
  }
  return original();
}
vi.mock('../../../src/i18n/catalogs/de.json', (original) => arrival(gates.de, original));
vi.mock('../../../src/i18n/catalogs/fr.json', (original) => arrival(gates.fr, original));

const GERMAN_CURSOR = 'QuillNote weiß nicht mehr, wo Ihr Cursor war. Ihr Text ist in QuillNote gespeichert.';
const ENGLISH_CURSOR = 'QuillNote lost track of where your cursor was. Your text is saved in QuillNote.';
const FRENCH_CURSOR = 'QuillNote a perdu la position de votre curseur. Votre texte est enregistré dans QuillNote.';
const BUSY = 'QuillNote is still finishing the previous insertion. Your text is saved in QuillNote.';

const view = viewHarness();
afterEach(() => localStorage.clear());

function Probe({ message }: { message?: string }) {
  const { t, locale } = useLocale();
  return <p data-testid="probe">{`${locale}|${t.tray.open}|${resolveMessage(message, t)}`}</p>;
}

const probe = () => view.container().querySelector('[data-testid="probe"]')?.textContent ?? null;
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
/** A catalog's chunk takes a few turns of the event loop to arrive. */
const shows = (text: string) =>
  vi.waitFor(async () => {
    await settle();
    expect(probe()).toBe(text);
  }, { timeout: 15000, interval: 20 });

function otherWindowStores(locale: string) {
  localStorage.setItem(LANGUAGE_PREFERENCE_KEY, locale);
  act(() => window.dispatchEvent(new StorageEvent('storage', { key: LANGUAGE_PREFERENCE_KEY, newValue: locale })));
}

// One sequence: the catalog store lives for the test file, as it does for a page.
describe('a page that starts in English', () => {
  it('maps a native sentence by rule without loading any other language', async () => {
    view.mount(<Probe message={BUSY} />);
    await settle();
    expect(probe()).toBe('en|Open QuillNote|QuillNote is still inserting your previous text. This text is saved in QuillNote.');
    expect([loadedCatalog('de'), loadedCatalog('fr')]).toEqual([undefined, undefined]);
  });

  it('keeps its texts while a chosen language loads, and keeps them when that load fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    view.mount(<Probe />);
    otherWindowStores('de');
    // Neither keys nor a blank window while German is on its way.
    expect(probe()).toBe('en|Open QuillNote|');
    gates.de.failNext = true;
    gates.de.open();
    await vi.waitFor(() => expect(warn).toHaveBeenCalled(), { timeout: 15000, interval: 20 });
    await settle();
    expect(probe()).toBe('en|Open QuillNote|');
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[QuillNote\] could not load the de texts: /));
  });

  it('a window started in a language shows nothing until its texts are in, then that language', async () => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, 'de');
    view.mount(<Probe />);
    // The failed load above is tried again by this window.
    expect(probe()).toBeNull();
    await shows('de|QuillNote öffnen|');
    expect(loadedCatalog('fr')).toBeUndefined();
  });

  it('shows a French text stored earlier as received until every catalog is in, then in English', async () => {
    view.mount(<Probe message={FRENCH_CURSOR} />);
    expect(probe()).toBe(`en|Open QuillNote|${FRENCH_CURSOR}`);
    // A German one is decided by the catalogs already here.
    expect(translateMessage(GERMAN_CURSOR, loadedCatalog('en')!)).toBe(ENGLISH_CURSOR);
    gates.fr.open();
    await act(() => completeMessageTexts());
    await shows(`en|Open QuillNote|${ENGLISH_CURSOR}`);
  });
});
