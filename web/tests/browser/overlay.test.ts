// The overlay page in Chromium under a scripted window shell: the pill in every state, the quick actions,
// the device list box at the keyboard, the notice card and the move bar. Pictures of every view are kept
// in tests/artifacts/web/overlay-*.png.
import { join } from 'node:path';

import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { PageInterface } from '../../src/shell/pageInterface';
import { artifactsDir, startPages, type Pages } from './harness';

/**
 * A page interface for the overlay window: events are delivered with `window.__deliver(event, payload)`
 * (the window's moves as "__moved", the pointer's screen as "__pointerScreen"); emits, commands and window
 * operations are recorded in `window.__log` as [kind, ...details].
 */
const overlayShell = `(() => {
  const listeners = new Map();
  window.__log = [];
  const record = (...entry) => { window.__log.push(entry); };
  window.__deliver = (event, payload) => (listeners.get(event) ?? []).forEach((handler) => handler({ event, payload }));
  const listen = async (event, handler) => {
    listeners.set(event, [...(listeners.get(event) ?? []), handler]);
    return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
  };
  const screen = { name: 'screen', position: { x: 0, y: 0 }, size: { width: 1280, height: 900 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 900 } }, scaleFactor: 1 };
  let size = { width: 44, height: 44 };
  let position = { x: 618, y: 842 };
  const win = (label) => ({
    label,
    show: async () => record('show', label),
    hide: async () => record('hide', label),
    setFocus: async () => {},
    unminimize: async () => {},
    setPosition: async (p) => { position = p; record('setPosition', p); },
    setSize: async (s) => { size = s; record('setSize', s); },
    setIgnoreCursorEvents: async (ignore) => record('ignoreCursor', ignore),
    startDragging: async () => record('startDragging'),
    isVisible: async () => true,
    isFocused: async () => false,
    isMinimized: async () => false,
    innerSize: async () => size,
    outerSize: async () => size,
    outerPosition: async () => position,
    scaleFactor: async () => 1,
    currentMonitor: async () => screen,
    onMoved: (handler) => listen('__moved', (e) => handler(e.payload)),
    onScaleChanged: (handler) => listen('__scale', (e) => handler(e.payload)),
    emit: async () => {},
  });
  window.__QUILLNOTE__ = {
    invoke: async (command, args) => { record('invoke', command, args); return command === 'overlay_set_visible' ? true : null; },
    listen,
    emit: async () => {},
    emitTo: async (label, event, payload) => record('emitTo', label, event, payload),
    currentWindow: () => win('overlay'),
    window: (label) => win(label),
    cursorPosition: async () => ({ x: 100, y: 100 }),
    monitorFromPoint: async () => screen,
    watchPointerScreen: async (handler) => {
      record('watchPointer', true);
      const unlisten = await listen('__pointerScreen', (e) => handler(e.payload));
      return () => { unlisten(); record('watchPointer', false); };
    },
    primaryMonitor: async () => screen,
    availableMonitors: async () => [screen],
    convertFileSrc: (path) => path,
    ready: () => {},
  };
})();`;

type Entry = [string, ...unknown[]];

let pages: Pages;
let context: BrowserContext;
let page: Page;

const log = () => page.evaluate(() => (window as unknown as { __log: Entry[] }).__log);
const clearLog = () => page.evaluate(() => void ((window as unknown as { __log: Entry[] }).__log.length = 0));
const deliver = (event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __deliver: (e: string, p: unknown) => void }).__deliver(e, p), [event, payload] as const);
const sentToMain = async (event: string) =>
  (await log()).filter(([kind, label, name]) => kind === 'emitTo' && label === 'main' && name === event).map((entry) => entry[3]);
const lastClickThrough = async () => (await log()).filter(([kind]) => kind === 'ignoreCursor').at(-1)?.[1];
const picture = (name: string) =>
  page.locator('.overlay-content').screenshot({ path: join(artifactsDir, `overlay-${name}.png`), omitBackground: true });

const AUDIO = {
  devices: {
    microphones: [
      { id: 'default', name: 'Default', isDefault: true, continuity: false },
      { id: 'usb', name: 'USB microphone', isDefault: false, continuity: false },
      { id: 'headset', name: 'Headset', isDefault: false, continuity: false },
    ],
    outputs: [{ id: 'mac-system', name: 'All computer audio', isDefault: true, continuity: false }],
  },
  dictationMicrophones: [
    { id: 'web-usb', name: 'USB microphone' },
    { id: 'communications', name: 'Communications' },
    { id: 'web-headset', name: 'Headset' },
  ],
  selection: { dictation: 'web-headset', microphone: '', output: 'mac-system' },
  busy: false,
};

