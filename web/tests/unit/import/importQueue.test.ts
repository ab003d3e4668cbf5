// @vitest-environment node
// The import queue end to end over the backend stand-in: what adding files makes of them, direct and split
// uploads with the jobs they start, retries that reach the same job until the backend gave it up, and
// removal at every stage of the work.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { activateLocaleContext, createLocaleContext } from '../../../src/i18n/context';
import { resolveMessage } from '../../../src/i18n/messages';
import type { ImportItem } from '../../../src/import/importItems';
import type { ImportQueue } from '../../../src/import/importQueue';
import { startStandIn, type StandIn } from '../standIn';
import { audioFile, HEADS, largeFile } from './fixtures';
import { deferred, harness, probeOf } from './queueHarness';

const en = CATALOGS.en;
let peers: StandIn;

beforeAll(async () => {
  peers = await startStandIn();
}, 60_000);

afterAll(async () => {
  await peers?.close();
});

beforeEach(() => activateLocaleContext(createLocaleContext('en', 'en')));

const text = (item: ImportItem | undefined) => resolveMessage(item?.message, en);

async function storedObjects(): Promise<{ key: string; bytes: number; contentType: string; sha256: string }[]> {
  const answer = await peers.control.fetch(`${peers.backendUrl}/__control/storage`);
  return ((await answer.json()) as { objects: { key: string; bytes: number; contentType: string; sha256: string }[] }).objects;
}

const jobOf = async (requestId: string) => (await peers.control.rows('transcription_jobs')).find((row) => row.request_id === requestId);

describe('adding files', () => {
  it('checks each new file once, three at a time, and tells what will happen to it', async () => {
    const gate = deferred<void>();
    const active = { now: 0, most: 0 };
    const { queue } = await harness(peers, {
      probe: probeOf({ 'long.m4a': 3_601, 'big.m4a': 1_200 }, gate, active),
    });
    const short = audioFile('short.mp3', HEADS.id3);
    const adding = queue.addFiles([
      short,
      audioFile('short.mp3', HEADS.id3), // the same file twice in one batch
      largeFile('big.m4a', HEADS.mp4, 62_914_560),
      audioFile('long.m4a', HEADS.mp4),
      audioFile('notes', HEADS.text),
      audioFile('clip.webm', HEADS.webm),
    ]);
    expect(queue.snapshot().busy).toBe(true);
    expect(queue.snapshot().items.map((item) => [item.file.name, item.status, text(item)])).toEqual([
      ['short.mp3', 'reading', en.audioImport.checking],
      ['big.m4a', 'reading', en.audioImport.checking],
      ['long.m4a', 'reading', en.audioImport.checking],
      ['notes', 'reading', en.audioImport.checking],
      ['clip.webm', 'reading', en.audioImport.checking],
    ]);
    gate.resolve();
    await adding;
    expect(active.most).toBe(3);
    const items = queue.snapshot().items;
    expect(items.map((item) => [item.file.name, item.status, text(item)])).toEqual([
      ['short.mp3', 'ready', 'Ready to upload'],
      ['big.m4a', 'ready', 'The file is 60 MB – we’ll compress it to about 3.5 MB before uploading.'],
      ['long.m4a', 'needsSplit', 'Longer than 60 minutes – it can be split into 2 parts.'],
      ['notes', 'invalid', en.errors.unsupportedFile],
      ['clip.webm', 'ready', 'Ready to upload'],
    ]);
    expect(items.every((item) => item.requestId === `desktop-import-${item.id}`)).toBe(true);
    expect(queue.snapshot().busy).toBe(false);

    queue.acceptSplit(items[2]!.id);
    expect(text(queue.snapshot().items[2])).toBe('Will be split into 2 parts of about 11 MB each');

    await queue.addFiles([short]);
    expect(queue.snapshot().items).toHaveLength(5);
    expect(resolveMessage(queue.snapshot().notice, en)).toBe(en.audioImport.alreadyQueued);
  });

  it('outside the installed app refuses what would need compressing', async () => {
    const { queue } = await harness(peers, { installedApp: false, probe: probeOf({ 'long.mp3': 3_700 }) });
    await queue.addFiles([largeFile('big.mp3', HEADS.id3, 52_428_801), audioFile('long.mp3', HEADS.id3)]);
    expect(queue.snapshot().items.map((item) => [item.status, text(item)])).toEqual([
      ['invalid', en.errors.fileTooLarge],
      ['invalid', 'This file is longer than 60 minutes. Split it, then try again.'],
    ]);
  });
});

