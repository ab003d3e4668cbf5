// One dictation turned into text while the user speaks: the microphone starts at once, the temporary key
// is fetched meanwhile, the connection streams the chunks (those captured before it opened first, in
// order), and the stop keeps the audio as a local backup, ends the stream, waits for the final tokens,
// settles usage and answers the cleaned-up text — or a sentence saying why not, in the user's language.
import { mapSpeechError, failure, SpeechFailure } from './speechErrors';
import { SpeechConnection, type OpenSocket } from './speechConnection';
import { ABANDON_TIMEOUT_MS, REQUESTED_CAPTURE_SECONDS, SETTLE_TIMEOUT_MS, type SpeechBackend } from './speechBackend';
import { TokenBuffer, type Segment } from './tokenBuffer';
import { normaliseText, removeFillerWords } from './textCleanup';
import type { DictationBackups } from './dictationBackups';
import type { UsageEntry } from './usageSettlement';
import { currentCatalog, formatTemplate } from '../i18n/context';

export type DictationPhase = 'opening' | 'capturing' | 'connecting' | 'streaming' | 'finalizing';
export type CaptureEndReason = 'error' | 'limit' | 'finished';

/** What the session needs of the microphone recorder (the dictation recorder answers all of it). */
export interface SessionRecorder {
  start(handlers: { onData(bytes: Uint8Array): void | Promise<void>; onError(error: unknown): void }): Promise<void>;
  prepareToStop(): Promise<void>;
  stop(): void;
  getAudioBlob(): Blob;
  getMimeType(): string;
  readonly capturedSilence: boolean;
  diagnostics(): { attempts: number };
  readonly reusedWarmStream: boolean;
  readonly workingSampleRate: number | undefined;
}

export interface RecorderSetup {
  recorder: SessionRecorder;
  /** the input actually recorded, once the recorder has resolved it */
  resolvedInputId(): string;
}

export interface SessionServices {
  backend: SpeechBackend;
  backups: DictationBackups;
  settlement: { queue(entry: UsageEntry): void };
  warmUp: { noteUsed(): void };
  createRecorder(microphoneDeviceId: string): RecorderSetup;
  openSocket: OpenSocket;
  speechUrl: string;
  languageHints(): string[];
  /** usage statistics events */
  report?(event: string, properties: Record<string, unknown>): void;
  /** remembers a working sample rate of an input, and probes its native one (where rates are tracked) */
  rememberWorkingRate?(inputDeviceId: string, rate: number | undefined, probe: boolean): void;
  /** keeps a successful dictation's audio beside its history entry (when keeping audio is switched on) */
  keepAudio?(entry: { id: string; userId: string; audio: Blob; mimeType: string }): Promise<void>;
  randomId?(): string;
}

export interface SessionOptions {
  userId?: string;
  microphoneDeviceId?: string;
  removeFillerWords?: boolean;
  onPhaseChange?(phase: DictationPhase): void;
  onCaptureEnded?(reason: CaptureEndReason): void;
  finishTimeoutMs?: number;
  coldStartFinishTimeoutMs?: number;
}

export const FALLBACK_CAPTURE_SECONDS = 300;
export const CONNECT_TIMEOUT_MS = 20_000;
const NO_AUDIO_CHECK_SECONDS = 1.5;

/** A one-shot signal. */
class Signal {
  fired = false;
  private release!: () => void;
  readonly promise = new Promise<void>((resolve) => (this.release = resolve));
  fire(): void {
    this.fired = true;
    this.release();
  }
}

/** Whether the work ends within ms (the work goes on either way). */
function within(work: Promise<unknown>, ms: number): Promise<boolean> {
  return new Promise<boolean>((resolve, reject) => {
    const timer = setTimeout(() => resolve(false), ms);
    work.then(
      () => (clearTimeout(timer), resolve(true)),
      (error) => (clearTimeout(timer), reject(error)),
    );
  });
}

export class DictationSession {
  recording?: SpeechConnection;
  audioQueue: Uint8Array[] = [];
  sendingAudio = false;
  startedAt = 0;
  stoppedAt = 0;
  sessionId = '';
  transcript = '';
  processedAudioMs = 0;
  stopped = false;
  canceled = false;
  streamError?: SpeechFailure;
  /** the first failure came from the microphone (not from the backend or the speech service) */
  microphoneFailed = false;
  audioSource?: SessionRecorder;
  inputDeviceId: string;
  backupId = '';
  backupAudio?: { audio: Blob; mimeType: string };
  readonly connectionSettled = new Signal();
  captureLimitReached = false;
  readonly detectedLanguages = new Set<string>();
  readonly timings = new Map<string, number>();
  readonly finishTimeoutMs: number;
  readonly coldStartFinishTimeoutMs: number;

