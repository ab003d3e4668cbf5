// One dictation's microphone recording: start attempts over a list of sample rates (a silent attempt gives
// way to the next rate), WebM/Opus chunks delivered to onData one after another in arrival order, and a
// stop that always ends within its limit with the stream closed or held warm.
import { currentCatalog } from '../i18n/context';
import { pickPlatform } from '../i18n/platform';
import {
  chunkBytes,
  chunkSize,
  createChunkRecorder,
  recordingAvailable,
  requestedMimeType,
  type ChunkRecorder,
  type RecordedChunk,
} from './chunkRecorder';
import { startMicrophone } from './micStart';
import { normaliseRates, type Rate } from './sampleRates';
import { markStartStep } from './startTimeline';
import { stopAllTracks, type WarmStreamPool } from './warmStreamPool';

export interface RecorderHandlers {
  onData(bytes: Uint8Array): void | Promise<void>;
  onError(error: unknown): void;
}

export interface ResolvedInput {
  deviceId?: string;
  sampleRates?: readonly Rate[];
}

export interface DictationRecorderOptions {
  constraints?: MediaTrackConstraints;
  recorderOptions?: MediaRecorderOptions;
  timesliceMs?: number;
  stopTimeoutMs?: number;
  pool?: WarmStreamPool;
  sampleRates?: readonly Rate[];
  resolveInput?: () => Promise<ResolvedInput>;
  silentRetryAfterMs?: number | ((attempt: number) => number);
}

export type RecorderDiagnostics = {
  recorderMime: string;
  recorderState: string;
  chunks: number;
  bytes: number;
  emptyChunks: number;
  firstChunkMs: number | undefined;
  trackState: string;
  trackMuted: boolean | null;
  trackEnabled: boolean | null;
  sampleRate: number | null;
  requestedRates: number[];
  attempts: number;
  bluetoothLike: boolean;
  warm: boolean;
};

const BLUETOOTH_WORDS = ['airpods', 'bluetooth', 'headset', 'handsfree', 'hands-free', 'buds', 'beats'];

export const micUnavailableText = () =>
  pickPlatform({
    windows: currentCatalog().errors.windowsMicUnavailable,
    linux: currentCatalog().errors.linuxMicUnavailable,
  });
export const micTimeoutText = () =>
  pickPlatform({ windows: currentCatalog().errors.windowsMicTimeout, linux: currentCatalog().errors.linuxMicTimeout });
export const recorderFailedText = () =>
  pickPlatform({ windows: 'Windows audio recorder failed.', linux: 'The audio recorder failed.' });

/** A one-shot signal. */
class Signal {
  fired = false;
  private fire_!: () => void;
  readonly promise = new Promise<void>((resolve) => (this.fire_ = resolve));
  fire(): void {
    this.fired = true;
    this.fire_();
  }
}

/** A start that passed its limit: the web view never answered. Not a rate problem, so no other rate is tried. */
class StartTimeout extends Error {}

function recorderError(event: Event): unknown {
  const carried = event as Event & { error?: unknown; message?: string };
  if (carried.error) return carried.error;
  if (carried.message) return new Error(carried.message);
  return new Error(recorderFailedText());
}

/** The recorders recording now, for the check after a device change. */
const recording = new Set<DictationRecorder>();

/**
 * After a device change: a recording whose microphone the web view no longer lists has lost it (the sound
 * server moved its stream to another input or ended it), and fails as an unavailable microphone, so the
 * dictation ends with the audio it has instead of going on with another input's sound or none.
 */
export async function checkRecordingInputs(): Promise<void> {
  await Promise.all([...recording].map((recorder) => recorder.checkInputPresent()));
}

export class DictationRecorder {
  constraints: MediaTrackConstraints;
  recorderOptions: MediaRecorderOptions;
  timesliceMs: number;
  stopTimeoutMs: number;
  pool: WarmStreamPool | undefined;
  sampleRates: Rate[];
  resolveInput: DictationRecorderOptions['resolveInput'];
  silentRetryAfterMs: DictationRecorderOptions['silentRetryAfterMs'];

  handlers: RecorderHandlers | undefined;
  recorder: ChunkRecorder | undefined;
  stream: MediaStream | undefined;
  streamConstraints: MediaTrackConstraints | undefined;
  chunks: RecordedChunk[] = [];
  dataQueue: Promise<void> = Promise.resolve();
  startInvoked = false;
  stopRequested = false;
  readonly startSettled = new Signal();
  readonly stopSignal = new Signal();
  stopTask: Promise<void> | undefined;
  mimeType = 'audio/webm';
  lastTrack: MediaStreamTrack | undefined;
  chunkCount = 0;
  byteCount = 0;
  emptyChunkCount = 0;
  firstChunkMs: number | undefined;
  attempts = 0;
  requestedRates: number[] = [];
  silentWhileLive: boolean | undefined;
  reusedWarmStream = false;
  workingSampleRate: number | undefined;