describe('direct upload', () => {
  it('stores the file as it is under its sniffed type, then finds its transcript by polling', async () => {
    const { queue, played, completed } = await harness(peers);
    const file = audioFile('interview.mp3', HEADS.id3, 4096, 'audio/x-unknown');
    await queue.addFiles([file]);
    await queue.upload();
    const [item] = queue.snapshot().items;
    expect([item!.status, text(item)]).toEqual(['queued', en.audioImport.uploadedTranscribing]);
    expect(resolveMessage(queue.snapshot().notice, en)).toBe(en.audioImport.finished);

    const job = await jobOf(item!.requestId);
    expect(job).toMatchObject({ id: item!.jobId, source: 'import', mime_type: 'audio/mpeg', original_filename: 'interview.mp3', duration_seconds: 90, status: 'submitted' });
    const stored = (await storedObjects()).find((object) => object.key.endsWith(`${job!.id}.mp3`));
    expect(stored).toMatchObject({ bytes: 4096, contentType: 'audio/mpeg' });

    await peers.control.job(String(job!.id), { status: 'processing' });
    await queue.pollOnce();
    expect(queue.snapshot().items[0]!.status).toBe('queued');
    await peers.control.job(String(job!.id), { status: 'completed' });
    await queue.pollOnce();
    const done = queue.snapshot().items[0]!;
    expect([done.status, text(done)]).toEqual(['done', en.audioImport.transcriptReady]);
    expect(played).toEqual([{ transcriptionId: expect.any(String), offset: 0 }]);
    expect(completed.count).toBe(1);
    queue.clearCompleted();
    expect(queue.snapshot().items).toEqual([]);
  });

  it('retries reach the same job until the backend ends it, then a new one', async () => {
    const { queue } = await harness(peers);
    await queue.addFiles([audioFile('retry.ogg', HEADS.ogg)]);
    const first = queue.snapshot().items[0]!.requestId;

    // A lost upload keeps the request id: the retry reaches the same job.
    await peers.control.fault({ method: 'PUT', path: '/storage/v1/object/upload/sign/*', action: 'respond', status: 503, body: { error: 'unavailable' }, times: 1 });
    await queue.upload();
    let item = queue.snapshot().items[0]!;
    expect([item.status, text(item), item.requestId]).toEqual(['error', 'Audio upload failed (503).', first]);
    const job = await jobOf(first);

    // Meanwhile the backend gave the job up: the retry is refused once and moves to a new request id.
    await peers.control.job(String(job!.id), { status: 'cancelled' });
    await queue.upload();
    item = queue.snapshot().items[0]!;
    expect([item.status, text(item), item.jobId]).toEqual(['error', en.errors.importFailed, undefined]);
    expect(item.requestId).toMatch(/^desktop-import-[0-9a-f-]{36}$/);
    expect(item.requestId).not.toBe(first);

    await queue.upload();
    item = queue.snapshot().items[0]!;
    expect(item.status).toBe('queued');
    expect(item.jobId).not.toBe(job!.id);

    // A job that fails while transcribing: the error shows, and the next try has a new id again.
    await peers.control.job(item.jobId!, { status: 'failed', error_detail: 'Speech service rejected the audio.' });
    const before = item.requestId;
    await queue.pollOnce();
    item = queue.snapshot().items[0]!;
    expect([item.status, text(item), item.jobId]).toEqual(['error', 'Speech service rejected the audio.', undefined]);
    expect(item.requestId).not.toBe(before);
  });
});