  private stopTask?: Promise<string>;
  private captureLimitTimer?: ReturnType<typeof setTimeout>;
  private readonly segmentBuffer = new TokenBuffer();
  private backupSave: Promise<void> = Promise.resolve();

  constructor(
    private readonly services: SessionServices,
    private readonly options: SessionOptions = {},
  ) {
    this.inputDeviceId = options.microphoneDeviceId ?? '';
    this.finishTimeoutMs = options.finishTimeoutMs ?? 20_000;
    this.coldStartFinishTimeoutMs = options.coldStartFinishTimeoutMs ?? (options.finishTimeoutMs === undefined ? 45_000 : options.finishTimeoutMs);
  }

  private get failed(): boolean {
    return this.streamError !== undefined;
  }

  private phase(phase: DictationPhase): void {
    this.options.onPhaseChange?.(phase);
  }

  start(): void {
    this.phase('opening');
    this.startedAt = Date.now();
    const began = performance.now();
    const setup = this.services.createRecorder(this.options.microphoneDeviceId ?? '');
    const recorder = setup.recorder;
    this.audioSource = recorder;
    const microphoneFailure = (error: unknown) => {
      if (!this.failed) this.microphoneFailed = true;
      return error;
    };
    const recorderReady = recorder
      .start({ onData: (bytes) => this.captured(bytes), onError: (error) => this.streamFailure(microphoneFailure(error)) })
      .catch((error) => {
        throw microphoneFailure(error);
      })
      .then(() => {
        this.inputDeviceId = setup.resolvedInputId();
        console.info('[QuillNote] microphone ready', {
          ms: Math.round(performance.now() - began), warm: recorder.reusedWarmStream, rate: recorder.workingSampleRate,
        });
        this.services.rememberWorkingRate?.(this.inputDeviceId, recorder.workingSampleRate, true);
        if (!this.stopped && !this.canceled && !this.failed) this.phase('capturing');
      });
    this.connect(recorderReady).catch((error) => this.streamFailure(error));
    this.armCaptureLimit(REQUESTED_CAPTURE_SECONDS);
  }

  private captured(bytes: Uint8Array): void {
    if (this.canceled || this.failed) return;
    if (!this.sendingAudio) {
      this.audioQueue.push(bytes);
      return;
    }
    // The service may finish the stream on its own while the recorder still delivers its last chunks:
    // the text is complete, so those chunks are dropped rather than failing the dictation.
    if (this.recording?.state === 'finished') return;
    try {
      this.recording!.sendAudio(bytes);
    } catch (error) {
      this.streamFailure(error);
    }
  }

  private async requestKey(): Promise<string> {
    let grant;
    try {
      grant = await this.services.backend.createDictationSession();
    } catch (error) {
      throw error instanceof Error && error.message ? error : failure((e) => e.dictationSessionFailed);
    }
    if (!grant.apiKey || !grant.sessionId) throw failure((e) => e.dictationSessionFailed);
    this.sessionId = grant.sessionId;
    if (!this.stopped && !this.canceled && !this.failed) this.armCaptureLimit(grant.maxDurationSeconds || FALLBACK_CAPTURE_SECONDS);
    if (this.canceled || this.failed) void this.abandon();
    return grant.apiKey;
  }

  private async connect(recorderReady: Promise<void>): Promise<void> {
    this.services.warmUp.noteUsed();
    const [, apiKey] = await Promise.all([recorderReady, this.requestKey()]);
    if (this.canceled || this.failed) return;
    if (!this.stopped) this.phase('connecting');
    const connection = new SpeechConnection({
      url: this.services.speechUrl,
      apiKey,
      languageHints: this.services.languageHints(),
      connectTimeoutMs: CONNECT_TIMEOUT_MS,
      openSocket: this.services.openSocket,
      onResult: (result) => {
        this.processedAudioMs = Math.max(this.processedAudioMs, result.total_audio_proc_ms, result.final_audio_proc_ms);
        this.appendSegments(this.segmentBuffer.add(result));
      },
      onError: (error) => this.streamFailure(error),
      onFinished: () => {
        if (!this.stopped) this.options.onCaptureEnded?.('finished');
      },
    });
    this.recording = connection;
    await connection.open();
    if (this.canceled || this.failed) {
      connection.close();
      return;
    }
    for (const chunk of this.audioQueue) connection.sendAudio(chunk);
    this.audioQueue = [];
    this.sendingAudio = true;
    this.connectionSettled.fire();
    if (!this.stopped) this.phase('streaming');
  }

