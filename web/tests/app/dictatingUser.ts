// The setting of the real-program dictation tests: the backend and speech stand-ins on their fixed ports (the
// test build's addresses), and a person who signed in and finished onboarding earlier, with the dictation
// shortcut armed and the main window hidden, as it is while they work in other applications.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import type { AppDriver } from './appDriver';
import { until } from './insertTarget';

export interface SpeechSession {
  id: number;
  audioBytes: number;
  endReceived: boolean;
  /** what the stand-in decoded: the length and loudness of the audio it received */
  audio?: { durationMs: number; rms: number };
  /** when the end of audio arrived and the finished answer went out (ms since the epoch) */
  endAt?: number;
  finishedAt?: number;
}

/** The part of the stand-ins' control client these tests use. */
export interface Peers {
  control: {
    createUser(email: string): Promise<{ user: { id: string }; session: Record<string, unknown> }>;
    fault(spec: Record<string, unknown>): Promise<unknown>;
    clearFaults(): Promise<unknown>;
    settings(change: Record<string, unknown>): Promise<unknown>;
    speechScript(steps: unknown[], sticky?: boolean): Promise<unknown>;
    speechSessions(): Promise<SpeechSession[]>;
    speechAudio(id: number): Promise<Buffer>;
  };
  close(): Promise<void>;
}

/** The stand-ins on their fixed ports, with the per-run CA; `T` is the part of the control client a test uses. */
export async function startFixedPeers<T = Peers>(): Promise<T> {
  const repo = resolve(import.meta.dirname, '../../..');
  const { startPeers, FIXED_PORTS } = await import(/* @vite-ignore */ pathToFileURL(`${repo}/tests/peers/src/index.ts`).href);
  return startPeers({
    backendPort: FIXED_PORTS.backend,
    speechPort: FIXED_PORTS.speech,
    caDir: process.env.QUILLNOTE_TEST_CA_DIR,
    portWaitMs: 300_000,
  });
}

/**
 * Puts the person's session and the finished onboarding into page storage, reloads the main page, waits
 * until the dictation shortcut is armed (the hands-free and reinsert shortcuts register on the same chain
 * before it) and hides the main window.
 */
export async function signInForDictation(app: AppDriver, session: Record<string, unknown>): Promise<void> {
  await app.eval('main', `
    localStorage.setItem('sb-localhost-auth-token', ${JSON.stringify(JSON.stringify(session))});
    localStorage.setItem('quillnote.desktop.onboarding.v5', 'done');
    setTimeout(() => location.reload(), 0);`);
  await until('the dictation shortcuts are ready', () =>
    app.eval<boolean>('main', `const m = await window.__quillnoteModules;
      const s = m.mainDictation().registrar.getState();
      return s.dictation.armed && s.handsFree.ready && s.reinsert.ready;`),
    (ready) => ready === true, 60_000);
  await app.eval('main', 'await window.__QUILLNOTE__.currentWindow().hide();');
}

/** The dictation controller's view in the main page, with the capture page's status line as it shows it. */
export function dictationView(app: AppDriver) {
  return app.eval<{ captureState: string; lastText: string; lastTextSaved: boolean; status: string }>(
    'main',
    `const m = await window.__quillnoteModules;
     const { captureState, lastText, lastTextSaved } = m.mainDictation().controller.getView();
     const status = document.querySelector('.capture-status')?.textContent ?? '';
     return { captureState, lastText, lastTextSaved, status };`,
  );
}
