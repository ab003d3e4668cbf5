// Dictation failures in the real program as a person meets them: the shortcut held with XTEST in another
// program's editor, speech into the virtual microphone, and then the speech service down, the backend
// failing, the microphone pulled out or the editor closed. Each shows its sentence in the person's language
// on the capture page and in the overlay, keeps the audio in Local audio recovery where there is audio to
// keep, and types nothing into any window.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import de from '../../src/i18n/catalogs/de.json';
import en from '../../src/i18n/catalogs/en.json';
import { AppDriver } from './appDriver';
import { play, speechFile } from './dictationAudio';
import { dictationView, type Peers, signInForDictation, startFixedPeers } from './dictatingUser';
import { Editor, openEditor, until } from './insertTarget';

type Catalog = typeof en;
const HOLD = 'ctrl+shift+space';
/** A failure's sentence with the note that its audio waits in Local audio recovery, in that catalog's words. */
const keptForRecovery = (catalog: Catalog, message: string) => catalog.errors.audioKeptForRecovery.replace('{message}', message);

let peers: Peers;
let app: AppDriver;
let userId: string;
let editor: Editor;
let other: Editor | undefined;
let speech: string;
let restoreMicrophone: (() => void) | undefined;

/** The overlay pill's texts since the last call, in the order it showed them. */
const overlayTexts = () =>
  app.eval<string[]>('overlay', 'const shown = window.__shownTexts.splice(0); return shown;');

/** The person's dictation backups as the page database holds them, newest first. */
const backups = () =>
  app.eval<{ id: string; status: string; error?: string; size: number }[]>('main', `
    const m = await window.__quillnoteModules;
    const list = await m.pageBackups().list(${JSON.stringify(userId)});
    return list.map((b) => ({ id: b.id, status: b.status, error: b.error, size: b.audio.size }));`);

/** The recovery panel's rows on the capture page. */
const recoveryRows = () =>
  app.eval<string[]>('main', `
    return [...document.querySelectorAll('section[aria-label] li')].map((li) => li.textContent);`);

/** Holds the shortcut in the editor, speaks, runs `meanwhile` while still holding, and lets go. */
async function holdAndSpeak(meanwhile?: () => Promise<void>): Promise<void> {
  execFileSync('xdotool', ['keydown', HOLD]);
  // A failure may end the dictation before the microphone's first audio.
  await until('the dictation starts', () => dictationView(app), (v) => ['listening', 'processing', 'error'].includes(v.captureState), 30_000);
  const player = play(speech);
  await new Promise((done) => player.once('exit', done));
  await meanwhile?.();
  execFileSync('xdotool', ['keyup', HOLD]);
}

const ended = () =>
  until('the dictation ended', () => dictationView(app), (v) => ['error', 'idle', 'done'].includes(v.captureState), 60_000);

beforeAll(async () => {
  peers = await startFixedPeers();
  const { user, session } = await peers.control.createUser('dictation.failures@quillnote.test');
  userId = user.id;
  app = new AppDriver();
  await app.start();
  await signInForDictation(app, session);
  // What the overlay pill shows, as it shows it.
  await app.eval('overlay', `
    window.__shownTexts = [];
    const root = document.querySelector('[data-root="overlay"]');
    new MutationObserver(() => {
      const text = root.querySelector('.overlay-text')?.textContent;
      if (text && window.__shownTexts.at(-1) !== text) window.__shownTexts.push(text);
    }).observe(root, { subtree: true, childList: true, characterData: true });`);
  speech = speechFile(mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? '/tmp', 'failures-')), 'Hello from QuillNote');
  ({ editor } = await openEditor());
}, 400_000);

afterEach(async () => {
  execFileSync('xdotool', ['keyup', HOLD]);
  restoreMicrophone?.();
  restoreMicrophone = undefined;
  await peers.control.clearFaults();
  await app.eval('main', `
    const m = await window.__quillnoteModules;
    m.mainDictation().controller.resetDictation();
    const store = m.pageBackups();
    for (const b of await store.list(${JSON.stringify(userId)})) await store.delete(b.id);`);
  await overlayTexts();
});

afterAll(async () => {
  execFileSync('xdotool', ['keyup', HOLD]);
  editor?.kill();
  other?.kill();
  await app?.stop();
  await peers?.close();
});