  private appendSegments(segments: Segment[]): void {
    for (const segment of segments) {
      this.transcript += segment.text;
      if (segment.language) this.detectedLanguages.add(segment.language);
    }
  }

  private streamFailure(error: unknown): void {
    if (this.canceled || this.failed) return;
    this.streamError = mapSpeechError(error);
    this.audioSource?.stop();
    this.connectionSettled.fire();
    if (!this.stopped) this.options.onCaptureEnded?.('error');
  }

  private armCaptureLimit(seconds: number): void {
    clearTimeout(this.captureLimitTimer);
    const limit = Number.isFinite(seconds) ? Math.min(REQUESTED_CAPTURE_SECONDS, Math.max(1, seconds)) : FALLBACK_CAPTURE_SECONDS;
    const wait = limit * 1000 - (Date.now() - this.startedAt);
    this.captureLimitTimer = setTimeout(() => {
      if (this.stopped || this.canceled) return;
      this.captureLimitReached = true;
      this.options.onCaptureEnded?.('limit');
    }, Math.max(0, wait));
  }

  stop(): Promise<string> {
    this.stopTask ??= this.runStop();
    return this.stopTask;
  }

  private async runStop(): Promise<string> {
    clearTimeout(this.captureLimitTimer);
    this.stopped = true;
    this.stoppedAt = Date.now();
    this.markTiming('release');
    this.phase('finalizing');
    const durationSeconds = this.getDurationSeconds();
    const recorder = this.audioSource;
    if (!recorder) throw failure((e) => e.micDidNotStart);

    try {
      await recorder.prepareToStop();
      this.markTiming('recorderStopped');
      const blob = recorder.getAudioBlob();
      if (blob.size > 0) this.services.rememberWorkingRate?.(this.inputDeviceId, recorder.workingSampleRate, false);
      const diagnostics = () => ({ ...recorder.diagnostics(), heldMs: Math.round(this.stoppedAt - this.startedAt) });
      if (recorder.diagnostics().attempts > 1 && blob.size > 0) this.services.report?.('dictation_capture_retry', diagnostics());
      if (blob.size === 0) {
        this.services.report?.('dictation_capture_empty', diagnostics());
        throw this.streamError ?? (recorder.capturedSilence ? failure((e) => e.micSilent) : failure((e) => e.micNotReady));
      }
      if (this.options.userId) this.saveBackup(this.options.userId, blob, recorder.getMimeType(), durationSeconds);

      if (!(await within(this.connectionSettled.promise, this.coldStartFinishTimeoutMs))) throw failure((e) => e.connectionSlow);
      if (this.canceled) throw failure((e) => e.dictationCanceled);
      if (this.streamError) throw this.streamError;

      this.markTiming('finishSent');
      const connection = this.recording!;
      if (connection.state !== 'finished' && !(await within(connection.finish(), this.finishTimeoutMs))) {
        connection.close();
        throw failure((e) => e.finalizeTimeout);
      }
      this.markTiming('finalTranscript');
      await this.backupSave;
    } catch (error) {
      this.canceled = true;
      this.recording?.close();
      this.audioQueue = [];
      await this.backupSave;
      let message = (this.streamError ?? mapSpeechError(error)).message;
      if (this.backupId) {
        // One catalog text around the failure's, so the whole sentence is in the person's language and is
        // translated again, piece by piece, when shown in another.
        message = formatTemplate(currentCatalog().errors.audioKeptForRecovery, { message });
        await this.markBackupFailed(message);
      }
      void this.abandon();
      throw new SpeechFailure(message);
    }

    this.appendSegments(this.segmentBuffer.flush());
    // A failure may have arrived while the final answer was awaited.
    const late = this.streamError as SpeechFailure | undefined;
    if (late) {
      await this.markBackupFailed(late.message);
      await this.abandon();
      throw late;
    }
    if (durationSeconds > NO_AUDIO_CHECK_SECONDS && !(this.processedAudioMs > 0)) {
      const none = mapSpeechError(new Error('No audio was confirmed by the transcription service.'));
      await this.markBackupFailed(none.message);
      await this.abandon();
      throw none;
    }
    await this.settleUsage(durationSeconds);

    let text = normaliseText(this.transcript);
    if (this.options.removeFillerWords) text = removeFillerWords(text, this.detectedLanguages);
    if (text === '') {
      await this.markBackupFailed(currentCatalog().errors.noSpeechRecognized);
      return '';
    }
    return text;
  }