beforeAll(async () => {
  pages = await startPages();
  context = await pages.browser.newContext({ locale: 'en-US' });
});

afterAll(async () => {
  await context?.close();
  await pages?.close();
});

beforeEach(async () => {
  await page?.close();
  page = await context.newPage();
  await page.setViewportSize({ width: 276, height: 362 });
  await page.addInitScript(overlayShell);
  await page.goto(pages.origin);
  await page.locator('[data-root="overlay"]').waitFor();
  // The page has its listeners once it told the main window that it listens (twice in these development
  // builds: React's strict mode mounts every effect twice).
  await expect.poll(() => sentToMain('companion-ready')).not.toHaveLength(0);
});

describe('the pill in every state', () => {
  const states = [
    { state: 'idle', message: 'QuillNote is ready', name: 'Open QuillNote quick actions', text: null, wave: false, minimise: false, clickThrough: false },
    { state: 'listening', message: '', name: 'Listening', text: 'Listening', wave: true, minimise: true, clickThrough: false },
    { state: 'meeting', message: 'Recording 0:42 · stop', name: 'Recording 0:42 · stop', text: 'Recording 0:42 · stop', wave: false, minimise: true, clickThrough: false },
    { state: 'processing', message: '', name: 'Transcribing', text: 'Transcribing', wave: false, minimise: false, clickThrough: true },
    { state: 'done', message: 'Inserted', name: 'Inserted', text: 'Inserted', wave: false, minimise: false, clickThrough: true },
    { state: 'error', message: '', name: 'Check QuillNote', text: 'Check QuillNote', wave: false, minimise: false, clickThrough: false },
  ];

  it('shows each state with its name, text, wave and minimise button, and passes clicks only while passing', async () => {
    for (const row of states) {
      await deliver('dictation-overlay', { state: row.state, message: row.message });
      const pill = page.getByRole('button', { name: row.name, exact: true });
      await expect.poll(() => pill.getAttribute('class')).toContain(row.state);
      expect(await page.locator('.overlay-text').allTextContents(), row.state).toEqual(row.text ? [row.text] : []);
      expect(await page.locator('.overlay-wave').count(), row.state).toBe(row.wave ? 1 : 0);
      // The minimise button shows while the pointer is over a recording pill.
      await pill.hover();
      expect(await page.getByRole('button', { name: 'Hide recording indicator; recording continues' }).isVisible(), row.state).toBe(
        row.minimise,
      );
      // Only changes are sent, so the last value sent is the window's.
      await expect.poll(lastClickThrough, { message: row.state }).toBe(row.clickThrough);
      await picture(`state-${row.state}`);
    }
    const sent = (await log()).filter(([kind]) => kind === 'ignoreCursor').map((entry) => entry[1]);
    expect(sent).toEqual([false, true, false]);
  });

  it('a click sends what the state means; processing and done send nothing', async () => {
    const clicks = [
      { state: 'error', action: 'open-app' },
      { state: 'meeting', action: 'stop-meeting' },
      { state: 'listening', action: 'stop-dictation' },
      { state: 'processing', action: null },
      { state: 'done', action: null },
    ];
    for (const { state, action } of clicks) {
      await clearLog();
      await deliver('dictation-overlay', { state, message: 'Status' });
      await page.locator(`.desktop-overlay.${state}`).click();
      expect(await sentToMain('dictation-overlay-action'), state).toEqual(action ? [{ action }] : []);
    }
    await clearLog();
    await deliver('dictation-overlay', { state: 'listening', message: '' });
    await page.locator('.desktop-overlay').hover();
    await page.getByRole('button', { name: 'Hide recording indicator; recording continues' }).click();
    expect(await sentToMain('dictation-overlay-action')).toEqual([{ action: 'hide-recording-overlay' }]);
  });
});

