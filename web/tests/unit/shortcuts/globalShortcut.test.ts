import { afterEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { translateMessage } from '../../../src/i18n/messages';

import {
  GLOBAL_SHORTCUT_EVENT,
  registerShortcut,
  unregisterAllShortcuts,
  unregisterShortcut,
  type ShortcutEvent,
} from '../../../src/shortcuts/globalShortcut';
import { installFakeShell } from '../shell/fakeShell';

describe('the global-shortcut add-on from the pages', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    delete (window as { __QUILLNOTE__?: unknown }).__QUILLNOTE__;
  });

  it('routes each registration its own events and stops listening when it goes', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const shell = installFakeShell();
    const first: ShortcutEvent[] = [];
    const second: ShortcutEvent[] = [];
    await registerShortcut('CommandOrControl+Shift+Space', (event) => first.push(event));
    await registerShortcut('Alt+F5', (event) => second.push(event));
    const [, firstArgs] = shell.calls[0]!;
    const [, secondArgs] = shell.calls[1]!;
    expect(shell.calls.map(([command]) => command)).toEqual([
      'plugin:global-shortcut|register',
      'plugin:global-shortcut|register',
    ]);
    expect(firstArgs).toMatchObject({ shortcuts: ['CommandOrControl+Shift+Space'] });
    expect(firstArgs!.handler).not.toBe(secondArgs!.handler);

    shell.deliver(GLOBAL_SHORTCUT_EVENT, { handler: secondArgs!.handler, shortcut: 'Alt+F5', id: 2, state: 'Pressed' });
    expect(second).toEqual([{ shortcut: 'Alt+F5', id: 2, state: 'Pressed' }]);
    expect(first).toEqual([]);

    await unregisterShortcut('Alt+F5');
    expect(shell.calls.at(-1)).toEqual(['plugin:global-shortcut|unregister', { shortcuts: ['Alt+F5'] }]);
    expect(shell.listening(GLOBAL_SHORTCUT_EVENT)).toBe(1);
    await unregisterAllShortcuts();
    expect(shell.calls.at(-1)).toEqual(['plugin:global-shortcut|unregister_all', {}]);
    expect(shell.listening(GLOBAL_SHORTCUT_EVENT)).toBe(0);
  });

  it('stops listening when the add-on refuses', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const shell = installFakeShell({
      'plugin:global-shortcut|register': () => Promise.reject('The shortcut Alt+F7 is taken by another application.'),
    });
    await expect(registerShortcut('Alt+F7', () => undefined)).rejects.toBe(
      'The shortcut Alt+F7 is taken by another application.',
    );
    expect(shell.listening(GLOBAL_SHORTCUT_EVENT)).toBe(0);
  });

  it('offers Fn on a Mac only, through the native monitor', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const shell = installFakeShell();
    await expect(registerShortcut('Fn', () => undefined)).rejects.toThrow('The Fn shortcut is available on Mac only.');
    expect(shell.calls).toEqual([]);

    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    const mac = installFakeShell({ mac_accessibility_status: () => true });
    const events: ShortcutEvent[] = [];
    await registerShortcut('Fn', (event) => events.push(event));
    expect(mac.calls.map(([command]) => command)).toEqual([
      'mac_accessibility_status',
      'unregister_fn_shortcut',
      'register_fn_shortcut',
    ]);
    mac.deliver('quillnote://fn-shortcut', { state: 'Pressed' });
    expect(events).toEqual([{ shortcut: 'Fn', id: 0, state: 'Pressed' }]);
  });
});

describe("the add-on's refusals in the user's language", () => {
  it.each([
    ['The shortcut Alt+F7 is taken by another application.', 'de', 'Das Tastenkürzel Alt+F7 wird bereits von einer anderen Anwendung verwendet.'],
    ['The key of the shortcut Control+F13 is not on this keyboard.', 'fr', 'La touche du raccourci Control+F13 n’existe pas sur ce clavier.'],
    ['The shortcut Alt+F5 is already registered.', 'pl', 'Skrót Alt+F5 jest już zarejestrowany.'],
  ] as const)('%s', (sentence, locale, text) => {
    expect(translateMessage(sentence, CATALOGS[locale])).toBe(text);
  });
});
