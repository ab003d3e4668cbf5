// The window shell's page interface, injected by the native core into the app's own top-level pages as
// `window.__QUILLNOTE__`. Outside the installed app (a browser preview) it is absent.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  /** The window label the event was sent to, or null when it was sent to every window. */
  target: string | null;
}

export type Unlisten = () => void;

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  /** The part not taken by panels and docks. */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export interface ScaleChange {
  scaleFactor: number;
  size: PhysicalSize;
}

export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  unminimize(): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  /** The window's outer position after each move, in physical pixels. */
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
  onScaleChanged(handler: (change: ScaleChange) => void): Promise<Unlisten>;
  /** Emits to this window only. */
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface PageInterface {
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | unknown[]): Promise<T>;
  listen<T = unknown>(
    event: string,
    handler: (event: ShellEvent<T>) => void,
    options?: { target?: string },
  ): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  currentWindow(): ShellWindow;
  /** The mouse pointer, physical pixels. */
  cursorPosition(): Promise<PhysicalPosition>;
  /** The monitor holding a physical point, or null outside every monitor. */
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  /**
   * Hears the monitor under the mouse pointer whenever it changes (and once at the start and after each
   * show) while this page's window is shown; the shell reads the pointer itself.
   */
  watchPointerScreen(handler: (monitor: Monitor) => void): Promise<Unlisten>;
  primaryMonitor(): Promise<Monitor | null>;
  availableMonitors(): Promise<Monitor[]>;
  window(label: string): ShellWindow;
  convertFileSrc(path: string): string;
  /** Tells the shell that this page's listeners are in place; events held until now are delivered. */
  ready(): void;
}

declare global {
  interface Window {
    __QUILLNOTE__?: PageInterface;
  }
}

/** True inside the installed app; evaluated on every call. */
export function isInstalledApp(): boolean {
  return typeof window !== 'undefined' && window.__QUILLNOTE__ !== undefined;
}

export function pageInterface(): PageInterface | undefined {
  return typeof window !== 'undefined' ? window.__QUILLNOTE__ : undefined;
}