describe('upload addresses', () => {
  it.each([
    { road: 'direct', file: () => audioFile('direct.mp3', HEADS.id3) },
    { road: 'a part', file: () => largeFile('part.mp3', HEADS.id3, 60_000_000) },
  ])('$road: an address off the trusted origins is refused before anything is sent', async ({ file }) => {
    const elsewhere = { host: 'quillnote.supabase.co', port: '443' };
    const { queue, native } = await harness(peers, { origins: { project: elsewhere, storage: elsewhere } });
    const before = (await storedObjects()).length;
    await queue.addFiles([file()]);
    await queue.upload();
    const item = queue.snapshot().items[0]!;
    expect([item.status, text(item)]).toEqual(['error', 'QuillNote refused an untrusted upload URL.']);
    expect(native.uploads).toEqual([]);
    expect(await storedObjects()).toHaveLength(before);
  });
});

describe('split upload', () => {
  it('uploads each part as its own job, renews only a failed part and resumes without compressing again', async () => {
    const { queue, native, played, completed } = await harness(peers, { probe: probeOf({ 'Board meeting.m4a': 7_300 }) });
    native.partDurations = [3_597, 3_597, 106];
    await queue.addFiles([audioFile('Board meeting.m4a', HEADS.mp4)]);
    queue.acceptSplit(queue.snapshot().items[0]!.id);
    const messages: string[] = [];
    const stop = queue.subscribe(() => messages.push(text(queue.snapshot().items[0])));
    await queue.upload();
    stop();
    expect(new Set(messages)).toEqual(
      new Set(['Will be split into 3 parts of about 11 MB each', 'Preparing the file… 0 %', 'Preparing the file… 99 %', 'Compressing… 0 %', 'Compressing… 50 %',
        'Uploading part 1 of 3…', 'Uploading part 2 of 3…', 'Uploading part 3 of 3…', en.audioImport.uploadedTranscribing]),
    );
    let item = queue.snapshot().items[0]!;
    const requestIds = item.parts!.map((part) => part.requestId);
    expect(requestIds).toEqual([1, 2, 3].map((n) => `${item.requestId}-part-${n}`));
    const jobs = await Promise.all(requestIds.map(jobOf));
    expect(jobs.map((job) => [job!.original_filename, job!.mime_type, job!.duration_seconds])).toEqual([
      ['Board meeting (part 1 of 3).ogg', 'audio/ogg', 3_597],
      ['Board meeting (part 2 of 3).ogg', 'audio/ogg', 3_597],
      ['Board meeting (part 3 of 3).ogg', 'audio/ogg', 106],
    ]);

    await peers.control.job(String(jobs[0]!.id), { status: 'completed' });
    await peers.control.job(String(jobs[1]!.id), { status: 'failed', error_code: 'audio_unreadable' });
    await queue.pollOnce();
    item = queue.snapshot().items[0]!;
    expect(item.status).toBe('queued'); // part 3 still transcribes
    expect(text(item)).toBe(en.audioImport.uploadedTranscribing);
    expect(item.parts!.map((part) => part.state)).toEqual(['done', 'error', 'queued']);
    expect(item.parts![1]!.requestId).toMatch(new RegExp(`^${requestIds[1]}-[a-z0-9]{8}$`));
    expect([item.parts![0]!.requestId, item.parts![2]!.requestId]).toEqual([requestIds[0], requestIds[2]]);

    await peers.control.job(String(jobs[2]!.id), { status: 'completed' });
    await queue.pollOnce();
    item = queue.snapshot().items[0]!;
    // The failure's own text was shown by the round that saw it; a later round only knows a part failed.
    expect([item.status, text(item)]).toEqual(['error', en.audioImport.failedRetry]);
    expect(played.map((p) => p.offset)).toEqual([0, 7_194]);

    await queue.upload();
    item = queue.snapshot().items[0]!;
    expect(native.compressions).toBe(1);
    expect(item.parts!.map((part) => part.state)).toEqual(['done', 'queued', 'done']);
    const renewed = await jobOf(item.parts![1]!.requestId);
    expect(renewed!.id).not.toBe(jobs[1]!.id);
    expect(native.discards).toEqual([]);

    await peers.control.job(String(renewed!.id), { status: 'completed' });
    await queue.pollOnce();
    item = queue.snapshot().items[0]!;
    expect([item.status, text(item), item.workId]).toEqual(['done', en.audioImport.transcriptReady, undefined]);
    expect(played.map((p) => p.offset)).toEqual([0, 7_194, 3_597]);
    expect(completed.count).toBe(4); // each part finished by a poll, and the retry run that found parts done
    expect(native.folders.size).toBe(0);
  });
});