describe('quick actions', () => {
  it('open from the idle pill at menu size, send their actions and close again', async () => {
    await page.getByRole('button', { name: 'Open QuillNote quick actions' }).click();
    const menu = page.getByRole('dialog', { name: 'QuillNote quick actions' });
    await menu.waitFor();
    await expect.poll(async () => (await log()).filter(([kind]) => kind === 'setSize').map((entry) => entry[1])).toContainEqual({
      width: 276,
      height: 362,
    });
    await picture('menu');

    await menu.getByRole('button', { name: /^Capture a meeting/ }).click();
    expect(await sentToMain('dictation-overlay-action')).toEqual([{ action: 'start-meeting' }]);
    expect(await menu.count()).toBe(0);

    // Right-click opens it too; outside the idle state the idle-only entries are gone.
    await deliver('dictation-overlay', { state: 'error', message: 'Check QuillNote' });
    await page.locator('.desktop-overlay').click({ button: 'right' });
    const entries = await menu.locator('.overlay-action-title').allTextContents();
    expect(entries).toEqual(['Open QuillNote', 'Microphones & sound', 'Move microphone icon', 'Hide microphone icon']);
    // A state other than idle arriving closes it.
    await deliver('dictation-overlay', { state: 'listening', message: '' });
    await expect.poll(() => menu.count()).toBe(0);
  });

  it('hiding the icon stores the preference and hides the window', async () => {
    await page.getByRole('button', { name: 'Open QuillNote quick actions' }).click();
    await page.getByRole('button', { name: /^Hide microphone icon/ }).click();
    await expect.poll(async () => (await log()).filter(([kind, command]) => kind === 'invoke' && command === 'overlay_set_visible')).toContainEqual([
      'invoke',
      'overlay_set_visible',
      { visible: false },
    ]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillnote.desktop.overlay.preferences') ?? '{}'));
    expect(stored.hidden).toBe(true);
    await page.evaluate(() => localStorage.clear());
  });

  it('the move bar drags the window and stores where it was left', async () => {
    await page.getByRole('button', { name: 'Open QuillNote quick actions' }).click();
    await page.getByRole('button', { name: /^Move microphone icon/ }).click();
    const handle = page.getByRole('button', { name: 'Drag microphone icon' });
    await handle.waitFor();
    await picture('move-bar');
    await handle.click({ button: 'right' });
    await handle.click();
    expect((await log()).filter(([kind]) => kind === 'startDragging')).toHaveLength(1);

    // The user dragged the window to the top left corner of the work area.
    await page.evaluate(() => (window as unknown as { __QUILLNOTE__: PageInterface }).__QUILLNOTE__.currentWindow().setPosition({ x: 14, y: 14 }));
    await deliver('__moved', { x: 14, y: 14 });
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('quillnote.desktop.overlay.preferences') ?? '{}')))
      .toMatchObject({ x: 0, y: 0 });
    await page.getByRole('button', { name: 'Finish moving' }).click();
    await expect.poll(() => page.locator('.overlay-move-bar').count()).toBe(0);
    await page.evaluate(() => localStorage.clear());
  });
});

describe('following the pointer', () => {
  const RIGHT = {
    name: 'right',
    position: { x: 1280, y: 0 },
    size: { width: 1280, height: 900 },
    workArea: { position: { x: 1280, y: 0 }, size: { width: 1280, height: 900 } },
    scaleFactor: 1,
  };
  const positions = async () => (await log()).filter(([kind]) => kind === 'setPosition').map((entry) => entry[1]);
  // Watches started less watches ended (React's strict mode in these builds starts, ends and starts again).
  const watching = async () =>
    (await log()).filter(([kind]) => kind === 'watchPointer').reduce((open, entry) => open + (entry[1] ? 1 : -1), 0) > 0;

  it('goes to the screen the shell reports, comes back after a foreign move or a new place, and rests while the menu is open', async () => {
    await expect.poll(watching).toBe(true);
    const movesSince = async (count: number) => (await positions()).slice(count);
    let before = (await positions()).length;
    await deliver('__pointerScreen', RIGHT);
    await expect.poll(() => movesSince(before)).toEqual([{ x: 1280 + 618, y: 842 }]);

    // Something else moved the window: it goes back (to the pointer's screen, the scripted shell's only one).
    before = (await positions()).length;
    await deliver('__moved', { x: 5, y: 5 });
    await expect.poll(() => movesSince(before)).toEqual([{ x: 618, y: 842 }]);

    // The settings page stored a new place.
    before = (await positions()).length;
    await page.evaluate(() => {
      localStorage.setItem('quillnote.desktop.overlay.preferences', JSON.stringify({ x: 0, y: 100 }));
      window.dispatchEvent(new Event('overlay-preferences-changed'));
    });
    await expect.poll(() => movesSince(before)).toEqual([{ x: 14, y: 842 }]);
    await page.evaluate(() => localStorage.clear());

    await page.getByRole('button', { name: 'Open QuillNote quick actions' }).click();
    await expect.poll(watching).toBe(false);
    await page.getByRole('button', { name: 'Close quick actions' }).click();
    await expect.poll(watching).toBe(true);
  });
});

