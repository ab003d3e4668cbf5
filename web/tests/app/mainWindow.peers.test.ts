// The main window in the real program against the stand-ins: the signed-out and signed-in views at the
// usual and at the minimum size (kept as screenshots), the account summary after sign-in, and a close of
// the main window in the middle of a dictation, which hides it while the text still reaches the editor.
// The rig has no GPU: the opaque main window draws without WebKit's compositor (and says so to its page),
// the transparent overlay keeps it for its alpha.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startFixedPeers } from './dictatingUser';
import { AppDriver } from './appDriver';
import { Editor, until } from './insertTarget';
import { play, speechFile } from './dictationAudio';

interface Peers {
  control: { createUser(email: string): Promise<{ session: Record<string, unknown> }> };
  close(): Promise<void>;
}

const artifacts = resolve(import.meta.dirname, '../../../tests/artifacts/web');
const SPOKEN = 'Hello from QuillNote';
const TEXT = 'Hello from QuillNote.';
const SIZES = [
  { width: 1180, height: 780 },
  { width: 760, height: 620 },
];

/** Sizes the main window and keeps the page's picture once the page has laid itself out at that size. */
async function screenshots(app: AppDriver, view: string): Promise<void> {
  mkdirSync(artifacts, { recursive: true });
  for (const { width, height } of SIZES) {
    await app.eval('main', `await window.__QUILLNOTE__.currentWindow().setSize({ width: ${width}, height: ${height} });`);
    await until(`the page is ${width} wide`, () => app.eval<number>('main', 'return window.innerWidth;'), (w) => w === width, 10_000);
    expect(await app.eval<number>('main', 'return document.documentElement.scrollWidth - window.innerWidth;')).toBe(0);
    writeFileSync(join(artifacts, `main-window-${view}-${width}x${height}.png`), await app.snapshot('main'));
  }
}

const mainVisible = async (app: AppDriver) => (await app.windows()).find((w) => w.label === 'main')!.visible;
const captureState = (app: AppDriver) =>
  app.eval<string>('main', 'const m = await window.__quillnoteModules; return m.mainDictation().controller.getView().captureState;');

let peers: Peers;
let app: AppDriver;
let editor: Editor | undefined;

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
  app = new AppDriver();
  await app.start();
}, 400_000);

afterAll(async () => {
  execFileSync('xdotool', ['keyup', 'ctrl', 'shift', 'space']);
  editor?.kill();
  await app?.stop();
  await peers?.close();
});

describe('the main window', () => {
  it('signed out shows the sign-in card; signed in, the main layout with the account summary', async () => {
    await app.waitFor('main', `return document.querySelector('[data-view="sign-in"]') !== null`, 20_000);
    await screenshots(app, 'signed-out');

    const { session } = await peers.control.createUser('main.window@quillnote.test');
    await app.eval('main', `
      localStorage.setItem('sb-localhost-auth-token', ${JSON.stringify(JSON.stringify(session))});
      localStorage.setItem('quillnote.desktop.onboarding.v5', 'done');
      setTimeout(() => location.reload(), 0);`);
    await until('the account summary is loaded', () =>
      app.eval<string | null>('main', `return document.querySelector('[data-view="signed-in"]')?.dataset.account ?? null;`),
      (state) => state === 'loaded', 30_000);
    expect(await app.eval<string[]>('main', `return [...document.querySelectorAll('.nav-item')].map((b) => b.textContent);`))
      .toContain('Capture');
    await screenshots(app, 'signed-in');

    const compositing = `return document.documentElement.dataset.compositing ?? 'on';`;
    expect(await app.eval<string>('main', compositing)).toBe('off');
    expect(await app.eval<string>('overlay', compositing)).toBe('on');
  }, 120_000);

  it('closing it during a dictation hides it; the dictation finishes and its text is inserted', async () => {
    await until('the dictation shortcut is armed', () =>
      app.eval<boolean>('main', 'const m = await window.__quillnoteModules; return m.mainDictation().registrar.getState().dictation.armed;'),
      (armed) => armed === true, 60_000);
    const mainXid = (await app.windows()).find((w) => w.label === 'main')!.xid;
    expect(await mainVisible(app)).toBe(true);

    const binary = process.env.QUILLNOTE_INSERT_TARGET;
    if (!binary) throw new Error('QUILLNOTE_INSERT_TARGET must name the insert_target program');
    editor = new Editor(binary);
    execFileSync('xdotool', ['windowactivate', '--sync', await editor.ready]);
    const speech = speechFile(mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? '/tmp', 'close-')), SPOKEN);

    execFileSync('xdotool', ['keydown', 'ctrl+shift+space']);
    await until('the microphone records', () => captureState(app), (state) => state === 'listening', 30_000);
    expect(await editor.ask(`close-window ${mainXid}`)).toBe('ok');
    await until('the main window is hidden', () => mainVisible(app), (visible) => !visible, 10_000);
    const player = play(speech);
    await new Promise((done) => player.once('exit', done));
    execFileSync('xdotool', ['keyup', 'ctrl+shift+space']);

    expect(await until('the text arrives in the editor', () => editor!.text(), (text) => text !== '', 60_000)).toBe(TEXT);
    expect(await mainVisible(app)).toBe(false);
  }, 150_000);
});
