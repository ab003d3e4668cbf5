// A transcript's recording in the real program, against the backend stand-in: a long meeting kept as the
// program's own AAC file, a short one kept as WAV, a dictation's WebM audio, and an import split in two
// parts that share one file. Each plays in the web view's media element, seeks by a word of the read-along
// and by the slider, changes speed, and marks the word under the audio. Then a title saved while the row
// was deleted elsewhere keeps the edit and says why it failed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import en from '../../src/i18n/catalogs/en.json';
import { startFixedPeers } from './dictatingUser';
import { AppDriver, newAppHome } from './appDriver';
import { signIn } from './meetingPages';
import {
  clickButton, clickWord, closeDialog, dragSlider, marksWord, openLibraryDictation, openLibraryTranscript, pause,
  playerReady, playerView, playsPast, timedTranscript,
} from './transcriptDialogs';

interface Peers {
  backendUrl: string;
  anonKey: string;
  control: {
    createUser(email: string): Promise<{ user: { id: string }; session: Record<string, unknown> & { access_token: string } }>;
    insertRows(table: string, rows: Record<string, unknown>[]): Promise<Record<string, unknown>[]>;
    rows(table: string): Promise<Record<string, unknown>[]>;
    fetch: typeof fetch;
  };
  close(): Promise<void>;
}

let peers: Peers;
let app: AppDriver;
let home: string;
let userId: string;
let accessToken: string;
// The sanitizer build's start and an AAC encode of 200 s of audio on a loaded two-core machine.
const LIMIT = 240_000;

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
  const { user, session } = await peers.control.createUser(`playback.${process.pid}@quillnote.test`);
  userId = user.id;
  accessToken = session.access_token;
  home = newAppHome();
  app = new AppDriver({ home });
  await app.start();
  await signIn(app, session);
}, 480_000);

afterAll(async () => {
  await app?.stop();
  await peers?.close();
});

/** The program's recovery folder, where a meeting's recording waits for its transcript. */
function recoveryFolder(): string {
  const data = join(home, 'data');
  const [name, ...others] = readdirSync(data);
  if (!name || others.length > 0) throw new Error(`not one data folder: ${readdirSync(data).join(', ')}`);
  // Made by the first meeting recorded on this computer.
  const folder = join(data, name, 'meeting-recovery');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  return folder;
}

const sox = (...args: string[]) => execFileSync('sox', args);

async function insertMeeting(fields: Record<string, unknown>): Promise<string> {
  const [row] = await peers.control.insertRows('transcriptions', [{
    user_id: userId, status: 'completed', source: 'recording', language: 'en', ai_insights_status: 'failed',
    original_filename: 'QuillNote Desktop meeting started 2026-12-17T09-00-00Z.wav', ...fields,
  }]);
  return String(row.id);
}

/** A recording in the recovery folder, kept for playback through the program's own keep road. */
async function keepMeeting(wav: string, transcriptionId: string): Promise<string> {
  return app.eval<string>('main', `
    const m = await window.__quillnoteModules;
    const kept = await m.pageLocalAudio().keepMeetingRecording({ path: ${JSON.stringify(wav)}, transcriptionId: ${JSON.stringify(transcriptionId)}, userId: ${JSON.stringify(userId)} });
    if (!kept) throw new Error('not kept');
    return JSON.parse(localStorage.getItem('quillnote.desktop.localAudio.v1'))[0].path;`);
}

/** A seek lands on the asked time, give or take a compressed frame. */
const expectLanding = (at: number, wanted: number) => expect(Math.abs(at - wanted), `landed at ${at}, not ${wanted}`).toBeLessThan(0.15);

/**
 * In the open transcript dialog: a word clicked plays from its start (plus the part's offset in the file)
 * and the marks follow the audio; the slider seeks; a speed applies to the element.
 */
