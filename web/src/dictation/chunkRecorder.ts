// What the dictation recorder needs of a media recorder, and the choice between the engine's own
// MediaRecorder (where it records WebM/Opus, as Chromium does) and our WebCodecs recorder (WebKitGTK,
// whose MediaRecorder writes only MP4). Both hand out WebM/Opus blobs every timeslice, so everything
// after this point has one code path.
import { WebCodecsRecorder } from './webCodecsRecorder';

export const WEBM_OPUS = 'audio/webm;codecs=opus';

/** A recorder's chunk: the engine's MediaRecorder hands out blobs, our WebCodecs recorder bytes. */
export type RecordedChunk = Blob | Uint8Array<ArrayBuffer>;

export const chunkSize = (chunk: RecordedChunk) => (chunk instanceof Blob ? chunk.size : chunk.byteLength);

export async function chunkBytes(chunk: RecordedChunk): Promise<Uint8Array> {
  return chunk instanceof Blob ? new Uint8Array(await chunk.arrayBuffer()) : chunk;
}

export interface ChunkRecorder {
  readonly state: RecordingState;
  readonly mimeType: string;
  ondataavailable: ((event: { data: RecordedChunk }) => void) | null;
  onerror: ((event: Event) => void) | null;
  onstop: ((event: Event) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
  /** Settles once audio flows into the recorder, where starting takes a while (an audio graph to build). */
  readonly running?: Promise<void>;
}

function mediaRecorderRecordsWebm(): boolean {
  return typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported?.(WEBM_OPUS) === true;
}

/** Whether this web view can record dictation audio at all. */
export function recordingAvailable(): boolean {
  return mediaRecorderRecordsWebm() || WebCodecsRecorder.available() || typeof MediaRecorder !== 'undefined';
}

/** The requested MIME type, for the recorder's own answer when it gives none. */
export function requestedMimeType(): string | undefined {
  return mediaRecorderRecordsWebm() || WebCodecsRecorder.available() ? WEBM_OPUS : undefined;
}

/** Our handlers read only the event's data, so a MediaRecorder serves as it is. */
const asChunkRecorder = (recorder: MediaRecorder) => recorder as unknown as ChunkRecorder;

export function createChunkRecorder(stream: MediaStream, options: MediaRecorderOptions): ChunkRecorder {
  if (mediaRecorderRecordsWebm()) return asChunkRecorder(new MediaRecorder(stream, { ...options, mimeType: WEBM_OPUS }));
  if (WebCodecsRecorder.available()) return new WebCodecsRecorder(stream, options.audioBitsPerSecond ?? 64000);
  return asChunkRecorder(new MediaRecorder(stream, options));
}
