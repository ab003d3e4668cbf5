import { buildSettings } from '../settings';
import { pageInterface } from './pageInterface';

// Test builds only: records the events tests send through the shell, so a test can tell what reached the
// page and when, and offers page modules to tests that drive the real program. Release builds drop this code
// (the flag is a build-time constant).
export function installTestProbe(): void {
  const shell = pageInterface();
  const probe = window as unknown as {
    __quillnoteProbe?: { event: string; payload: unknown }[];
    __quillnoteModules?: Promise<unknown>;
  };
  if (!buildSettings.automation || !shell || probe.__quillnoteProbe) {
    return;
  }
  // Loaded when a test first asks: a page that no test drives holds what the shipped page holds.
  let modules: Promise<unknown> | undefined;
  Object.defineProperty(probe, '__quillnoteModules', { configurable: true, get: () => (modules ??= import('./testModules')) });
  const seen: { event: string; payload: unknown }[] = [];
  probe.__quillnoteProbe = seen;
  for (const name of ['quillnote-test://probe', 'deep-link://new-url']) {
    void shell.listen(name, (event) => seen.push({ event: event.event, payload: event.payload }));
  }
}
