// Hold-to-talk in the real program, the way a person uses it: a signed-in user with onboarding done works in
// another application's text editor, holds Ctrl+Shift+Space (pressed with XTEST), speaks into the microphone
// and lets go. The text from the speech stand-in lands at the editor's cursor and the clipboard holds again
// what the user had copied before.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { AppDriver } from './appDriver';
import { type Editor, openEditor, until } from './insertTarget';
import { play, speechFile } from './dictationAudio';
import { dictationView as view, type Peers, signInForDictation, startFixedPeers } from './dictatingUser';

const SPOKEN = 'Hello from QuillNote';
const TEXT = 'Hello from QuillNote.';
const BEFORE = 'What the user had copied';

let peers: Peers;
let app: AppDriver;
let editor: Editor;

beforeAll(async () => {
  peers = await startFixedPeers();
  const { session } = await peers.control.createUser('dictation.shortcut@quillnote.test');
  app = new AppDriver();
  await app.start();
  await signInForDictation(app, session);

  ({ editor } = await openEditor());
  await editor.ask(`copy-text ${Buffer.from(BEFORE).toString('base64')}`);
}, 400_000);

afterAll(async () => {
  execFileSync('xdotool', ['keyup', 'ctrl', 'shift', 'space']);
  editor?.kill();
  await app?.stop();
  await peers?.close();
});

describe('hold to talk in another application', () => {
  it('types the spoken text at the editor\'s cursor and gives the clipboard back', async () => {
    const dir = mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? '/tmp', 'shortcut-'));
    const speech = speechFile(dir, SPOKEN);

    execFileSync('xdotool', ['keydown', 'ctrl+shift+space']);
    await until('the microphone records', () => view(app), (v) => v.captureState === 'listening', 30_000);
    const player = play(speech);
    await new Promise((done) => player.once('exit', done));
    execFileSync('xdotool', ['keyup', 'ctrl+shift+space']);

    expect(await until('the text arrives in the editor', () => editor.text(), (text) => text !== '', 60_000)).toBe(TEXT);
    // Insertion borrows the clipboard for the paste and puts the user's copy back afterwards.
    await until('the clipboard holds the user\'s copy again', () => editor.clipboard(), (text) => text === BEFORE, 10_000);
    expect(await view(app)).toMatchObject({ lastText: TEXT, lastTextSaved: true });
    expect(['done', 'idle']).toContain((await view(app)).captureState);
  }, 150_000);
});
