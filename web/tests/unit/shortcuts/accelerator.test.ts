import { afterEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { resolveMessage } from '../../../src/i18n/messages';
import { acceleratorFromKeyEvent, shortcutLabels, type KeyPress } from '../../../src/shortcuts/accelerator';

const en = CATALOGS.en;

function press(key: string, modifiers = '', code = ''): KeyPress {
  return {
    key,
    code,
    ctrlKey: modifiers.includes('c'),
    altKey: modifiers.includes('a'),
    shiftKey: modifiers.includes('s'),
    metaKey: modifiers.includes('m'),
  };
}

function outcome(key: KeyPress, mac: boolean): string {
  const result = acceleratorFromKeyEvent(key, mac);
  if (result.kind === 'accelerator') return `${result.accelerator} [${result.labels.join(' ')}]`;
  if (result.kind === 'incomplete') return 'incomplete';
  return `refused: ${resolveMessage(result.message, en)}`;
}

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('');
}

describe('a key press becomes an accelerator', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    // [key press, Mac answer, Linux answer]
    [press(' ', 'cs', 'Space'), 'Control+Shift+Space [Ctrl Shift Space]', 'CommandOrControl+Shift+Space [Ctrl Shift Space]'],
    [press(' ', 'sm', 'Space'), 'Shift+Super+Space [Shift Cmd Space]', 'refused: Super-key shortcuts are reserved for the desktop. Use Ctrl, Alt or Shift.'],
    [press('é', 'a', 'KeyE'), 'Alt+E [Option E]', 'Alt+É [Alt É]'],
    [press('v', 'ca', 'KeyV'), 'Control+Alt+V [Ctrl Option V]', 'CommandOrControl+Alt+V [Ctrl Alt V]'],
    [press('ArrowUp', 'a'), 'Alt+Up [Option Up]', 'Alt+Up [Alt Up]'],
    [press('F5', 'c'), 'Control+F5 [Ctrl F5]', 'CommandOrControl+F5 [Ctrl F5]'],
    [press('F12', 'c'), 'Control+F12 [Ctrl F12]', 'refused: F12 is reserved by the desktop. Choose another key.'],
    [press('Tab', 'c'), 'refused: Tab is reserved by macOS. Choose another key.', 'refused: Tab is reserved by the desktop. Choose another key.'],
    [press('Escape'), 'refused: Escape is reserved by macOS. Choose another key.', 'refused: Escape is reserved by the desktop. Choose another key.'],
    [press('Shift', 's'), 'incomplete', 'incomplete'],
    [press('Control', 'c'), 'incomplete', 'incomplete'],
    [press('Fn'), 'Fn [Fn]', 'refused: The Fn shortcut is available on Mac only.'],
    [press('h', '', 'KeyH'), 'refused: Add Cmd, Ctrl, Option or Shift so normal typing is never intercepted.', 'refused: Add Ctrl, Alt or Shift so normal typing is never intercepted.'],
    [press('q', 'm', 'KeyQ'), 'refused: This shortcut is used by macOS. Choose another combination or Fn.', 'refused: Super-key shortcuts are reserved for the desktop. Use Ctrl, Alt or Shift.'],
    [press('w', 'sm', 'KeyW'), 'refused: This shortcut is used by macOS. Choose another combination or Fn.', 'refused: Super-key shortcuts are reserved for the desktop. Use Ctrl, Alt or Shift.'],
    [press('ArrowLeft', 'c'), 'refused: This shortcut is used by macOS. Choose another combination or Fn.', 'CommandOrControl+Left [Ctrl Left]'],
    [press('ArrowLeft', 'cs'), 'Control+Shift+Left [Ctrl Shift Left]', 'CommandOrControl+Shift+Left [Ctrl Shift Left]'],
  ])('%j', (key, mac, linux) => {
    onPlatform('Linux x86_64');
    expect(outcome(key, true)).toBe(mac);
    expect(outcome(key, false)).toBe(linux);
  });

  it('names Windows on the Windows branch', () => {
    onPlatform('Win32');
    expect(outcome(press('Tab', 'c'), false)).toBe('refused: Tab is reserved by Windows. Choose another key.');
    expect(outcome(press(' ', 'm'), false)).toBe(
      'refused: Windows-key shortcuts are reserved for the system. Use Ctrl, Alt or Shift.',
    );
    expect(shortcutLabels('Super+Shift+K', false)).toEqual(['Win', 'Shift', 'K']);
  });

  it.each([
    ['CommandOrControl+Shift+Space', ['Cmd', 'Shift', 'Space'], ['Ctrl', 'Shift', 'Space']],
    ['Control+Shift+H', ['Ctrl', 'Shift', 'H'], ['Ctrl', 'Shift', 'H']],
    ['CommandOrControl+Alt+V', ['Cmd', 'Option', 'V'], ['Ctrl', 'Alt', 'V']],
    ['Shift+Super+Space', ['Shift', 'Cmd', 'Space'], ['Shift', 'Super', 'Space']],
    ['Fn', ['Fn'], ['Fn']],
  ])('labels of %s', (accelerator, mac, linux) => {
    onPlatform('Linux x86_64');
    expect(shortcutLabels(accelerator, true)).toEqual(mac);
    expect(shortcutLabels(accelerator, false)).toEqual(linux);
  });
});