describe('dictation failures as a person sees them', () => {
  it.each([
    ['en', en],
    ['de', de],
  ] as [string, Catalog][])('the speech service is down (%s): its message, the audio in recovery, nothing typed', async (locale, catalog) => {
    await app.chooseLanguage(locale);
    await peers.control.fault({ path: '/transcribe-websocket', action: 'cut', times: 0 });
    try {
      await holdAndSpeak();
      const state = await ended();
      expect(state.captureState).toBe('error');
      expect(state.status).toBe(keptForRecovery(catalog, catalog.errors.connectionLost));
      expect(await overlayTexts()).toContain(catalog.overlayMessages.nothingInserted);
      const [backup, ...more] = await backups();
      expect(more).toEqual([]);
      expect(backup).toMatchObject({ status: 'failed' });
      expect(backup.size).toBeGreaterThan(0);
      await until('the recovery panel lists it', recoveryRows, (rows) => rows.length === 1, 10_000);
      expect((await recoveryRows())[0]).toContain(catalog.errors.connectionLost);
      expect(await editor.text()).toBe('');
    } finally {
      await app.chooseLanguage('en');
    }
  }, 120_000);

  it('the backend answers 500 for the dictation key: its message, the audio in recovery, nothing typed', async () => {
    // What the functions platform answers for a function that failed (no JSON, its error code in a header),
    // late enough that the microphone has recorded: the audio so far is kept.
    await peers.control.fault({
      method: 'POST', path: '/functions/v1/create-dictation-session', status: 500, delayMs: 1500,
      body: 'Internal Server Error', headers: { 'sb-error-code': 'EDGE_FUNCTION_ERROR' }, times: 0,
    });
    await holdAndSpeak();
    const state = await ended();
    expect(state.captureState).toBe('error');
    // The functions client's sentence for any failed answer reads as the general failure.
    expect(state.status).toBe(keptForRecovery(en, en.runtimeErrors.unexpected));
    const shown = await overlayTexts();
    expect(shown).toContain(en.overlayMessages.nothingInserted);
    expect(shown).not.toContain(en.overlayMessages.micFailed);
    const [backup] = await backups();
    expect(backup).toMatchObject({ status: 'failed' });
    expect(backup.size).toBeGreaterThan(0);
    expect(await editor.text()).toBe('');
  }, 120_000);

  // The sound server moves the recording to the input left (the sink's monitor here, a laptop's own
  // microphone on a real desk): the dictation ends rather than going on with another input's sound.
  it('the microphone is removed mid-dictation: its message, the audio so far in recovery, nothing typed', async () => {
    const [module] = execFileSync('pactl', ['list', 'short', 'modules']).toString().split('\n')
      .map((line) => line.split('\t'))
      .filter(([, name, args]) => name === 'module-remap-source' && /source_name=virtmic\b/.test(args ?? ''));
    expect(module).toBeDefined();
    restoreMicrophone = () => {
      execFileSync('pactl', ['load-module', 'module-remap-source', ...module[2].split(' ')]);
      execFileSync('pactl', ['set-default-source', 'virtmic']);
    };
    await holdAndSpeak(async () => {
      execFileSync('pactl', ['unload-module', module[0]]);
      await until('the dictation notices', () => dictationView(app), (v) => v.captureState !== 'listening', 30_000);
    });
    const state = await ended();
    expect(state.captureState).toBe('error');
    expect(state.status).toBe(keptForRecovery(en, en.errors.micUnavailable));
    expect(await overlayTexts()).toContain(en.overlayMessages.nothingInserted);
    const [backup] = await backups();
    expect(backup).toMatchObject({ status: 'failed' });
    expect(backup.size).toBeGreaterThan(0);
    expect(await editor.text()).toBe('');
  }, 120_000);

  it('the editor is closed before the text arrives: nothing goes into the window now in front, the text waits to be copied', async () => {
    let otherXid: string;
    ({ editor: other, xid: otherXid } = await openEditor('other'));
    execFileSync('xdotool', ['windowactivate', '--sync', await editor.ready]);
    await holdAndSpeak(async () => {
      // The person closes the editor with its close button and goes on in the other window.
      expect(await other!.ask(`close-window ${await editor.ready}`)).toBe('ok');
      await until('the editor is gone', async () => editor.exited, (gone) => gone, 10_000);
      execFileSync('xdotool', ['windowactivate', '--sync', otherXid]);
    });
    const state = await ended();
    expect(state.captureState).toBe('error');
    expect(state.lastText).toBe('Hello from QuillNote.');
    expect(state.status).toBe(en.dictation.insertFailed);
    expect(await overlayTexts()).toContain(en.overlayMessages.readyToCopy);
    const [backup] = await backups();
    expect(backup).toMatchObject({ status: 'failed' });
    expect(backup.error).toBe(en.errors.insertionFailed.replace('{detail}', 'The Mac app containing your cursor is no longer available. Your dictation is saved in QuillNote.'));
    expect(await other.text()).toBe('');
  }, 120_000);
});
