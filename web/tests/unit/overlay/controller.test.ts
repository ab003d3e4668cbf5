// The controllers of both windows against a scripted shell with two screens side by side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { OverlayController } from '../../../src/overlay/controller';
import { OVERLAY_PREFERENCES_KEY, type OverlayState } from '../../../src/overlay/model';
import type { Monitor, PageInterface } from '../../../src/shell/pageInterface';

const LEFT: Monitor = {
  name: 'left',
  position: { x: 0, y: 0 },
  size: { width: 1280, height: 900 },
  workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 870 } },
  scaleFactor: 1,
};
const RIGHT: Monitor = {
  name: 'right',
  position: { x: 1280, y: 0 },
  size: { width: 1280, height: 900 },
  workArea: { position: { x: 1280, y: 0 }, size: { width: 1280, height: 900 } },
  scaleFactor: 1,
};

interface Shell {
  log: string[];
  pointer: { x: number; y: number };
  visible: boolean;
  failVisible: boolean;
}

function installShell(): Shell {
  const shell: Shell = { log: [], pointer: { x: 100, y: 100 }, visible: false, failVisible: false };
  const overlay = {
    label: 'overlay',
    setPosition: vi.fn(async (p: { x: number; y: number }) => void shell.log.push(`position ${p.x},${p.y}`)),
    setSize: vi.fn(async (s: { width: number; height: number }) => void shell.log.push(`size ${s.width}x${s.height}`)),
    setIgnoreCursorEvents: vi.fn(async (ignore: boolean) => void shell.log.push(`ignore ${ignore}`)),
    outerSize: vi.fn(async () => ({ width: 44, height: 44 })),
    scaleFactor: vi.fn(async () => 1),
    show: vi.fn(async () => void shell.log.push('show')),
  };
  const api = {
    invoke: vi.fn(async (command: string, args: { visible: boolean }) => {
      if (command !== 'overlay_set_visible') return null;
      if (shell.failVisible) throw 'Floating indicator window is unavailable';
      const changed = shell.visible !== args.visible;
      shell.visible = args.visible;
      shell.log.push(`visible ${args.visible} → ${changed}`);
      return changed;
    }),
    emitTo: vi.fn(async (label: string, event: string, payload: OverlayState) =>
      void shell.log.push(`emit ${label} ${event} ${payload.state}`),
    ),
    window: () => overlay,
    cursorPosition: vi.fn(async () => ({ ...shell.pointer })),
    monitorFromPoint: vi.fn(async (x: number) => (x < 1280 ? LEFT : RIGHT)),
  };
  window.__QUILLNOTE__ = api as unknown as PageInterface;
  return shell;
}

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('overlay controller', () => {
  let shell: Shell;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    shell = installShell();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__QUILLNOTE__;
  });

  it('shows a state, emits it again 120 ms later and places the window once shown', async () => {
    const controller = new OverlayController({ state: 'idle' });
    void controller.setOverlayState({ state: 'listening', message: 'Speak now' });
    await settle(0);
    expect(shell.log).toEqual(['emit overlay dictation-overlay listening', 'visible true → true', 'position 618,812']);
    await settle(120);
    expect(shell.log.at(-1)).toBe('emit overlay dictation-overlay listening');

    // Already visible: one emit, no placement, no second emit.
    shell.log.length = 0;
    void controller.setOverlayState({ state: 'processing' });
    await settle(500);
    expect(shell.log).toEqual(['emit overlay dictation-overlay processing', 'visible true → false']);
  });

  it('a newer state turns the older one’s delayed emit into nothing', async () => {
    const controller = new OverlayController({ state: 'idle' });
    void controller.setOverlayState({ state: 'listening' });
    await settle(50);
    void controller.setOverlayState({ state: 'processing' });
    await settle(200);
    expect(shell.log.filter((line) => line.includes('listening'))).toHaveLength(1);
  });

  it('a hidden pill shows while working and goes away with the idle state', async () => {
    localStorage.setItem(OVERLAY_PREFERENCES_KEY, JSON.stringify({ hidden: true }));
    const controller = new OverlayController({ state: 'idle' });
    void controller.setOverlayState({ state: 'listening' });
    await settle(200);
    expect(shell.visible).toBe(true);
    void controller.setOverlayState({ state: 'idle' });
    await settle(0);
    expect(shell.visible).toBe(false);
  });

  it('a suppressed meeting indicator stays away through its updates until the idle state', async () => {
    const controller = new OverlayController({ state: 'idle' });
    void controller.setOverlayState({ state: 'meeting', message: 'Recording 0:01 · stop' });
    await settle(200);
    void controller.suppressRecordingOverlay();
    await settle(0);
    expect(shell.visible).toBe(false);
    for (const time of ['0:02', '0:03']) {
      void controller.setOverlayState({ state: 'meeting', message: `Recording ${time} · stop` });
      await settle(1000);
      void controller.ensureOverlayShown();
      await settle(0);
      expect(shell.visible).toBe(false);
    }
    void controller.setOverlayState({ state: 'processing' }, { newRecording: true });
    await settle(0);
    expect(shell.visible).toBe(true);
  });

  it('a notice keeps the window visible even when suppressed', async () => {
    let notice = false;
    const controller = new OverlayController({ state: 'idle' }, { noticeShown: () => notice });
    controller.suppressed = true;
    notice = true;
    void controller.setOverlayState({ state: 'meeting' });
    await settle(0);
    expect(shell.visible).toBe(true);
  });

  it('a hide after a delay is cancelled by a state change meanwhile', async () => {
    const controller = new OverlayController({ state: 'idle' });
    void controller.setOverlayState({ state: 'done' });
    await settle(200);
    void controller.hideOverlay(1000);
    await settle(500);
    void controller.setOverlayState({ state: 'listening' });
    await settle(1000);
    expect(shell.visible).toBe(true);
  });

  it('a failing show drops the caches and the 5-second check brings the window back', async () => {
    const controller = new OverlayController({ state: 'idle' });
    shell.failVisible = true;
    await controller.setOverlayState({ state: 'listening' });
    shell.failVisible = false;
    shell.log.length = 0;
    void controller.ensureOverlayShown();
    await settle(0);
    expect(shell.log).toEqual(['visible true → true', 'position 618,812', 'emit overlay dictation-overlay listening']);
  });

  it('follows the pointer to the other screen, to the same relative place, and skips repeated moves', async () => {
    const controller = new OverlayController({ state: 'idle' });
    await controller.followPointer();
    await controller.followPointer();
    expect(shell.log).toEqual(['position 618,812']);
    shell.pointer = { x: 2000, y: 400 };
    await controller.followPointer();
    expect(shell.log.at(-1)).toBe('position 1898,842');
  });

  it('a screen the shell reports is placed on as it is, without reading the pointer; only changes move', async () => {
    const controller = new OverlayController({ state: 'idle' });
    const panelGone: Monitor = { ...LEFT, workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 900 } } };
    for (const screen of [LEFT, LEFT, RIGHT, LEFT, panelGone]) await controller.followPointer(screen);
    expect(shell.log).toEqual(['position 618,812', 'position 1898,842', 'position 618,812', 'position 618,842']);
    expect(window.__QUILLNOTE__!.cursorPosition).not.toHaveBeenCalled();
    expect(window.__QUILLNOTE__!.monitorFromPoint).not.toHaveBeenCalled();
  });

  it('a move nobody asked for makes the next placement move the window back', async () => {
    const controller = new OverlayController({ state: 'idle' });
    await controller.followPointer();
    expect(controller.noteMoved({ x: 618, y: 812 })).toBe(false); // the echo of our own move
    await controller.followPointer();
    expect(shell.log).toHaveLength(1);
    expect(controller.noteMoved({ x: 5, y: 5 })).toBe(true);
    await controller.followPointer();
    expect(shell.log).toEqual(['position 618,812', 'position 618,812']);
  });

  it('click-through is sent only when it changes', async () => {
    const controller = new OverlayController({ state: 'idle' });
    await controller.setClickThrough(true);
    await controller.setClickThrough(true);
    await controller.setClickThrough(false);
    expect(shell.log).toEqual(['ignore true', 'ignore false']);
  });

  it('saves a dragged position as percentages of the screen under the window', async () => {
    const controller = new OverlayController({ state: 'idle' });
    const overlay = window.__QUILLNOTE__!.window('overlay');
    overlay.outerPosition = async () => ({ x: 1280 + 14, y: 900 - 14 - 44 });
    await controller.saveOverlayPosition();
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!)).toMatchObject({ x: 0, y: 100 });
  });
});
