// A one-to-one call recorded in the real program and named from the user's calendar: the other person is
// heard through the computer's audio (a 1 kHz tone into the rig's output), then the user speaks into the
// microphone (a 440 Hz tone source). The speech stand-in hears two speakers where the tones are, the
// calendar stand-in holds the call's event, and the transcript dialog's matching card proposes the user's
// name for the microphone's speaker and the other attendee's for the computer's; choosing it saves both.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import en from '../../src/i18n/catalogs/en.json';
import { startFixedPeers } from './dictatingUser';
import { AppDriver, newAppHome } from './appDriver';
import { click, signInToMeetings } from './meetingPages';
import { speakersOfRuns, toneRuns } from './toneSpeakers';
import { clickWord, pause, playerReady } from './transcriptDialogs';

interface Peers {
  control: {
    createUser(email: string): Promise<{ user: { id: string }; session: Record<string, unknown> }>;
    rows(table: string): Promise<Record<string, unknown>[]>;
    job(id: string, change: Record<string, unknown>): Promise<{ transcription: Record<string, unknown> | null }>;
    objects(prefix?: string): Promise<{ key: string }[]>;
    object(key: string): Promise<{ bytes: Buffer } | undefined>;
    calendar(spec: Record<string, unknown>): Promise<unknown>;
  };
  close(): Promise<void>;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const TONE_MIC = 'qn_tone_mic';
const MIC_HZ = 440;
const COMPUTER_HZ = 1000;
let peers: Peers;
let app: AppDriver | undefined;
let toneModule: string | undefined;

const pactl = (...args: string[]) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
  // The user's microphone: a tone source, silent until the user speaks, and the system's default input.
  toneModule = pactl('load-module', 'module-sine-source', `source_name=${TONE_MIC}`, `frequency=${MIC_HZ}`);
  pactl('set-source-mute', TONE_MIC, '1');
  pactl('set-default-source', TONE_MIC);
}, 320_000);

afterAll(async () => {
  await app?.stop();
  pactl('set-default-source', 'virtmic');
  if (toneModule) pactl('unload-module', toneModule);
  await peers?.close();
});

