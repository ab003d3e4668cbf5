// A meeting recorded in the real program against the backend stand-in, driven through the capture page
// as a person does: start, a few seconds of tone and speech into the rig's sound output (heard by both the
// microphone and the computer audio), stop, and the transcript finished with its recording times and the
// audio kept for playback. The same road started and stopped from the overlay. Then a recording cut by a
// crash, found again after the relaunch and uploaded.
import { execFileSync, type ChildProcess } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import en from '../../src/i18n/catalogs/en.json';
import { startFixedPeers } from './dictatingUser';
import { AppDriver, newAppHome } from './appDriver';
import { play } from './dictationAudio';
import { CONTINUE, click, signInToMeetings } from './meetingPages';

interface Peers {
  control: {
    createUser(email: string): Promise<{ user: { id: string }; session: Record<string, unknown> }>;
    rows(table: string): Promise<Record<string, unknown>[]>;
    job(id: string, change: Record<string, unknown>): Promise<unknown>;
    objects(prefix?: string): Promise<{ key: string; bytes: number; contentType: string }[]>;
  };
  close(): Promise<void>;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
let peers: Peers;
const running: AppDriver[] = [];
// Each case starts the sanitizer build once or twice; on a loaded two-core machine a start alone can take
// more than a minute.
const LIMIT = 360_000;

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
}, 320_000);

afterEach(async () => {
  for (const app of running.splice(0)) await app.stop();
});

afterAll(async () => {
  await peers?.close();
});

async function launch(home: string): Promise<AppDriver> {
  const app = new AppDriver({ home });
  running.push(app);
  await app.start();
  return app;
}

/** Records every state the card's live panel shows, from now on. */
const WATCH_STATES = `
  window.__meetingStates = [];
  const note = () => {
    const state = document.querySelector('.native-preview')?.className.replace('native-preview meeting-', '');
    if (state && window.__meetingStates.at(-1) !== state) window.__meetingStates.push(state);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, attributes: true, childList: true });
  note();`;

