// The overlay page's half of the protocol: its own controller, the window's notifications and the
// heartbeat answer.
import { overlayPong } from '../shell/bridge';
import { pageInterface, type Unlisten } from '../shell/pageInterface';
import { shortcutLabels } from '../shortcuts/accelerator';
import { readShortcut } from '../shortcuts/settings';
import { MAIN_LABEL, OverlayController } from './controller';

const controller = new OverlayController({ state: 'idle' });

/** The overlay page's overlay controller. */
export function pageOverlay(): OverlayController {
  return controller;
}

/**
 * Listens for the heartbeat, screen changes and the window's own moves and scale changes, then tells the
 * main page that the overlay listens. `onMoved` hears every move (the move bar saves after them), and
 * whether something other than this page's placement moved the window.
 */
export async function attachOverlayWindow(onMoved?: (foreign: boolean) => void): Promise<Unlisten> {
  const shell = pageInterface();
  if (!shell) return () => undefined;
  const own = shell.currentWindow();
  const unlistens = await Promise.all([
    shell.listen('overlay-ping', (e) => {
      if (typeof e.payload === 'number') overlayPong(e.payload).catch(() => undefined);
    }),
    shell.listen('overlay-environment-changed', () => controller.forgetScreen()),
    own.onMoved((position) => onMoved?.(controller.noteMoved(position))),
    own.onScaleChanged(() => controller.forgetScreen()),
  ]);
  await shell.emitTo(MAIN_LABEL, 'overlay-ready', {}).catch(() => undefined);
  return () => unlistens.forEach((unlisten) => unlisten());
}

/** The hands-free shortcut as people read it ("Ctrl+Shift+H"), read anew each time the menu shows. */
export function handsFreeShortcutLabel(): string {
  return shortcutLabels(readShortcut('handsFree')).join('+');
}
