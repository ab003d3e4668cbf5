// The main page's meeting state machine over a scripted native capture and job steps: the start guards,
// what a stop does with silent sources, the polls, the launch recovery and the overlay's view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { resolveMessage } from '../../../src/i18n/messages';
import { MeetingFlow, POLL_INTERVAL_MS, type MeetingFlowDeps, type MeetingOverlay } from '../../../src/meetings/meetingFlow';
import type { MeetingJobs, PollResult } from '../../../src/meetings/meetingJobs';
import { MeetingRecords, buildRecord, type MeetingRecord } from '../../../src/meetings/records';
import type { MeetingCaptureResult, RecoveredMeetingCapture } from '../../../src/shell/nativeTypes';
import { memoryStorage } from '../standIn';
import { T0, capture } from './fixtures';

const en = CATALOGS.en;
const STARTED = { id: capture().id, microphoneName: 'USB Mic', systemAudioName: 'All computer audio', recordingStartedAtEpochMs: T0 };

function setup(options: { stop?: () => Promise<MeetingCaptureResult>; recover?: () => Promise<RecoveredMeetingCapture[]> } = {}) {
  const storage = memoryStorage();
  const deleted: string[] = [];
  const records = new MeetingRecords(() => storage, { delete: async (path) => void deleted.push(path) });
  const uploads: string[] = [];
  const running = new Set<string>();
  const polls: PollResult[] = [];
  const jobs = {
    upload: vi.fn(async (record: MeetingRecord, onChange: () => void) => {
      uploads.push(record.id);
      records.patch(record.id, { status: 'queued', jobId: 'job-1' });
      onChange();
      return 'job-1';
    }),
    poll: vi.fn(async (): Promise<PollResult> => polls.shift() ?? { state: 'waiting' }),
    uploading: (id: string) => running.has(id),
  };
  const overlay: MeetingOverlay & { seen: string[] } = {
    seen: [],
    allowed: () => true,
    starting() { this.seen.push('starting'); },
    recording(s) { this.seen.push(`recording ${s}`); },
    processing() { this.seen.push('processing'); },
    queued() { this.seen.push('queued'); },
    error() { this.seen.push('error'); },
    idle() { this.seen.push('idle'); },
    finishDictationFirst() { this.seen.push('finish dictation'); },
  };
  const env = { userId: 'u1' as string | undefined, systemAudio: true, updating: false, dictating: false, now: T0 + 250 };
  const native = {
    start: vi.fn(async () => ({ ...STARTED })),
    stop: vi.fn(options.stop ?? (async () => capture())),
    recover: vi.fn(options.recover ?? (async () => [])),
    reveal: vi.fn(async () => {}),
  };
  const refreshAccount = vi.fn();
  const deps: MeetingFlowDeps = {
    records,
    jobs: jobs as unknown as MeetingJobs,
    native,
    userId: () => env.userId,
    systemAudio: () => env.systemAudio,
    installingUpdate: () => env.updating,
    dictationBusy: () => env.dictating,
    devices: () => ({ microphoneId: 'input:2:USB Mic', systemAudioId: '' }),
    refreshAccount,
    installedApp: true,
    overlay,
    catalog: () => en,
    now: () => env.now,
  };
  const flow = new MeetingFlow(deps);
  const message = () => resolveMessage(flow.current.message, en, 'runtimeErrors.generic');
  return { flow, records, jobs, native, overlay, env, uploads, polls, running, deleted, refreshAccount, message, storage };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('starting a meeting', () => {
  it.each([
    ['nobody signed in', { userId: undefined }],
    ['no computer audio', { systemAudio: false }],
    ['an update being installed', { updating: true }],
  ])('does nothing with %s', async (_, change) => {
    const { flow, native, env } = setup();
    Object.assign(env, change);
    await flow.start();
    expect(native.start).not.toHaveBeenCalled();
    expect(flow.current.state).toBe('idle');
  });

  it('asks to finish a running dictation first', async () => {
    const { flow, native, env, overlay, message } = setup();
    env.dictating = true;
    await flow.start();
    expect(native.start).not.toHaveBeenCalled();
    expect([flow.current.state, message(), overlay.seen]).toEqual(['idle', en.meeting.finishDictationFirst, ['finish dictation']]);
  });

  it('records with the stored devices and counts the time from the capture, or the page clock without it', async () => {
    const { flow, native, env, overlay } = setup();
    await flow.start();
    expect(native.start).toHaveBeenCalledWith({ userId: 'u1', microphoneId: 'input:2:USB Mic', systemAudioId: null });
    expect(flow.current).toMatchObject({ state: 'recording', recordingStart: T0, elapsedSeconds: 0.25 });
    env.now = T0 + 65_000;
    vi.advanceTimersByTime(500);
    expect(flow.current.elapsedSeconds).toBe(65);
    expect(overlay.seen).toEqual(['starting', 'recording 0.25', 'recording 65']);
    await flow.start(); // already recording
    expect(native.start).toHaveBeenCalledTimes(1);

    const second = setup();
    second.native.start.mockResolvedValueOnce({ ...STARTED, recordingStartedAtEpochMs: undefined as unknown as number });
    await second.flow.start();
    expect(second.flow.current.recordingStart).toBe(T0 + 250);
  });

  it('shows a failed start and can start again', async () => {
    const { flow, native, message } = setup();
    native.start.mockRejectedValueOnce(new Error('Computer audio is not available.'));
    await flow.start();
    expect([flow.current.state, message()]).toEqual(['error', 'Computer audio is not available.']);
    await flow.start();
    expect(flow.current.state).toBe('recording');
  });
});

describe('stopping a meeting', () => {
  async function recordAndStop(warnings: string[]) {
    const s = setup({ stop: async () => capture({ warnings }) });
    await s.flow.start();
    await s.flow.stop();
    return s;
  }

  it.each([
    ['no usable sound', ['The microphone track appears silent.', 'The computer-audio track contained no audio frames.'], 'error', en.meeting.noUsableSound, false],
    ['computer audio silent', ['The computer-audio track appears silent.'], 'queued', `${en.meeting.micOnlyReady} ${en.meeting.uploaded}`, true],
    ['microphone silent', ['The microphone track contained no audio frames.'], 'queued', `${en.meeting.computerOnly} ${en.meeting.uploaded}`, true],
    ['both heard', [], 'queued', en.meeting.uploaded, true],
  ])('%s', async (_, warnings, state, text, uploaded) => {
    const { flow, records, uploads, message } = await recordAndStop(warnings);
    expect([flow.current.state, message(), uploads.length > 0]).toEqual([state, text, uploaded]);
    expect(flow.current.started).toBeUndefined();
    const record = records.get(capture().id)!;
    if (uploaded) expect(record.status).toBe('queued');
    else expect(record).toMatchObject({ status: 'failed', error: en.meeting.noSoundError });
  });

  it('builds the record with the devices and the start the recording had', async () => {
    const { flow, records } = await recordAndStop([]);
    expect(records.get(capture().id)).toMatchObject({ userId: 'u1', microphoneName: 'USB Mic', systemAudioName: 'All computer audio', recordingStartedAt: new Date(T0).toISOString() });
    expect(flow.current.records.map((r) => r.id)).toEqual([capture().id]);
  });

  it('ignores a second stop while processing', async () => {
    let finish!: (c: MeetingCaptureResult) => void;
    const { flow, native } = setup({ stop: () => new Promise((resolve) => (finish = resolve)) });
    await flow.start();
    const first = flow.stop();
    await flow.stop();
    expect(native.stop).toHaveBeenCalledTimes(1);
    finish(capture());
    await first;
    expect(flow.current.state).toBe('queued');
  });

  it.each([
    ['an upload failure shows its text', new Error('Sign in again to transcribe this meeting.'), 'Sign in again to transcribe this meeting.'],
    ['anything else the safe-copy sentence', 'boom', en.meeting.couldNotFinish],
  ])('%s', async (_, failure, text) => {
    const s = setup();
    s.jobs.upload.mockRejectedValueOnce(failure);
    await s.flow.start();
    await s.flow.stop();
    expect([s.flow.current.state, s.message(), s.flow.current.started]).toEqual(['error', text, undefined]);
  });
});

describe('polling and the record actions', () => {
  async function queued() {
    const s = setup();
    await s.flow.start();
    await s.flow.stop();
    return s;
  }

  it('polls at once when the list changes and every 8 s until nothing is left, then reports completion', async () => {
    const { flow, jobs, polls, refreshAccount, records, message } = await queued();
    await vi.advanceTimersByTimeAsync(0);
    const first = jobs.poll.mock.calls.length;
    expect(first).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(jobs.poll.mock.calls.length).toBe(first + 1);
    polls.push({ state: 'completed', transcriptionId: 't1' });
    records.patch(capture().id, { status: 'queued' });
    await records.remove(records.get(capture().id)!);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect([flow.current.state, message()]).toEqual(['idle', en.meeting.readyInLibrary]);
    expect(refreshAccount).toHaveBeenCalled();
    const after = jobs.poll.mock.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(jobs.poll.mock.calls.length).toBe(after);
  });

  it('shows a failed job unless a recording is on its way', async () => {
    const { flow, polls, message } = await queued();
    polls.push({ state: 'failed', error: '' });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect([flow.current.state, message()]).toEqual(['error', en.meeting.transcriptionFailed]);

    const busy = await queued();
    await busy.flow.start();
    busy.polls.push({ state: 'failed', error: 'audio_unreadable' });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(busy.flow.current.state).toBe('recording');
  });

  it('retries a record into the queue, and reports a failed retry to the caller too', async () => {
    const { flow, jobs, records, message } = await queued();
    const record = records.get(capture().id)!;
    await flow.retry(record);
    expect([flow.current.state, message()]).toEqual(['queued', en.meeting.retryUploaded]);
    jobs.upload.mockRejectedValueOnce(new Error('The meeting upload is not ready yet.'));
    await expect(flow.retry(record)).rejects.toThrow('The meeting upload is not ready yet.');
    expect([flow.current.state, message()]).toEqual(['error', 'The meeting upload is not ready yet.']);
  });

  it('deleting the last record leaves a running recording alone', async () => {
    const { flow, records, deleted, message } = await queued();
    await flow.start();
    await flow.delete(records.get(capture().id)!);
    expect(deleted).toEqual([capture().path]);
    expect(flow.current.state).toBe('recording');
    await flow.stop();
    expect(flow.current.records.map((r) => r.id)).toEqual([capture().id]);
    await flow.delete(records.get(capture().id)!);
    expect([flow.current.state, message()]).toEqual(['idle', en.meeting.readyToCapture]);
  });
});

describe('launch recovery', () => {
  const rebuilt = (id: string): RecoveredMeetingCapture => ({
    userId: 'u1', createdAtEpochMs: T0, microphoneName: 'USB Mic', systemAudioName: 'All computer audio', capture: capture({ id, recordingTimeSource: 'recovery_manifest' }),
  });

  it('makes interrupted uploads ready and offers a recording it never knew', async () => {
    const known = buildRecord({ userId: 'u1', capture: capture({ id: 'known' }), microphoneName: 'Mic', systemAudioName: 'All', now: T0 });
    const s = setup({ recover: async () => [rebuilt('new'), rebuilt('known')] });
    s.records.upsert({ ...known, status: 'uploading', error: 'old' });
    s.records.upsert({ ...known, id: 'busy', status: 'uploading' });
    s.running.add('busy');
    await s.flow.recoverInterrupted('u1');
    expect(s.records.get('known')).toMatchObject({ status: 'ready', recordingTimeSource: 'capture' });
    expect(s.records.get('known')).not.toHaveProperty('error');
    expect(s.records.get('busy')!.status).toBe('uploading');
    expect(s.records.get('new')).toMatchObject({ status: 'ready', createdAt: new Date(T0).toISOString(), recordingTimeSource: 'recovery_manifest' });
    expect([s.flow.current.state, s.message()]).toEqual(['error', en.meeting.interrupted]);
    await s.flow.recoverInterrupted('u1');
    expect(s.native.recover).toHaveBeenCalledTimes(1);
  });

  it('changes nothing for known recordings only, and runs again after a failure', async () => {
    const s = setup();
    s.native.recover.mockRejectedValueOnce(new Error('The recovery folder could not be read.'));
    await s.flow.recoverInterrupted('u1');
    expect(s.flow.current.state).toBe('idle');
    await s.flow.recoverInterrupted('u1');
    expect(s.native.recover).toHaveBeenCalledTimes(2);
    expect(s.flow.current.state).toBe('idle');
  });
});
