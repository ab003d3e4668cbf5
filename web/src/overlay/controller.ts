// The overlay controller: shows, hides, places and sizes the overlay window and keeps the overlay page
// told of the dictation state. The main page and the overlay page each hold one (separate state); every
// window task runs on one serial chain, and a generation counter turns queued or delayed steps of an
// older state into no-ops.
import { overlaySetVisible } from '../shell/bridge';
import { pageInterface, type Monitor, type PageInterface, type ShellWindow } from '../shell/pageInterface';
import {
  contains,
  overlayPosition,
  positionPercentages,
  readOverlayPreferences,
  saveOverlayPreferences,
  shouldHideOverlay,
  type OverlayState,
  type Point,
  type Rect,
  type Size,
} from './model';

export const OVERLAY_LABEL = 'overlay';
export const MAIN_LABEL = 'main';
/** How many placements may reuse a cached screen before it is measured again. */
const SCREEN_USES = 10;
const REEMIT_DELAY_MS = 120;

interface CachedScreen {
  bounds: Rect;
  workArea: Rect;
  scale: number;
  uses: number;
}

interface Placement extends Point, Size {
  echo: Point;
}

export interface ControllerOptions {
  /** Whether a companion notice is shown now (it keeps the overlay visible). */
  noticeShown?: () => boolean;
  storage?: () => Storage;
}

function rectOf(area: { position: Point; size: Size }): Rect {
  return { x: area.position.x, y: area.position.y, width: area.size.width, height: area.size.height };
}

function screenOf(monitor: Monitor): CachedScreen {
  return { bounds: rectOf(monitor), workArea: rectOf(monitor.workArea), scale: monitor.scaleFactor, uses: 0 };
}

