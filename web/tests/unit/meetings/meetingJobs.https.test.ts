// @vitest-environment node
// Meeting uploads and job polls against the backend stand-in over HTTPS, with the records in page storage
// and the native preparation and upload played by the page's own upload to the same addresses.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { LocalAudio, KEEP_KEY } from '../../../src/localAudio/localAudio';
import { MeetingJobs, MeetingUploadError, type MeetingJobsDeps } from '../../../src/meetings/meetingJobs';
import { MeetingRecords, buildRecord, type MeetingRecord } from '../../../src/meetings/records';
import type { MeetingUploadRequest } from '../../../src/shell/nativeTypes';
import { uploadForJob } from '../../../src/transcription/prepareTranscription';
import { callsSince, memoryStorage, signedIn, standInOrigins, startStandIn, type StandIn } from '../standIn';
import { T0, capture } from './fixtures';

const en = CATALOGS.en;
let peers: StandIn;

beforeAll(async () => {
  peers = await startStandIn();
}, 60_000);

afterAll(async () => {
  await peers?.close();
});

const PREPARED = { path: '/rec/meeting.m4a', bytes: 6, mimeType: 'audio/mp4' as const, extension: 'mp4' as const, optimized: true };
const PREPARE = '/functions/v1/prepare-transcription';

async function setup(options: { keep?: boolean } = {}) {
  const { client, userId } = await signedIn(peers, 'meeting');
  const storage = memoryStorage();
  if (options.keep === false) storage.setItem(KEEP_KEY, 'false');
  const deleted: string[] = [];
  const records = new MeetingRecords(() => storage, { delete: async (path) => void deleted.push(path) });
  const retained = vi.fn(async (_path: string, transcriptionId: string) => `/playback/${transcriptionId}.wav`);
  const localAudio = new LocalAudio({
    storage: () => storage,
    native: { retain: retained, exists: async () => true, prune: async () => 0, delete: async () => {}, assetUrl: (p) => p },
    audio: { put: async () => {}, get: async () => undefined, delete: async () => {}, list: async () => [] },
    now: () => T0,
    announce: () => {},
  });
  // The native uploader's part: the file to the signed address, then the completion with the job's token.
  const upload = vi.fn(async (request: MeetingUploadRequest) => {
    const job = { jobId: request.jobId, status: '', phase: 'waiting' as const, uploadUrl: request.uploadUrl, completionUrl: request.completionUrl, completionToken: request.completionToken };
    await uploadForJob(job, new Blob([new Uint8Array([0, 0, 0, 24, 0x66, 0x74])]), request.mimeType, { notReady: 'x', uploadFailed: 'Upload failed ({status}).', submitFailed: 'Submit failed ({status}).' }, { fetch: peers.control.fetch, origins: standInOrigins(peers) });
  });
  const sleeps: number[] = [];
  const deps: MeetingJobsDeps = {
    client,
    records,
    native: { prepare: vi.fn(async () => ({ ...PREPARED })), upload },
    sessionUserId: async () => userId,
    keepForPlayback: (args) => localAudio.keepMeetingRecording(args),
    catalog: () => en,
    sleep: async (ms) => void sleeps.push(ms),
  };
  const record = buildRecord({ userId, capture: capture({ id: crypto.randomUUID() }), microphoneName: 'Mic', systemAudioName: 'All computer audio', now: T0 + 6_000 });
  records.upsert(record);
  const calls = await callsSince(peers);
  const prepares = async () => (await calls()).filter((c) => c.path === PREPARE).map((c) => c.json as Record<string, unknown>);
  return { deps, jobs: new MeetingJobs(deps), records, record, userId, deleted, retained, upload, sleeps, prepares, storage };
}

const transcript = async (id: string) => (await peers.control.rows('transcriptions')).find((r) => r.id === id)!;

// Each case makes several HTTPS round trips; a loaded two-core machine needs more than the default 5 s.
const HTTPS = { timeout: 30_000 };