  private saveBackup(userId: string, audio: Blob, mimeType: string, durationSeconds: number): void {
    const id = this.services.randomId?.() ?? crypto.randomUUID();
    const type = mimeType.split(';')[0].trim() || 'audio/webm';
    this.backupId = id;
    this.backupAudio = { audio, mimeType: type };
    this.backupSave = this.services.backups
      .save({ id, userId, createdAt: new Date(this.startedAt).toISOString(), durationSeconds, mimeType: type, audio, status: 'pending' })
      .then(
        () => this.markTiming('backupSaved'),
        () => {
          this.backupId = '';
        },
      );
  }

  private async markBackupFailed(message: string): Promise<void> {
    if (!this.backupId) return;
    await this.services.backups.markFailed(this.backupId, message).catch(() => undefined);
  }

  private async settleUsage(durationSeconds: number): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return;
    let queued = false;
    if (this.options.userId) {
      try {
        this.services.settlement.queue({ userId: this.options.userId, sessionId, durationSeconds });
        queued = true;
      } catch {
        // page storage refused the entry: settle directly instead
      }
    }
    if (!queued) {
      try {
        await this.services.backend.completeDictationSession({ sessionId, durationSeconds }, SETTLE_TIMEOUT_MS);
      } catch (error) {
        const message = (error instanceof Error ? error.message : '') || currentCatalog().errors.usageNotFinalized;
        this.sessionId = '';
        await this.markBackupFailed(message);
        throw new SpeechFailure(message);
      }
    }
    this.sessionId = '';
  }

  /** Gives the backend session up as failed; its outcome does not matter. */
  private async abandon(): Promise<void> {
    if (!this.sessionId) return;
    const sessionId = this.sessionId;
    this.sessionId = '';
    await this.services.backend.completeDictationSession({ sessionId, failed: true }, ABANDON_TIMEOUT_MS).catch(() => undefined);
  }

  cancel(): void {
    clearTimeout(this.captureLimitTimer);
    this.canceled = true;
    this.stopped = true;
    this.recording?.close();
    this.audioSource?.stop();
    this.audioQueue = [];
    this.connectionSettled.fire();
    void this.abandon();
  }

  markTiming(name: string): void {
    if (!this.timings.has(name)) this.timings.set(name, performance.now());
  }

  /** One console line: every recorded time relative to the release (or to the earliest mark). */
  logTimings(): void {
    if (this.timings.size === 0) return;
    const origin = this.timings.get('release') ?? Math.min(...this.timings.values());
    const relative: Record<string, number> = {};
    for (const [name, at] of this.timings) relative[name] = Math.round(at - origin);
    console.info('[QuillNote] dictation timing (ms after release)', relative);
  }

  didReachCaptureLimit(): boolean {
    return this.captureLimitReached;
  }

  getDurationSeconds(): number {
    if (!this.startedAt) return 0;
    return Math.max(0.1, ((this.stoppedAt || Date.now()) - this.startedAt) / 1000);
  }

  async recordInsertionFailure(error: unknown): Promise<void> {
    if (!this.backupId) return;
    const detail = error instanceof Error ? error.message : String(error);
    await this.markBackupFailed(formatTemplate(currentCatalog().errors.insertionFailed, { detail }));
  }

  async confirmSuccessfulCompletion(entry?: { id: string; userId: string }): Promise<void> {
    if (!this.backupId) return;
    if (entry && this.backupAudio) {
      await this.services.keepAudio?.({ id: entry.id, userId: entry.userId, ...this.backupAudio }).catch(() => undefined);
    }
    await this.services.backups.delete(this.backupId);
    this.backupId = '';
    this.backupAudio = undefined;
  }
}