describe('removing an item while its work runs', () => {
  it('during compression: the compression stops, its folder goes, and the next file uploads', async () => {
    const { queue, native } = await harness(peers);
    native.compressGate = deferred();
    await queue.addFiles([largeFile('big.wav', HEADS.wav, 60_000_000), audioFile('next.mp3', HEADS.id3)]);
    const uploading = queue.upload();
    await expect.poll(() => queue.snapshot().items[0]!.status).toBe('preparing');
    await expect.poll(() => text(queue.snapshot().items[0])).toBe('Compressing… 50 %');
    await queue.remove(queue.snapshot().items[0]!.id);
    native.compressGate.resolve();
    await uploading;
    expect(native.folders.size).toBe(0);
    expect(queue.snapshot().items.map((item) => [item.file.name, item.status])).toEqual([['next.mp3', 'queued']]);
    expect(queue.snapshot().busy).toBe(false);
  });

  it.each([
    { how: 'the item is removed', stop: (queue: ImportQueue) => queue.remove(queue.snapshot().items[0]!.id), left: 0 },
    { how: 'the card goes with its user', stop: async (queue: ImportQueue) => queue.dispose(), left: 1 },
  ])('during a direct upload, when $how: the transfer is aborted and nothing is stored', async ({ stop, left }) => {
    const sending = deferred<void>();
    const hanging: typeof fetch = (input, init) =>
      init?.method === 'PUT'
        ? new Promise((_, reject) => {
            sending.resolve();
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          })
        : peers.control.fetch(input, init);
    const { queue } = await harness(peers, { fetch: hanging });
    await queue.addFiles([audioFile('gone.flac', HEADS.flac)]);
    const before = (await storedObjects()).length;
    const uploading = queue.upload();
    await sending.promise;
    expect(queue.snapshot().items[0]!.status).toBe('uploading');
    await stop(queue);
    await uploading;
    expect(queue.snapshot().busy).toBe(false);
    expect(queue.snapshot().items).toHaveLength(left);
    expect(await storedObjects()).toHaveLength(before);
  });

  it('during a part upload: the folder goes and the finished upload changes nothing', async () => {
    const { queue, native } = await harness(peers, { probe: probeOf({ 'long.mp3': 4_000 }) });
    native.partDurations = [3_597, 403];
    native.uploadGate = deferred();
    await queue.addFiles([audioFile('long.mp3', HEADS.id3)]);
    queue.acceptSplit(queue.snapshot().items[0]!.id);
    const uploading = queue.upload();
    await expect.poll(() => text(queue.snapshot().items[0])).toBe('Uploading part 1 of 2…');
    await queue.remove(queue.snapshot().items[0]!.id);
    expect(native.folders.size).toBe(0);
    native.uploadGate.resolve();
    await uploading;
    expect(queue.snapshot()).toMatchObject({ items: [], busy: false });
  });

  it('a transcribing item cannot be removed', async () => {
    const { queue } = await harness(peers);
    await queue.addFiles([audioFile('stay.mp3', HEADS.id3)]);
    await queue.upload();
    await queue.remove(queue.snapshot().items[0]!.id);
    expect(queue.snapshot().items.map((item) => item.status)).toEqual(['queued']);
  });
});