describe('a meeting upload', HTTPS, () => {
  it('sends the recording with its times and activity, queues it, and finishes with the times written and the audio kept', async () => {
    const { jobs, records, record, deleted, retained, prepares } = await setup();
    const changes = vi.fn();
    const jobId = await jobs.upload(record, changes);
    expect(records.get(record.id)).toMatchObject({ status: 'queued', jobId, uploadPath: PREPARED.path, uploadMimeType: 'audio/mp4' });
    expect(changes.mock.calls.length).toBeGreaterThanOrEqual(3);
    expect(await prepares()).toEqual([{
      requestId: `desktop-meeting-${record.id}-0`, desktopOnly: false, durationSeconds: 5, source: 'recording', mimeType: 'audio/mp4',
      originalFilename: 'QuillNote Desktop meeting started 2026-03-02T09-15-00-000Z.mp4',
      recordingStartedAt: '2026-03-02T09:15:00.000Z', recordingEndedAt: '2026-03-02T09:15:05.000Z', recordingTimeSource: 'capture',
      sourceActivity: { version: 1, windowMs: 500, bins: 'mmmmmsssbb' }, language: 'auto', smartNotesLanguage: 'auto',
    }]);
    const job = (await peers.control.rows('transcription_jobs')).find((j) => j.id === jobId)!;
    expect(job.status).toBe('submitted');

    expect(await jobs.poll(records.get(record.id)!)).toEqual({ state: 'waiting' });
    // The backend made the transcript without the times: the poll writes them.
    await peers.control.job(jobId, { status: 'completed', recording_started_at: null, recording_ended_at: null, recording_time_source: null });
    const result = await jobs.poll(records.get(record.id)!);
    expect(result).toMatchObject({ state: 'completed' });
    const id = (result as { transcriptionId: string }).transcriptionId;
    expect(await transcript(id)).toMatchObject({ recording_started_at: '2026-03-02T09:15:00+00:00', recording_ended_at: '2026-03-02T09:15:05+00:00', recording_time_source: 'capture' });
    expect(retained).toHaveBeenCalledWith(record.path, id);
    expect(deleted).toEqual([record.path]);
    expect(records.get(record.id)).toBeUndefined();
  });

  it('makes one job for two uploads at once', async () => {
    const { jobs, record, prepares, upload } = await setup();
    const [a, b] = await Promise.all([jobs.upload(record), jobs.upload(record)]);
    expect(a).toBe(b);
    expect(await prepares()).toHaveLength(1);
    expect(upload).toHaveBeenCalledTimes(1);
  });

  it('repeats a call lost to the network once after 1,500 ms', async () => {
    const { jobs, records, record, prepares, sleeps } = await setup();
    await peers.control.fault({ method: 'POST', path: PREPARE, action: 'cut', times: 1 });
    await jobs.upload(record);
    expect(sleeps).toEqual([1_500]);
    expect(await prepares()).toHaveLength(2); // the cut call, then the repeat
    expect(records.get(record.id)!.status).toBe('queued');
  });

  it.each([
    ['submitting', 'queued without an upload'],
    ['processing', 'queued without an upload'],
  ])('takes an answer "%s" as %s', async (status) => {
    const { jobs, records, record, upload } = await setup();
    await peers.control.fault({ method: 'POST', path: PREPARE, status: 200, body: { jobId: 'c2a5b9a4-5a55-4d5c-9a50-1f1f1f1f1f1f', status } });
    expect(await jobs.upload(record)).toBe('c2a5b9a4-5a55-4d5c-9a50-1f1f1f1f1f1f');
    expect(records.get(record.id)).toMatchObject({ status: 'queued', jobId: 'c2a5b9a4-5a55-4d5c-9a50-1f1f1f1f1f1f' });
    expect(upload).not.toHaveBeenCalled();
  });

  it('moves to the next request id after the backend reports the job failed', async () => {
    const { jobs, records, record, prepares } = await setup();
    await peers.control.fault({ method: 'POST', path: PREPARE, status: 200, body: { jobId: 'c2a5b9a4-5a55-4d5c-9a50-2f2f2f2f2f2f', status: 'failed' } });
    const failure = await jobs.upload(record).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(MeetingUploadError);
    expect(failure).toMatchObject({ name: 'MeetingUploadError', message: en.errors.meetingAttemptEnded, code: 'job_failed' });
    expect(records.get(record.id)).toMatchObject({ status: 'failed', attempt: 1, errorCode: 'job_failed' });
    expect(records.get(record.id)).not.toHaveProperty('jobId');
    await jobs.upload(records.get(record.id)!);
    expect((await prepares()).map((p) => p.requestId)).toEqual([`desktop-meeting-${record.id}-0`, `desktop-meeting-${record.id}-1`]);
  });

  const saved = en.errors.meetingSaved;
  it.each([
    ['a 401', { status: 401, body: { error: 'unauthorized', message: 'Missing token' } }, en.errors.meetingSignIn.replace('{saved}', saved), 'unauthorized'],
    ['another refusal', { status: 400, body: { error: 'invalid_request', message: 'x' } }, en.errors.meetingStartFailed.replace('{saved}', saved), 'invalid_request'],
    ['an answer without a job', { status: 200, body: { status: 'awaiting_upload' } }, en.errors.meetingPrepareFailed, undefined],
    ['no upload addresses', { status: 200, body: { jobId: 'c2a5b9a4-5a55-4d5c-9a50-3f3f3f3f3f3f', status: 'awaiting_upload' } }, en.errors.meetingUploadNotReady, undefined],
  ])('maps %s to the text the user reads', async (_, fault, message, code) => {
    const { jobs, records, record } = await setup();
    await peers.control.fault({ method: 'POST', path: PREPARE, ...fault });
    await expect(jobs.upload(record)).rejects.toMatchObject({ message, code });
    const failed = records.get(record.id)!;
    expect(failed).toMatchObject({ status: 'failed', error: message });
    expect(failed.errorCode).toBe(code);
  });

  it('keeps the job of a failed upload, so the retry continues it', async () => {
    const { jobs, records, record, upload, prepares } = await setup();
    upload.mockRejectedValueOnce(new Error('The upload could not reach the storage service.'));
    await expect(jobs.upload(record)).rejects.toThrow('The upload could not reach the storage service.');
    const failed = records.get(record.id)!;
    expect(failed).toMatchObject({ status: 'failed', error: 'The upload could not reach the storage service.' });
    expect(failed.jobId).toBeDefined();
    expect(await jobs.upload(failed)).toBe(failed.jobId);
    expect((await prepares()).map((p) => p.requestId)).toEqual([0, 0].map((n) => `desktop-meeting-${record.id}-${n}`));
  });

  it("refuses another account's recording before touching it", async () => {
    const { jobs, records, record, deps } = await setup();
    deps.sessionUserId = async () => 'someone-else';
    await expect(jobs.upload(record)).rejects.toThrow(en.errors.meetingOtherAccount);
    expect(records.get(record.id)!.status).toBe('ready');
  });
});