/** The other person: `seconds` of the computer-audio tone through the rig's output. */
function otherPersonSpeaks(folder: string, seconds: number): Promise<unknown> {
  const file = join(folder, 'other-person.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file, 'synth', String(seconds), 'sine', String(COMPUTER_HZ), 'vol', '0.5']);
  const player = spawn('paplay', ['--device=virt_sink', '--latency-msec=20', file], { stdio: 'ignore' });
  return new Promise((done) => player.once('exit', done));
}

describe('speaker names from the calendar in the real program', () => {
  it('proposes the one-to-one names from the recording\'s sources and saves them', async () => {
    const email = `ada.${process.pid}@quillnote.test`;
    const { user, session } = await peers.control.createUser(email);
    const home = newAppHome();
    app = new AppDriver({ home });
    await app.start();
    await signInToMeetings(app, session);
    await app.waitFor('main', `return document.querySelector('.meeting-start')?.disabled === false`, 20_000);
    await app.eval('main', click('.meeting-start'));
    await app.waitFor('main', `return document.querySelector('.meeting-stop') !== null`, 20_000);

    // The other person first, a pause, then the user: a speaker numbered first is not the user's.
    await otherPersonSpeaks(home, 6);
    await sleep(2_000);
    pactl('set-source-mute', TONE_MIC, '0');
    await sleep(6_000);
    pactl('set-source-mute', TONE_MIC, '1');
    await sleep(1_000);
    await app.eval('main', click('.meeting-stop'));
    await app.waitFor('main', `return document.querySelector('.native-preview.meeting-queued') !== null`, 60_000);

    // The speech stand-in's transcript: a speaker wherever one tone sounds alone in the uploaded mix.
    const [job] = (await peers.control.rows('transcription_jobs')).filter((j) => j.user_id === user.id);
    const [object] = await peers.control.objects(`transcription-audio/${user.id}/`);
    const audio = await peers.control.object(object.key);
    const runs = toneRuns(audio!.bytes, [MIC_HZ, COMPUTER_HZ]);
    expect([...new Set(runs.map((run) => run.hz))]).toEqual([COMPUTER_HZ, MIC_HZ]);
    expect(runs.at(-1)!.hz).toBe(MIC_HZ);
    const { transcription } = await peers.control.job(String(job.id), { status: 'completed', ...speakersOfRuns(runs) });
    const start = Date.parse(String(transcription!.recording_started_at));
    const end = Date.parse(String(transcription!.recording_ended_at));
    expect(end - start).toBeGreaterThan(12_000);

    // The call in the user's calendar: the user, the other person, and a room (never a participant).
    await peers.control.calendar({
      userId: user.id, provider: 'google', email, events: [{
        id: 'weekly-1-1', title: 'Weekly 1:1', status: 'confirmed', isAllDay: false, isOutOfOffice: false,
        start: { timestampMs: start - 120_000, timeZone: 'Europe/Oslo' },
        end: { timestampMs: start + 1_800_000, timeZone: 'Europe/Oslo' },
        attendees: [
          { displayName: 'Ada Lovelace', email: email.toUpperCase(), responseStatus: 'accepted', isResource: false },
          { displayName: 'Grace Hopper', email: 'grace.hopper@example.org', responseStatus: 'accepted', isResource: false },
          { displayName: 'Room 4', email: 'room-4@resources.example.org', responseStatus: 'accepted', isResource: true },
        ],
      }],
    });

    // The finished meeting among the recent meetings, opened as a person does.
    await app.waitFor('main', `
      const row = document.querySelector('.recent-meetings-list [role="button"]');
      if (!row) document.querySelector('.recent-meetings-head button')?.click();
      row?.click();
      return document.querySelector('.transcript-detail') !== null;`, 90_000);
    await app.waitFor('main', `return document.querySelector('.transcript-detail .meeting-match .one-to-one button') !== null`, 30_000);
    const rows = `[...document.querySelectorAll('.transcript-detail .meeting-match .speaker-row')]`;
    const hints = await app.eval<string[]>('main', `return ${rows}.map((r) => r.textContent)`);
    expect(hints[0]).toContain(en.calendarMatch.mostlyComputer);
    expect(hints[1]).toContain(en.calendarMatch.mostlyMic);

    await app.eval('main', click('.transcript-detail .meeting-match .one-to-one button'));
    expect(await app.eval('main', `return ${rows}.map((r) => r.querySelector('input').value)`)).toEqual(['Grace Hopper', 'Ada Lovelace']);
    await app.eval('main', click('.transcript-detail .meeting-match .names-footer button'));
    await app.waitFor('main', `return document.querySelector('.transcript-detail .meeting-match .names-footer button').textContent === ${JSON.stringify(en.calendarMatch.namesSaved)}`, 20_000);
    const saved = (await peers.control.rows('transcriptions')).find((row) => row.id === transcription!.id);
    expect(saved?.speaker_labels).toEqual({ 1: 'Grace Hopper', 2: 'Ada Lovelace' });
    // The dialog reads the row again: its transcript's turns carry the names.
    await app.waitFor('main', `
      const turns = [...document.querySelectorAll('.transcript-detail .read-along section .segment-head strong')].map((e) => e.textContent);
      return turns.join('|') === 'Grace Hopper|Ada Lovelace';`, 20_000);

    // The recording the meeting kept plays in the dialog from a word of the user's turn.
    await playerReady(app);
    const firstOfUser = await app.eval<{ n: number; ms: number }>('main', `
      const word = document.querySelectorAll('.transcript-detail .read-along section')[1].querySelector('.rw');
      return { n: Number(word.dataset.w), ms: Number(word.dataset.ms) };`);
    expect(Math.abs((await clickWord(app, firstOfUser.n)) - firstOfUser.ms / 1000)).toBeLessThan(0.15);
    await pause(app);
  }, 360_000);
});
