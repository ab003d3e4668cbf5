// The tray menu's texts follow the main window's interface language.
import { isInstalledApp, pageInterface } from '../shell/pageInterface';
import type { LocaleContext } from './context';

export interface TrayLabels {
  open: string;
  showOverlay: string;
  quit: string;
  tooltip: string;
}

export function trayLabels(context: LocaleContext): TrayLabels {
  const { open, showOverlay, quit, tooltip } = context.t.tray;
  return { open, showOverlay, quit, tooltip };
}

/** Sends the labels of a locale to the tray; not awaited, and a failure changes nothing on the page. */
export function sendTrayLabels(context: LocaleContext): void {
  if (!isInstalledApp()) return;
  try {
    pageInterface()
      ?.invoke('set_tray_labels', { labels: trayLabels(context) })
      .catch(() => {});
  } catch {
    // A shell that throws instead of rejecting is ignored alike.
  }
}
