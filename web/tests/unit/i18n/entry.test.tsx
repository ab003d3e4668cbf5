import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { LANGUAGE_PREFERENCE_KEY } from '../../../src/i18n/locales';
import type { PageInterface } from '../../../src/shell/pageInterface';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ENGLISH = { open: 'Open QuillNote', showOverlay: 'Show microphone icon', quit: 'Quit QuillNote', tooltip: 'QuillNote – ready to dictate' };
const GERMAN = { open: 'QuillNote öffnen', showOverlay: 'Mikrofonsymbol anzeigen', quit: 'QuillNote beenden', tooltip: 'QuillNote – bereit zum Diktieren' };

// Window operations and listeners answer nothing in particular: these tests look at texts only.
function windowStub(label: string) {
  return new Proxy({ label } as Record<string, unknown>, {
    get: (target, key) => (key in target ? target[key as string] : async () => (key === 'onMoved' || key === 'onScaleChanged' ? () => {} : null)),
  });
}

function installShell(label: string, invoke: PageInterface['invoke']) {
  window.__QUILLNOTE__ = {
    invoke,
    listen: vi.fn(async () => () => {}),
    emitTo: vi.fn(async () => {}),
    cursorPosition: vi.fn(async () => ({ x: 0, y: 0 })),
    monitorFromPoint: vi.fn(async () => null),
    watchPointerScreen: vi.fn(async () => () => {}),
    window: windowStub,
    currentWindow: () => windowStub(label),
    ready: vi.fn(),
  } as unknown as PageInterface;
}

async function startPage() {
  await act(async () => {
    await import('../../../src/main');
    // The root view is loaded on demand: let that load settle inside act.
    await Promise.all([import('../../../src/main/App'), import('../../../src/overlay/DictationOverlay')]);
  });
  // On a busy machine the lazy root may need more than one turn of the event loop to commit.
  await vi.waitFor(
    async () => {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 10));
      });
      expect(document.querySelector('[data-root]')).not.toBeNull();
    },
    { timeout: 15000, interval: 20 },
  );
}

/** The page loads a language's catalog when it first needs it: waits until the window shows `shown`. */
async function otherWindowChooses(locale: string, shown = locale) {
  localStorage.setItem(LANGUAGE_PREFERENCE_KEY, locale);
  act(() => window.dispatchEvent(new StorageEvent('storage', { key: LANGUAGE_PREFERENCE_KEY, newValue: locale })));
  await vi.waitFor(async () => {
    await act(async () => {});
    expect(document.documentElement.lang).toBe(shown);
  }, { timeout: 15000, interval: 20 });
}

const trayCalls = (invoke: ReturnType<typeof vi.fn>) => invoke.mock.calls.filter(([command]) => command === 'set_tray_labels');

// Each test loads the page anew in the same window: the window listeners of the pages before it go, as
// they would with their document, so an earlier page cannot relabel the tray in a later test.
const windowListeners: [string, EventListenerOrEventListenerObject][] = [];
const addWindowListener = window.addEventListener.bind(window);

beforeEach(() => {
  vi.spyOn(window, 'addEventListener').mockImplementation((type: string, listener, options?) => {
    if (listener) windowListeners.push([type, listener]);
    addWindowListener(type, listener, options);
  });
  vi.resetModules();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.className = '';
});

afterEach(() => {
  for (const [type, listener] of windowListeners.splice(0)) window.removeEventListener(type, listener);
  delete window.__QUILLNOTE__;
  localStorage.clear();
  vi.restoreAllMocks();
});

// Each test loads the whole page anew; on a loaded machine that alone can take most of half a minute.
describe('page entry and the tray labels', { timeout: 60000 }, () => {
  it('main window: sends the labels once at start and again for each new language, ignoring failures', async () => {
    const invoke = vi.fn().mockRejectedValue(new Error('tray unavailable'));
    installShell('main', invoke);
    await startPage();
    expect(trayCalls(invoke)).toEqual([['set_tray_labels', { labels: ENGLISH }]]);

    await otherWindowChooses('de');
    expect(trayCalls(invoke)).toEqual([
      ['set_tray_labels', { labels: ENGLISH }],
      ['set_tray_labels', { labels: GERMAN }],
    ]);
    // Back to following the system, whose languages then change.
    await otherWindowChooses('system', 'en');
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-DE']);
    act(() => window.dispatchEvent(new Event('languagechange')));
    expect(trayCalls(invoke).slice(2)).toEqual([
      ['set_tray_labels', { labels: ENGLISH }],
      ['set_tray_labels', { labels: GERMAN }],
    ]);
    expect(document.documentElement.classList.contains('overlay-root')).toBe(false);
  });

  it('overlay window: follows the language but never relabels the tray', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    installShell('overlay', invoke);
    await startPage();
    await otherWindowChooses('de');
    expect(document.documentElement.classList.contains('overlay-root')).toBe(true);
    expect(document.body.classList.contains('overlay-body')).toBe(true);
    expect(trayCalls(invoke)).toEqual([]);
  });

  it('browser preview: renders the main window and calls nothing', async () => {
    await startPage();
    await otherWindowChooses('de');
    expect(document.querySelector('[data-root="main"]')).not.toBeNull();
    expect(document.documentElement.classList.contains('overlay-root')).toBe(false);
  });
});