describe('device pickers', () => {
  beforeEach(async () => {
    await page.getByRole('button', { name: 'Open QuillNote quick actions' }).click();
    await page.getByRole('button', { name: /^Microphones & sound/ }).click();
    expect(await sentToMain('companion-audio-request')).toEqual([{}]);
    await deliver('companion-audio', AUDIO);
  });

  const pickerButton = (label: string) => page.getByRole('button', { name: new RegExp(`^${label}`) });
  const listbox = () => page.getByRole('listbox');
  const active = () =>
    page.evaluate(() => {
      const list = document.querySelector('[role="listbox"]');
      const id = list?.getAttribute('aria-activedescendant');
      return id ? document.getElementById(id)?.textContent : null;
    });

  it('list "follow the system" first and leave out default and communications entries', async () => {
    await picture('pickers');
    await pickerButton('Dictation microphone').click();
    expect(await listbox().getByRole('option').allTextContents()).toEqual(['Follow system default', 'USB microphone', 'Headset']);
    expect(await listbox().getByRole('option', { selected: true }).textContent()).toBe('Headset');
    await picture('picker-open');
    await page.keyboard.press('Escape');
    await pickerButton('Meeting microphone').click();
    expect(await listbox().getByRole('option').allTextContents()).toEqual(['Follow system default', 'USB microphone', 'Headset']);
    expect(await listbox().getByRole('option', { selected: true }).textContent()).toBe('Follow system default');
  });

  it('move with wrap-around, jump with Home and End, choose with Enter, close with Escape', async () => {
    const button = pickerButton('Dictation microphone');
    await button.focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('listbox');
    const steps: [string, string][] = [
      ['ArrowDown', 'Follow system default'], // from the chosen last entry, round to the first
      ['ArrowUp', 'Headset'],
      ['ArrowUp', 'USB microphone'],
      ['Home', 'Follow system default'],
      ['End', 'Headset'],
      ['Home', 'Follow system default'],
      ['ArrowDown', 'USB microphone'],
    ];
    for (const [key, entry] of steps) {
      await page.keyboard.press(key);
      expect(await active(), key).toBe(entry);
    }
    await page.keyboard.press('Enter');
    expect(await listbox().count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-haspopup'))).toBe('listbox');
    expect(await sentToMain('companion-audio-select')).toEqual([{ dictation: 'web-usb', microphone: '', output: 'mac-system' }]);
    await expect.poll(() => button.textContent()).toContain('USB microphone');

    // Escape closes without a choice and gives the focus back.
    await page.keyboard.press('ArrowUp');
    await listbox().waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    expect(await listbox().count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-haspopup'))).toBe('listbox');
    expect(await sentToMain('companion-audio-select')).toHaveLength(1);
  });

  it('close when the focus leaves or the pointer presses outside', async () => {
    await pickerButton('Meeting sound').click();
    await listbox().waitFor();
    await page.keyboard.press('Tab');
    await expect.poll(() => listbox().count()).toBe(0);

    await pickerButton('Meeting microphone').click();
    await listbox().waitFor();
    await page.locator('.overlay-menu-header').click();
    await expect.poll(() => listbox().count()).toBe(0);
    expect(await sentToMain('companion-audio-select')).toEqual([]);
  });
});

describe('companion notice', () => {
  it('takes clicks even while processing, and answers with its id', async () => {
    await deliver('dictation-overlay', { state: 'processing', message: '' });
    await expect.poll(lastClickThrough).toBe(true);
    await deliver('companion-notice', {
      id: 'n-1',
      kind: 'device',
      title: 'New microphone',
      detail: 'Use it for your next recording?',
      action: 'Switch',
      secondary: 'Keep',
    });
    const card = page.getByRole('status', { name: 'New microphone' });
    await card.waitFor();
    await expect.poll(lastClickThrough).toBe(false);
    await picture('notice');
    for (const button of ['Keep', 'Switch', 'Dismiss notification']) {
      await card.getByRole('button', { name: button }).click();
    }
    expect(await sentToMain('companion-response')).toEqual([
      { id: 'n-1', action: 'secondary' },
      { id: 'n-1', action: 'primary' },
      { id: 'n-1', action: 'dismiss' },
    ]);
    await deliver('companion-notice', null);
    await expect.poll(() => card.count()).toBe(0);
    await expect.poll(lastClickThrough).toBe(true);
  });
});