  constructor(options: DictationRecorderOptions = {}) {
    this.constraints = options.constraints ?? {
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    };
    this.recorderOptions = options.recorderOptions ?? { audioBitsPerSecond: 64000 };
    this.timesliceMs = options.timesliceMs ?? 80;
    this.stopTimeoutMs = options.stopTimeoutMs ?? 8000;
    this.pool = options.pool;
    this.sampleRates = normaliseRates(options.sampleRates);
    this.resolveInput = options.resolveInput;
    this.silentRetryAfterMs = options.silentRetryAfterMs;
  }

  /** Fails the recording when the web view no longer lists its microphone (see `checkRecordingInputs`). */
  async checkInputPresent(): Promise<void> {
    const deviceId = this.lastTrack?.getSettings().deviceId;
    if (!deviceId) return;
    let inputs: MediaDeviceInfo[];
    try {
      inputs = (await navigator.mediaDevices.enumerateDevices()).filter((device) => device.kind === 'audioinput');
    } catch {
      return;
    }
    // Without the permission the web view hides the ids, and nothing can be told.
    if (inputs.some((input) => !input.deviceId) || inputs.some((input) => input.deviceId === deviceId)) return;
    if (!recording.delete(this)) return;
    this.handlers?.onError(new DOMException('Requested device not found', 'NotFoundError'));
  }

  async start(handlers: RecorderHandlers): Promise<void> {
    this.startInvoked = true;
    this.handlers = handlers;
    try {
      await this.attemptAll();
    } catch (error) {
      this.abandonAttempt();
      throw error;
    } finally {
      this.startSettled.fire();
    }
  }

  private async attemptAll(): Promise<void> {
    if (typeof navigator.mediaDevices?.getUserMedia !== 'function' || !recordingAvailable()) {
      throw new Error(micUnavailableText());
    }
    if (this.resolveInput) {
      try {
        // Resolving asks the web view and the sound server; neither may answer, so it shares the start's limit.
        const resolved = (await this.withinStartLimit(this.resolveInput())) ?? {};
        if (resolved.deviceId) this.constraints = { ...this.constraints, deviceId: { exact: resolved.deviceId } };
        if (resolved.sampleRates) this.sampleRates = normaliseRates(resolved.sampleRates);
      } catch {
        // The chosen input and the default rate list still apply.
      }
      markStartStep('inputResolved');
      if (this.stopRequested) return;
    }
    const last = this.sampleRates.length - 1;
    for (let attempt = 0; attempt <= last; attempt++) {
      const rate = this.sampleRates[attempt];
      const constraints = rate === null ? { ...this.constraints } : { ...this.constraints, sampleRate: rate };
      if (rate !== null) this.requestedRates.push(rate);
      this.attempts += 1;

      let stream: MediaStream | undefined;
      try {
        stream = await this.withinStartLimit(this.open(constraints, attempt), (late) =>
          this.release(late, constraints, false),
        );
      } catch (error) {
        if (error instanceof StartTimeout || attempt === 0 || attempt === last) throw error;
        continue;
      }
      if (!stream) return;
      markStartStep(this.reusedWarmStream ? 'streamReused' : 'streamOpened');
      this.stream = stream;
      this.streamConstraints = constraints;
      if (this.stopRequested) {
        this.giveBack(false);
        return;
      }
      const firstAudio = this.startRecorder(stream, rate);
      await this.withinStartLimit(this.recorder?.running ?? Promise.resolve());
      markStartStep('recorderRunning');
      if (this.stopRequested) return;
      const wait = this.retryWait(attempt);
      if (wait === undefined || attempt === last) return;
      const outcome = await this.firstOf(firstAudio, wait);
      if (outcome !== 'silent') return;
      this.abandonAttempt();
    }
  }

