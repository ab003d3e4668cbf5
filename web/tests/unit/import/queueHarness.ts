// The import queue over the backend stand-in (real HTTPS, real jobs and storage) and a scripted native side
// that behaves as the native import commands do: a copy makes a folder, compression answers parts inside
// it, a discard removes it and stops a compression that runs; the part uploader PUTs and completes like the
// native uploader.
import type { SupabaseClient } from '@supabase/supabase-js';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import type { MediaProbe } from '../../../src/import/duration';
import { ImportQueue, type ImportDeps } from '../../../src/import/importQueue';
import type { CompressedAudioPart, MeetingUploadRequest } from '../../../src/shell/nativeTypes';
import { readJob } from '../../../src/transcription/prepareTranscription';
import type { TrustedOrigins } from '../../../src/transcription/urlCheck';
import { signedIn, standInOrigins, type StandIn } from '../standIn';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

export class FakeNative {
  readonly folders = new Map<string, Map<string, Uint8Array<ArrayBuffer>>>();
  readonly discards: string[] = [];
  compressions = 0;
  /** Durations of the parts the next compression makes. */
  partDurations: number[] = [60];
  /** Held open until a test releases it. */
  compressGate?: Deferred<void>;
  uploadGate?: Deferred<void>;
  private serial = 0;

  constructor(private readonly peers: StandIn) {}

  copy = async (file: File, onProgress: (sent: number) => void, signal: AbortSignal): Promise<string> => {
    const id = `import-${++this.serial}`;
    this.folders.set(id, new Map([['source', new Uint8Array(await file.arrayBuffer())]]));
    signal.throwIfAborted();
    onProgress(file.size);
    return id;
  };

  compress = async (id: string, duration: number, _partSeconds: number, onProgress: (s: number) => void): Promise<CompressedAudioPart[]> => {
    this.compressions++;
    if (!this.folders.has(id)) throw new Error('The audio import was not found.');
    onProgress(duration / 2);
    await this.compressGate?.promise;
    const folder = this.folders.get(id);
    if (!folder) throw new Error('The audio compression was cancelled.');
    return this.partDurations.map((seconds, index) => {
      const bytes = new TextEncoder().encode(`OggS part ${index + 1} of ${id}`);
      folder.set(`part-${index + 1}.ogg`, bytes);
      return { path: `/cache/audio-import/${id}/part-${index + 1}.ogg`, bytes: bytes.length, durationSeconds: seconds, mimeType: 'audio/ogg', extension: 'ogg' };
    });
  };

  discard = async (id: string): Promise<void> => {
    this.discards.push(id);
    this.folders.delete(id);
  };

  /** What the native uploader does with a part: PUT it to the signed address, then post the completion. */
  readonly uploads: MeetingUploadRequest[] = [];

  uploadFile = async (request: MeetingUploadRequest): Promise<void> => {
    this.uploads.push(request);
    const [, , , id, name] = request.path.split('/');
    const bytes = this.folders.get(id!)?.get(name!);
    if (!bytes) throw new Error('The audio file is missing.');
    const send = this.peers.control.fetch;
    const put = await send(request.uploadUrl, { method: 'PUT', headers: { 'Content-Type': request.mimeType }, body: bytes });
    if (!put.ok) throw new Error(`Audio upload failed (${put.status}).`);
    await this.uploadGate?.promise;
    const post = await send(request.completionUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-quillnote-job-token': request.completionToken },
      body: JSON.stringify({ jobId: request.jobId }),
    });
    if (!post.ok) throw new Error(`QuillNote could not start transcription (${post.status}).`);
  };
}

/** Durations by file name; a name not listed has 90 s. */
export function probeOf(durations: Record<string, number>, gate?: Deferred<void>, active?: { now: number; most: number }): MediaProbe {
  return {
    async readDuration(file) {
      const name = file.name;
      if (active) active.most = Math.max(active.most, ++active.now);
      await gate?.promise;
      if (active) active.now--;
      return durations[name] ?? 90;
    },
  };
}

export interface Harness {
  queue: ImportQueue;
  native: FakeNative;
  client: SupabaseClient;
  played: { transcriptionId: string; offset: number }[];
  completed: { count: number };
}

export async function harness(
  peers: StandIn,
  options: { probe?: MediaProbe; fetch?: typeof fetch; installedApp?: boolean; origins?: TrustedOrigins } = {},
): Promise<Harness> {
  const { client } = await signedIn(peers, 'import');
  const native = new FakeNative(peers);
  const played: Harness['played'] = [];
  const completed = { count: 0 };
  // The File the probe sees is re-labelled by type; keep the name for the scripted durations.
  const probe = options.probe ?? probeOf({});
  const deps: ImportDeps = {
    client,
    catalog: () => CATALOGS.en,
    uploadFile: native.uploadFile,
    fetch: options.fetch ?? peers.control.fetch,
    origins: options.origins ?? standInOrigins(peers),
    sleep: async () => {},
    installedApp: options.installedApp ?? true,
    probe,
    copy: native.copy,
    compress: native.compress,
    discard: native.discard,
    readJob: (jobId, notFound) => readJob(client, jobId, notFound),
    registerPlayback: (transcriptionId, _file, offset) => played.push({ transcriptionId, offset }),
    onCompleted: () => completed.count++,
  };
  return { queue: new ImportQueue(deps), native, client, played, completed };
}