function sameRect(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function sameScreen(a: CachedScreen, b: CachedScreen): boolean {
  return sameRect(a.bounds, b.bounds) && sameRect(a.workArea, b.workArea) && a.scale === b.scale;
}

export class OverlayController {
  lastState: OverlayState;
  generation = 0;
  suppressed = false;
  private chain: Promise<void> = Promise.resolve();
  private windowHandle: ShellWindow | null = null;
  private lastPlacement: Placement | null = null;
  private cachedSize: Size | null = null;
  private cachedScreen: CachedScreen | null = null;
  private lastClickThrough: boolean | null = null;

  constructor(
    initial: OverlayState,
    private readonly options: ControllerOptions = {},
  ) {
    this.lastState = initial;
  }

  private shell(): PageInterface | undefined {
    return pageInterface();
  }

  private overlayWindow(shell: PageInterface): ShellWindow {
    this.windowHandle ??= shell.window(OVERLAY_LABEL);
    return this.windowHandle;
  }

  private hiddenNow(state: OverlayState): boolean {
    const storage = this.options.storage?.() ?? window.localStorage;
    return shouldHideOverlay(
      state.state,
      this.suppressed,
      readOverlayPreferences(storage).hidden,
      this.options.noticeShown?.() ?? false,
    );
  }

  /** Runs `task` after every earlier one; a failure drops the window and placement caches. */
  enqueue(task: () => Promise<void>): Promise<void> {
    const run = this.chain.then(task).catch((error: unknown) => {
      this.windowHandle = null;
      this.forgetPlacement();
      throw error;
    });
    this.chain = run.catch(() => undefined);
    return run;
  }

  forgetPlacement(): void {
    this.lastPlacement = null;
    this.cachedScreen = null;
  }

  /** Screens changed or the scale changed: the next placement measures everything again. */
  forgetScreen(): void {
    this.forgetPlacement();
    this.cachedSize = null;
  }

  /**
   * The overlay window reported a move: one we did not ask for makes the next placement move it back.
   * Answers whether it was such a move.
   */
  noteMoved(position: Point): boolean {
    const echo = this.lastPlacement?.echo;
    if (echo && echo.x === position.x && echo.y === position.y) return false;
    this.lastPlacement = null;
    return true;
  }

  private emitState(shell: PageInterface, state: OverlayState): Promise<void> {
    return shell.emitTo(OVERLAY_LABEL, 'dictation-overlay', state);
  }

  setOverlayState(state: OverlayState, options: { newRecording?: boolean } = {}): Promise<void> {
    const shell = this.shell();
    if (!shell) return Promise.resolve();
    this.lastState = state;
    const generation = ++this.generation;
    if (state.state === 'idle' || options.newRecording) this.suppressed = false;
    return this.enqueue(async () => {
      if (generation !== this.generation) return;
      if (this.hiddenNow(state)) {
        await overlaySetVisible(false);
        return;
      }
      const [, shown] = await Promise.all([this.emitState(shell, state), overlaySetVisible(true)]);
      if (!shown) return;
      // A page that slept while hidden may have missed the first emit.
      setTimeout(() => {
        if (generation === this.generation) this.emitState(shell, state).catch(() => undefined);
      }, REEMIT_DELAY_MS);
      if (generation === this.generation) await this.placeOverlay(true).catch(() => undefined);
    }).catch(() => undefined);
  }

  resetOverlayAfter(delayMs: number, ready: () => OverlayState): void {
    if (!this.shell()) return;
    const generation = this.generation;
    setTimeout(() => {
      if (generation === this.generation) void this.setOverlayState(ready());
    }, delayMs);
  }

  hideOverlay(delayMs = 0): Promise<void> {
    if (!this.shell()) return Promise.resolve();
    const generation = ++this.generation;
    return new Promise<void>((resolve) => {
      setTimeout(() => {
        if (generation !== this.generation) {
          resolve();
          return;
        }
        this.enqueue(async () => {
          await overlaySetVisible(false);
        }).then(resolve, resolve);
      }, delayMs);
    });
  }

  suppressRecordingOverlay(): Promise<void> {
    this.suppressed = true;
    return this.hideOverlay();
  }

  unsuppressOverlay(): Promise<void> {
    this.suppressed = false;
    return this.setOverlayState(this.lastState);
  }

  restoreOverlay(): Promise<void> {
    const storage = this.options.storage?.() ?? window.localStorage;
    const prefs = readOverlayPreferences(storage);
    if (prefs.hidden) {
      try {
        saveOverlayPreferences({ ...prefs, hidden: false }, storage);
      } catch {
        // the pill still comes back for this run
      }
    }
    return this.unsuppressOverlay();
  }

  ensureOverlayShown(): Promise<void> {
    const shell = this.shell();
    if (!shell) return Promise.resolve();
    const generation = this.generation;
    return this.enqueue(async () => {
      if (generation !== this.generation || this.hiddenNow(this.lastState)) return;
      if (!(await overlaySetVisible(true)) || generation !== this.generation) return;
      await this.placeOverlay(true).catch(() => undefined);
      await this.emitState(shell, this.lastState);
    }).catch(() => undefined);
  }

  /** Sets the mouse transparency of the overlay window when it differs from the last value sent. */
  async setClickThrough(ignore: boolean): Promise<void> {
    const shell = this.shell();
    if (!shell || this.lastClickThrough === ignore) return;
    this.lastClickThrough = ignore;
    try {
      await this.overlayWindow(shell).setIgnoreCursorEvents(ignore);
    } catch {
      this.lastClickThrough = null;
    }
  }

  /**
   * Moves the overlay window to its place on the screen under the pointer: `pointerScreen` when the
   * shell already reported it, else the one the shell finds at the pointer.
   */
  async placeOverlay(forced = false, size?: Size, pointerScreen?: Monitor): Promise<void> {
    const shell = this.shell();
    if (!shell) return;
    const overlay = this.overlayWindow(shell);
    let screen = this.cachedScreen;
    if (pointerScreen) {
      const reported = screenOf(pointerScreen);
      if (forced || !screen || !sameScreen(screen, reported)) {
        screen = reported;
        this.cachedScreen = screen;
        this.cachedSize = null;
      }
    } else {
      const pointer = await shell.cursorPosition();
      if (forced || !screen || screen.uses >= SCREEN_USES || !contains(screen.bounds, pointer)) {
        const monitor: Monitor | null = await shell.monitorFromPoint(pointer.x, pointer.y);
        if (!monitor) return;
        screen = screenOf(monitor);
        this.cachedScreen = screen;
        this.cachedSize = null;
      }
    }
    screen.uses += 1;
    if (size) this.cachedSize = size;
    const windowSize = !forced && this.cachedSize ? this.cachedSize : (size ?? (await overlay.outerSize()));
    this.cachedSize = windowSize;
    const target = overlayPosition(screen.workArea, windowSize, readOverlayPreferences(this.options.storage?.()));
    const last = this.lastPlacement;
    if (
      !forced &&
      last &&
      last.x === target.x &&
      last.y === target.y &&
      last.width === windowSize.width &&
      last.height === windowSize.height
    ) {
      return;
    }
    this.lastPlacement = { ...target, ...windowSize, echo: { ...target } };
    try {
      await overlay.setPosition(target);
    } catch (error) {
      this.lastPlacement = null;
      throw error;
    }
  }

  /** Sizes the overlay window (logical width × height) and places it for that size. */
  resizeOverlay(width: number, height: number): Promise<void> {
    const shell = this.shell();
    if (!shell) return Promise.resolve();
    return this.enqueue(async () => {
      const overlay = this.overlayWindow(shell);
      const scale = await overlay.scaleFactor();
      const physical = { width: Math.round(width * scale), height: Math.round(height * scale) };
      await overlay.setSize(physical);
      await this.placeOverlay(true, physical);
    });
  }

  /**
   * Runs the not-forced placement on the chain (the overlay page's pointer following), on the pointer's
   * screen as the shell reported it when given.
   */
  followPointer(pointerScreen?: Monitor): Promise<void> {
    if (!this.shell()) return Promise.resolve();
    return this.enqueue(() => this.placeOverlay(false, undefined, pointerScreen));
  }

  /** Stores where the user dragged the window as percentages of the work area under its centre. */
  saveOverlayPosition(): Promise<void> {
    const shell = this.shell();
    if (!shell) return Promise.resolve();
    return this.enqueue(async () => {
      const overlay = this.overlayWindow(shell);
      const [position, size] = await Promise.all([overlay.outerPosition(), overlay.outerSize()]);
      const centre = { x: Math.round(position.x + size.width / 2), y: Math.round(position.y + size.height / 2) };
      const monitor = await shell.monitorFromPoint(centre.x, centre.y);
      if (!monitor) return;
      const storage = this.options.storage?.() ?? window.localStorage;
      const percent = positionPercentages(rectOf(monitor.workArea), size, position);
      saveOverlayPreferences({ ...readOverlayPreferences(storage), ...percent }, storage);
      this.forgetScreen();
    });
  }
}