  /**
   * Waits for one step of a start (the microphone's open, the recorder's audio) for at most the limit: the
   * web view may never answer. Answers undefined when a stop comes first; what the step gives later goes
   * to `late`.
   */
  private async withinStartLimit<T>(step: Promise<T>, late?: (value: T) => void): Promise<T | undefined> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const outcome = await Promise.race([
      step.then((value) => ({ value })),
      this.stopSignal.promise.then(() => ({ stopped: true as const })),
      new Promise<{ timedOut: true }>((resolve) => (timer = setTimeout(() => resolve({ timedOut: true }), this.stopTimeoutMs))),
    ]).finally(() => clearTimeout(timer));
    if ('value' in outcome) return outcome.value;
    if (late) {
      step.then(
        (value) => late(value),
        () => undefined,
      );
    }
    if ('timedOut' in outcome) throw new StartTimeout(micTimeoutText());
    return undefined;
  }

  private async open(constraints: MediaTrackConstraints, attempt: number): Promise<MediaStream> {
    if (!this.pool) return startMicrophone(constraints);
    const { stream, reused } = await this.pool.acquire(constraints);
    if (attempt === 0) this.reusedWarmStream = reused;
    return stream;
  }

  private retryWait(attempt: number): number | undefined {
    const wait = this.silentRetryAfterMs;
    return typeof wait === 'function' ? wait(attempt) : wait;
  }

  private async firstOf(firstAudio: Promise<void>, waitMs: number): Promise<'audio' | 'stopped' | 'silent'> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      return await Promise.race([
        firstAudio.then(() => 'audio' as const),
        this.stopSignal.promise.then(() => 'stopped' as const),
        new Promise<'silent'>((resolve) => (timer = setTimeout(() => resolve('silent'), waitMs))),
      ]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Starts the media recorder of an attempt; answers when its first non-empty chunk has arrived. */
  private startRecorder(stream: MediaStream, rate: Rate): Promise<void> {
    const requested = requestedMimeType();
    const recorder = createChunkRecorder(stream, this.recorderOptions);
    const created = Date.now();
    const firstAudio = new Signal();
    this.recorder = recorder;
    this.mimeType = recorder.mimeType || requested || 'audio/webm';
    this.chunks = [];
    this.lastTrack = stream.getAudioTracks()[0];
    recording.add(this);

    recorder.ondataavailable = ({ data }) => {
      if (this.recorder !== recorder) return;
      const size = data ? chunkSize(data) : 0;
      if (size === 0) {
        this.emptyChunkCount += 1;
        return;
      }
      this.chunkCount += 1;
      this.byteCount += size;
      this.firstChunkMs ??= Date.now() - created;
      markStartStep('firstChunk');
      if (!firstAudio.fired) {
        firstAudio.fire();
        if (rate !== null) this.workingSampleRate = rate;
      }
      this.chunks.push(data);
      this.dataQueue = this.dataQueue.then(() => this.deliver(data));
    };
    recorder.onerror = (event) => {
      if (this.recorder === recorder) this.handlers?.onError(recorderError(event));
    };
    recorder.start(this.timesliceMs);
    return firstAudio.promise;
  }

  private async deliver(chunk: RecordedChunk): Promise<void> {
    try {
      await this.handlers?.onData(await chunkBytes(chunk));
    } catch (error) {
      this.handlers?.onError(error);
    }
  }

  private abandonAttempt(): void {
    recording.delete(this);
    const recorder = this.recorder;
    this.recorder = undefined;
    if (recorder && recorder.state !== 'inactive') recorder.stop();
    this.chunks = [];
    this.giveBack(false);
  }

  /** Hands the current stream back: held warm in the pool, or closed. */
  private giveBack(keepWarm: boolean): void {
    const stream = this.stream;
    if (!stream) return;
    this.stream = undefined;
    this.release(stream, this.streamConstraints ?? this.constraints, keepWarm);
  }

  private release(stream: MediaStream, constraints: MediaTrackConstraints, keepWarm: boolean): void {
    if (this.pool) this.pool.release(stream, constraints, keepWarm);
    else stopAllTracks(stream);
  }

  prepareToStop(): Promise<void> {
    this.stopTask ??= this.runStop();
    return this.stopTask;
  }

  stop(): void {
    this.prepareToStop().catch((error) => this.handlers?.onError(error));
  }

  private runStop(): Promise<void> {
    recording.delete(this);
    this.stopRequested = true;
    this.stopSignal.fire();
    let timedOut = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        this.giveBack(false);
        reject(new Error(micTimeoutText()));
      }, this.stopTimeoutMs);
    });
    const work = (async () => {
      if (!this.startInvoked) {
        // A start may be about to be invoked in the same turn as the stop.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      if (this.startInvoked) await this.startSettled.promise;
      const recorder = this.recorder;
      if (recorder && recorder.state !== 'inactive') {
        await new Promise<void>((resolve) => {
          recorder.onstop = () => resolve();
          recorder.stop();
        });
      }
      await this.dataQueue;
      if (timedOut) return;
      this.silentWhileLive = this.chunkCount === 0 && this.lastTrack?.readyState === 'live';
      this.giveBack(this.chunks.length > 0);
    })();
    return Promise.race([work, limit]).finally(() => clearTimeout(timer));
  }

  getAudioBlob(): Blob {
    return new Blob(this.chunks, { type: this.mimeType });
  }

  getMimeType(): string {
    return this.mimeType.split(';')[0].trim() || 'audio/webm';
  }

  get capturedSilence(): boolean {
    if (this.emptyChunkCount === 0 && this.attempts < 2) return false;
    if (this.silentWhileLive !== undefined) return this.silentWhileLive;
    return this.chunkCount === 0 && this.lastTrack?.readyState === 'live';
  }

  diagnostics(): RecorderDiagnostics {
    const track = this.lastTrack;
    const label = (track?.label ?? '').toLowerCase();
    return {
      recorderMime: this.mimeType.slice(0, 40),
      recorderState: this.recorder?.state ?? 'none',
      chunks: this.chunkCount,
      bytes: this.byteCount,
      emptyChunks: this.emptyChunkCount,
      firstChunkMs: this.firstChunkMs,
      trackState: track?.readyState ?? 'none',
      trackMuted: track ? track.muted : null,
      trackEnabled: track ? track.enabled : null,
      sampleRate: track?.getSettings?.().sampleRate ?? null,
      requestedRates: [...this.requestedRates],
      attempts: this.attempts,
      bluetoothLike: BLUETOOTH_WORDS.some((word) => label.includes(word)),
      warm: this.reusedWarmStream,
    };
  }
}