describe('polling a meeting job', HTTPS, () => {
  async function uploaded(options?: { keep?: boolean }) {
    const s = await setup(options);
    const jobId = await s.jobs.upload(s.record);
    return { ...s, jobId };
  }

  it('finds the job by its request id when the record never learned it', async () => {
    const { jobs, records, record, jobId } = await uploaded();
    records.patch(record.id, { jobId: undefined, status: 'failed' });
    await peers.control.job(jobId, { status: 'processing' });
    expect(await jobs.poll(records.get(record.id)!)).toEqual({ state: 'waiting' });
    expect(records.get(record.id)).toMatchObject({ jobId, status: 'queued' });

    const fresh = await setup();
    expect(await fresh.jobs.poll(fresh.record)).toEqual({ state: 'waiting' });
    expect(fresh.records.get(fresh.record.id)).not.toHaveProperty('jobId');
  });

  it('leaves recording times already on the transcript alone', async () => {
    const { jobs, records, record, jobId } = await uploaded();
    await peers.control.job(jobId, { status: 'completed', recording_started_at: '2026-03-02T08:00:00Z', recording_ended_at: '2026-03-02T08:30:00Z', recording_time_source: 'calendar' });
    const result = (await jobs.poll(records.get(record.id)!)) as { transcriptionId: string };
    expect(await transcript(result.transcriptionId)).toMatchObject({ recording_started_at: '2026-03-02T08:00:00+00:00', recording_time_source: 'calendar' });
  });

  it('keeps the record when the times cannot be written, and finishes in the next round', async () => {
    const { jobs, records, record, jobId, deleted } = await uploaded();
    await peers.control.job(jobId, { status: 'completed', recording_started_at: null, recording_ended_at: null });
    await peers.control.fault({ method: 'PATCH', path: '/rest/v1/transcriptions', status: 503, body: { code: '57014', message: 'canceling statement', details: null, hint: null } });
    await expect(jobs.poll(records.get(record.id)!)).rejects.toThrow(en.errors.meetingTimeNotSaved);
    expect(records.get(record.id)).toBeDefined();
    expect(deleted).toEqual([]);
    expect(await jobs.poll(records.get(record.id)!)).toMatchObject({ state: 'completed' });
  });

  it('deletes instead of keeping when local audio is switched off', async () => {
    const { jobs, records, record, jobId, deleted, retained } = await uploaded({ keep: false });
    await peers.control.job(jobId, { status: 'completed' });
    expect(await jobs.poll(records.get(record.id)!)).toMatchObject({ state: 'completed' });
    expect(retained).not.toHaveBeenCalled();
    expect(deleted).toEqual([record.path]);
    expect(records.get(record.id)).toBeUndefined();
  });

  it.each([
    [{ status: 'failed', error_code: 'audio_unreadable', error_detail: 'The audio could not be decoded.' }, 'The audio could not be decoded.'],
    [{ status: 'cancelled', error_code: 'cancelled_by_user' }, 'cancelled_by_user'],
    [{ status: 'canceled' }, en.errors.meetingJobFailed],
  ])('ends a job %j as failed: %s', async (change, error) => {
    const { jobs, records, record, jobId } = await uploaded();
    await peers.control.job(jobId, change);
    expect(await jobs.poll(records.get(record.id)!)).toEqual({ state: 'failed', error });
    const failed: MeetingRecord = records.get(record.id)!;
    expect(failed).toMatchObject({ status: 'failed', error, attempt: 1 });
    expect(failed).not.toHaveProperty('jobId');
  });

  it('waits while an upload of the record runs', async () => {
    const { jobs, record, deps } = await setup();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    deps.native.prepare = async () => {
      await held;
      return { ...PREPARED };
    };
    const running = jobs.upload(record);
    expect(await jobs.poll(record)).toEqual({ state: 'waiting' });
    release();
    await running;
  });
});