async function seekByWordAndSlider(offset: number, word: number, slider: number): Promise<void> {
  await playerReady(app);
  expectLanding(await clickWord(app, word), offset + word);
  await playsPast(app, offset + word + 1.2);
  // The marks follow the playing audio onto the next word.
  await app.waitFor('main', `return Number(document.querySelector('.modal .rw.current')?.dataset.w) > ${word}`);
  await pause(app);
  // One word a second: at rest, the current word is the one whose second the audio is in.
  const { time } = await playerView(app);
  await marksWord(app, Math.floor(time - offset));

  expectLanding(await dragSlider(app, slider), offset + slider);
  await marksWord(app, slider);
  let view = await playerView(app);
  expect(view.clocks[0]).toBe(`0:${String(slider).padStart(2, '0')}`);

  await clickButton(app, '.modal .audio-speeds button', '1.5x');
  view = await playerView(app);
  expect(view.rate).toBe(1.5);
  expect(await app.eval('main', `return document.querySelector('.modal .audio-speeds [aria-pressed="true"]').textContent`)).toBe('1.5x');
}

describe('the recording player and read-along in the real program', () => {
  it('plays a long meeting kept as the program\'s AAC file, seeking far into it', async () => {
    const id = await insertMeeting({ title: 'Long planning', duration_seconds: 200, ...timedTranscript(200) });
    const wav = join(recoveryFolder(), 'long-meeting.wav');
    // Over 6 MiB of 16 kHz WAV: the program sends, and keeps, its AAC file instead.
    sox('-n', '-r', '16000', '-c', '1', '-b', '16', wav, 'synth', '200', 'sine', '330', 'vol', '0.3');
    const prepared = await app.eval<{ mimeType: string }>('main', `return window.__QUILLNOTE__.invoke('prepare_meeting_upload', { path: ${JSON.stringify(wav)} })`);
    expect(prepared.mimeType).toBe('audio/mp4');
    const kept = await keepMeeting(wav, id);
    expect(kept.endsWith(`/playback/${id}.mp4`)).toBe(true);

    await openLibraryTranscript(app, id);
    await seekByWordAndSlider(0, 150, 40);
    expect((await playerView(app)).duration).toBeCloseTo(200, 0);
    await closeDialog(app);
  }, LIMIT);

  it('plays a meeting kept as WAV', async () => {
    const id = await insertMeeting({ title: 'Short sync', duration_seconds: 12, ...timedTranscript(12) });
    const wav = join(recoveryFolder(), 'short-meeting.wav');
    sox('-n', '-r', '16000', '-c', '1', '-b', '16', wav, 'synth', '12', 'sine', '440', 'vol', '0.3');
    expect((await keepMeeting(wav, id)).endsWith(`/playback/${id}.wav`)).toBe(true);

    await openLibraryTranscript(app, id);
    await seekByWordAndSlider(0, 4, 9);

    // The Space key from the keyboard plays and pauses while the dialog itself has the focus.
    const main = (await app.windows()).find((w) => w.label === 'main')!;
    execFileSync('xdotool', ['windowactivate', '--sync', String(main.xid)]);
    const paused = `return document.querySelector('.modal .audio-player audio').paused`;
    execFileSync('xdotool', ['key', 'space']);
    await app.waitFor('main', `${paused} === false`);
    // At once, as a quick second press does: the start it overtakes is no failure of the recording.
    execFileSync('xdotool', ['key', 'space']);
    await app.waitFor('main', paused);
    expect(await app.eval('main', `return document.querySelector('.modal .audio-unavailable')`)).toBeNull();
    await closeDialog(app);
  }, LIMIT);

  it('plays each part of a split import from its own offset in the one file', async () => {
    const [first, second] = [
      await insertMeeting({ title: 'Lecture (part 1)', source: 'import', duration_seconds: 10, original_filename: 'lecture.wav', ...timedTranscript(10) }),
      await insertMeeting({ title: 'Lecture (part 2)', source: 'import', duration_seconds: 10, original_filename: 'lecture.wav', ...timedTranscript(10) }),
    ];
    const file = join(home, 'lecture.wav');
    sox('-n', '-r', '16000', '-c', '1', '-b', '16', file, 'synth', '20', 'sine', '550', 'vol', '0.3');
    // As the import does for each finished part: the file chosen by the user, at the part's offset.
    await app.eval('main', `
      const m = await window.__quillnoteModules;
      const bytes = Uint8Array.from(atob(${JSON.stringify(readFileSync(file).toString('base64'))}), (c) => c.charCodeAt(0));
      const file = new File([bytes], 'lecture.wav', { type: 'audio/wav' });
      m.pageLocalAudio().registerImportPlayback(${JSON.stringify(first)}, file, 0);
      m.pageLocalAudio().registerImportPlayback(${JSON.stringify(second)}, file, 10);`);

    await openLibraryTranscript(app, second);
    await seekByWordAndSlider(10, 3, 6);
    // The part's own length and position, not the file's.
    expect((await playerView(app)).clocks).toEqual(['0:06', '0:10']);
    await closeDialog(app);

    await openLibraryTranscript(app, first);
    await seekByWordAndSlider(0, 3, 6);
    expect((await playerView(app)).clocks).toEqual(['0:06', '0:20']);
    await closeDialog(app);
  }, LIMIT);

  it('plays a dictation\'s kept WebM audio in its dialog', async () => {
    const webm = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6', '-c:a', 'libopus', '-b:a', '64k', '-f', 'webm', '-'], { maxBuffer: 1 << 24 });
    const text = 'Remember to water the plants on Friday.';
    await app.eval('main', `
      const m = await window.__quillnoteModules;
      const id = crypto.randomUUID();
      await m.pageHistory().put({ id, userId: ${JSON.stringify(userId)}, createdAt: new Date().toISOString(), durationSeconds: 6, text: ${JSON.stringify(text)} });
      const audio = new Blob([Uint8Array.from(atob(${JSON.stringify(webm.toString('base64'))}), (c) => c.charCodeAt(0))], { type: 'audio/webm' });
      if (!(await m.pageLocalAudio().keepDictationAudio({ id, userId: ${JSON.stringify(userId)}, audio, mimeType: 'audio/webm' }))) throw new Error('not kept');`);

    await openLibraryDictation(app, text);
    await playerReady(app);
    await app.eval('main', `document.querySelector('.modal .audio-play').click();`);
    await playsPast(app, 1);
    await pause(app);
    expectLanding(await dragSlider(app, 4), 4);
    await clickButton(app, '.modal .audio-speeds button', '2x');
    const view = await playerView(app);
    // Written as a stream, without its length: the dialog's player gets it with length and cues.
    expect(view.clocks).toEqual(['0:04', '0:06']);
    expect(view.duration).toBeCloseTo(6, 0);
    expect(view.rate).toBe(2);
    await closeDialog(app);
  }, LIMIT);

  it('keeps a title typed for a row deleted meanwhile, and says the transcript is gone', async () => {
    const id = await insertMeeting({ title: 'Budget review', duration_seconds: 12, ...timedTranscript(12) });
    await openLibraryTranscript(app, id);
    await app.eval('main', `
      document.querySelector('.modal h2 button[aria-label=${JSON.stringify(en.libraryDetail.editTitle)}]').click();`);
    await app.waitFor('main', `return document.querySelector('.modal .title-form input') !== null`);
    await app.eval('main', `
      const field = document.querySelector('.modal .title-form input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Budget review, final');
      field.dispatchEvent(new Event('input', { bubbles: true }));`);

    // Deleted on another device: the web app's own request.
    const deleted = await peers.control.fetch(`${peers.backendUrl}/rest/v1/transcriptions?id=eq.${id}`, {
      method: 'DELETE', headers: { apikey: peers.anonKey, authorization: `Bearer ${accessToken}` },
    });
    expect(deleted.ok).toBe(true);
    expect((await peers.control.rows('transcriptions')).some((row) => row.id === id)).toBe(false);

    await app.eval('main', `document.querySelector('.modal .title-form button[type="submit"]').click();`);
    await app.waitFor('main', `return document.querySelector('.modal .detail-alert[role="alert"]') !== null`);
    expect(await app.eval('main', `return document.querySelector('.modal .detail-alert[role="alert"]').textContent`)).toBe(en.errors.transcriptGone);
    expect(await app.eval('main', `return document.querySelector('.modal .title-form input')?.value`)).toBe('Budget review, final');
    await closeDialog(app);
  }, LIMIT);
});