/** A second of 440 Hz, then a spoken sentence: sound that neither source can call silent. */
function toneAndSpeech(dir: string): string {
  const speech = join(dir, 'speech.wav');
  const tone = join(dir, 'tone.wav');
  const both = join(dir, 'tone-and-speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'We agreed to ship the meeting notes on Friday and review them next week.']);
  execFileSync('sox', ['-n', '-r', '22050', '-c', '1', tone, 'synth', '1', 'sine', '440', 'vol', '0.5']);
  execFileSync('sox', [tone, speech, both, 'pad', '0', '0.5']);
  return both;
}

const ended = (player: ChildProcess) => new Promise((done) => (player.exitCode !== null ? done(null) : player.once('exit', done)));

const dataFolder = (home: string) => {
  const data = join(home, 'data');
  const app = readdirSync(data).find((name) => existsSync(join(data, name, 'meeting-recovery')));
  if (!app) throw new Error('no recovery folder');
  return join(data, app);
};

describe('meetings in the real program', () => {
  it('records, uploads, and finishes with the recording times and the audio kept for playback', async () => {
    const { user, session } = await peers.control.createUser(`meeting.${process.pid}@quillnote.test`);
    const home = newAppHome();
    const app = await launch(home);
    await signInToMeetings(app, session);
    await app.waitFor('main', `return document.querySelector('.meeting-start')?.disabled === false`, 20_000);
    await app.eval('main', WATCH_STATES + click('.meeting-start'));
    await app.waitFor('main', `return document.querySelector('.meeting-stop') !== null`, 20_000);
    const started = Date.now();
    // The overlay follows the recording with its clock.
    await app.waitFor('overlay', `return /Recording \\d+:\\d\\d · stop/.test(document.querySelector('.desktop-overlay.meeting')?.textContent ?? '')`, 10_000);
    await ended(play(toneAndSpeech(home)));
    await sleep(Math.max(0, 5_000 - (Date.now() - started)));
    await app.eval('main', click('.meeting-stop'));
    await app.waitFor('main', `return document.querySelector('.native-preview.meeting-queued') !== null`, 60_000);
    const states = await app.eval<string[]>('main', 'return window.__meetingStates');
    expect(states).toEqual(['idle', 'starting', 'recording', 'processing', 'queued']);

    const [job] = (await peers.control.rows('transcription_jobs')).filter((j) => j.user_id === user.id);
    expect(job).toMatchObject({ status: 'submitted', source: 'recording' });
    expect(String(job.original_filename)).toMatch(/^QuillNote Desktop meeting started \d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
    const [object] = await peers.control.objects(`transcription-audio/${user.id}/`);
    expect(object.bytes).toBeGreaterThan(16_000 * 2 * 4); // at least four seconds of the 16 kHz recording

    // The backend finished without the times: the page's next poll writes them and keeps the audio.
    await peers.control.job(String(job.id), { status: 'completed', recording_started_at: null, recording_ended_at: null, recording_time_source: null });
    const deadline = Date.now() + 40_000;
    let transcript: Record<string, unknown> | undefined;
    while (!transcript?.recording_started_at) {
      if (Date.now() > deadline) throw new Error(`no recording times\n${app.log()}`);
      await sleep(250);
      transcript = (await peers.control.rows('transcriptions')).find((t) => t.job_id === job.id);
    }
    const span = Date.parse(String(transcript.recording_ended_at)) - Date.parse(String(transcript.recording_started_at));
    expect(span).toBeGreaterThan(4_000);
    expect(transcript.recording_time_source).toBe('capture');

    const folder = dataFolder(home);
    await app.waitFor('main', `return document.querySelector('.meeting-recovery-panel') === null`, 10_000);
    expect(readdirSync(join(folder, 'playback'))).toEqual([`${transcript.id}.wav`]);
    expect(readdirSync(join(folder, 'meeting-recovery')).filter((name) => !name.startsWith('.'))).toEqual([]);
    expect(await app.eval('main', `return document.querySelector('.meeting-message').textContent`)).toBe(en.meeting.readyInLibrary);
  }, LIMIT);

  it("starts from the overlay's quick actions into the capture page's meeting mode, and stops from the overlay's pill", async () => {
    const { user, session } = await peers.control.createUser(`meeting.overlay.${process.pid}@quillnote.test`);
    const home = newAppHome();
    const app = await launch(home);
    await signInToMeetings(app, session);
    await app.eval('main', `[...document.querySelectorAll('.capture-mode-switch button')].find((b) => b.textContent === ${JSON.stringify(en.capture.modeDictate)}).click();`);
    await app.waitFor('main', `return document.querySelector('.meeting-card') === null`);

    await app.waitFor('overlay', `document.querySelector('.desktop-overlay.idle')?.click(); return document.querySelector('.meeting-action') !== null`, 20_000);
    await app.eval('overlay', click('.meeting-action'));
    await app.waitFor('main', `return document.querySelector('.meeting-card .meeting-stop') !== null`, 20_000);
    await app.waitFor('overlay', `return document.querySelector('.desktop-overlay.meeting') !== null`, 10_000);
    await ended(play(toneAndSpeech(home)));
    await app.eval('overlay', click('.desktop-overlay.meeting'));
    await app.waitFor('main', `return document.querySelector('.native-preview.meeting-queued') !== null`, 60_000);
    const jobs = (await peers.control.rows('transcription_jobs')).filter((j) => j.user_id === user.id);
    expect(jobs.map((j) => j.status)).toEqual(['submitted']);
  }, LIMIT);

  it('offers a recording cut by a crash after the relaunch, and uploads it', async () => {
    const { user, session } = await peers.control.createUser(`meeting.crash.${process.pid}@quillnote.test`);
    const home = newAppHome();
    const first = await launch(home);
    await signInToMeetings(first, session);
    await first.waitFor('main', `return document.querySelector('.meeting-start')?.disabled === false`, 20_000);
    await first.eval('main', click('.meeting-start'));
    await first.waitFor('main', `return document.querySelector('.meeting-stop') !== null`, 20_000);
    await ended(play(toneAndSpeech(home)));
    process.kill(first.pid(), 'SIGKILL');
    await first.stop();
    running.splice(running.indexOf(first), 1);

    const second = await launch(home);
    await signInToMeetings(second, session);
    await second.waitFor('main', `return document.querySelector('.meeting-recovery-row') !== null`, 30_000);
    expect(await second.eval('main', `return document.querySelector('.meeting-message').textContent`)).toBe(en.meeting.interrupted);
    await second.eval('main', CONTINUE);
    await second.waitFor('main', `return document.querySelector('.native-preview.meeting-queued') !== null`, 60_000);
    const [job] = (await peers.control.rows('transcription_jobs')).filter((j) => j.user_id === user.id);
    expect(job.status).toBe('submitted');
    expect((await peers.control.objects(`transcription-audio/${user.id}/`)).length).toBe(1);
    expect(await second.eval('main', `return document.querySelector('.meeting-recovery-row [role=status]').textContent`)).toContain(en.meetingRecovery.creating);
  }, LIMIT);
});
