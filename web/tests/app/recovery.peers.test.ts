// A failed dictation's backup in the real program: the speech session keeps it in the page database, its
// audio survives a restart, the capture page's recovery panel lists it and its "Save audio" writes it into
// the desktop's downloads folder, and the audio kept for playback plays and seeks in the web view.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startFixedPeers } from './dictatingUser';
import { AppDriver, newAppHome } from './appDriver';

// The user of the stored session the driver signs the page in with.
const USER_ID = '00000000-0000-4000-8000-00000000a11c';

let peers: { close(): Promise<void> };
let app: AppDriver | undefined;

beforeAll(async () => {
  peers = await startFixedPeers<{ close(): Promise<void> }>();
}, 320_000);

afterAll(async () => {
  await app?.stop();
  await peers?.close();
});

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** The user's backups as the page reads them, the audio as base64. */
const listBackups = (driver: AppDriver, userId: string) =>
  driver.eval<{ id: string; status: string; error?: string; createdAt: string; mimeType: string; audio: string }[]>('main', `
    const m = await window.__quillnoteModules;
    const list = await m.pageBackups().list(${JSON.stringify(userId)});
    const base64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    return Promise.all(list.map(async (b) => ({ ...b, audio: await base64(b.audio) })));`);

describe('dictation backups in the real program', () => {
  it('keeps a failed dictation across a restart, saves its audio into the downloads folder and plays it back', async () => {
    const home = newAppHome();
    const downloads = join(home, 'Saved audio');
    mkdirSync(join(home, 'config'), { recursive: true });
    writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    const webm = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:a', 'libopus', '-b:a', '64k', '-f', 'webm', '-'], { maxBuffer: 1 << 24 });
    const userId = USER_ID;

    app = new AppDriver({ home });
    await app.start();
    // A key the speech service does not know: the dictation fails after the recorder stopped with audio.
    const outcome = await app.eval<{ text?: string; error?: string }>('main', `
      const m = await window.__quillnoteModules;
      const audio = Uint8Array.from(atob(${JSON.stringify(webm.toString('base64'))}), (c) => c.charCodeAt(0));
      return await m.dictateRecordedAudio({ apiKey: 'not-a-known-key', sessionId: 'none' }, audio, 4800, ${JSON.stringify(userId)});`);
    expect(outcome.error).toBeTruthy();
    const [backup] = await listBackups(app, userId);
    expect(backup).toMatchObject({ status: 'failed', error: outcome.error, mimeType: 'audio/webm', audio: webm.toString('base64') });

    const kept = await app.eval<boolean>('main', `
      const m = await window.__quillnoteModules;
      const [backup] = await m.pageBackups().list(${JSON.stringify(userId)});
      return m.pageLocalAudio().keepDictationAudio({ id: backup.id, userId: backup.userId, audio: backup.audio, mimeType: backup.mimeType });`);
    expect(kept).toBe(true);

    await app.stop();
    app = new AppDriver({ home });
    await app.start();
    expect((await listBackups(app, userId)).map((b) => [b.id, b.audio])).toEqual([[backup.id, webm.toString('base64')]]);

    const name = `QuillNote recovery ${backup.createdAt.replace(/[:.]/g, '-')}.webm`;
    await app.useStoredSession();
    const panel = `document.querySelector('section[aria-label="Local dictation recovery"]')`;
    await app.waitFor('main', `return ${panel}?.querySelectorAll('li').length === 1`, 20_000);
    expect(await app.eval<string>('main', `return ${panel}.textContent`)).toContain('1 failed dictation is safe on this computer.');
    await app.eval('main', `${panel}.querySelector('button[aria-label="Save recovery audio"]').click()`);
    const saved = join(downloads, name);
    for (const deadline = Date.now() + 15_000; !(existsSync(saved) && readFileSync(saved).length === webm.length); await sleep(100)) {
      if (Date.now() > deadline) throw new Error(`no ${name} in the downloads folder\n${app.log()}`);
    }
    expect(readFileSync(saved).equals(webm)).toBe(true);

    // The kept audio through the playback lookup, in a media element of the web view: it plays, and a seek
    // lands where asked.
    const played = await app.eval<{ playing: number; seekedTo: number; duration: number }>('main', `
      const m = await window.__quillnoteModules;
      const source = await m.pageLocalAudio().dictationSource(${JSON.stringify(backup.id)}, ${JSON.stringify(userId)});
      if (!source) throw new Error('no playback source');
      const audio = new Audio();
      audio.muted = true;
      audio.src = source.src;
      const until = (event, ok) => new Promise((done, fail) => {
        const timer = setTimeout(() => fail(new Error('no ' + event + ' (' + (audio.error && audio.error.message) + ')')), 20000);
        const check = () => { if (ok()) { clearTimeout(timer); audio.removeEventListener(event, check); done(); } };
        audio.addEventListener(event, check);
      });
      await audio.play();
      await until('timeupdate', () => audio.currentTime > 0.2);
      const playing = audio.currentTime;
      const seeked = until('seeked', () => true);
      audio.currentTime = 2;
      await seeked;
      const result = { playing, seekedTo: audio.currentTime, duration: audio.duration };
      audio.pause();
      source.release();
      return result;`);
    expect(played.playing).toBeGreaterThan(0.2);
    expect(played.seekedTo).toBeGreaterThanOrEqual(1.9);
    expect(played.seekedTo).toBeLessThan(3);
  });
});
