// Scripts for the speech stand-in and the record of every connection it served.
import type { AudioProbe } from './probe.ts';

export interface SpeechToken {
  text: string;
  start_ms?: number;
  end_ms?: number;
  confidence?: number;
  is_final?: boolean;
  speaker?: string;
  language?: string;
}

/** "audio" stands for the length of the decoded audio in milliseconds. */
type Millis = number | 'audio';

export interface SpeechStep {
  /** when the step runs: after the accepted configuration, once this much audio arrived, or after the end of audio */
  on: 'config' | 'audio' | 'end';
  afterBytes?: number;
  afterFrames?: number;
  /** wait before this step, after the one before it */
  delayMs?: number;
  /** tokens "text" are the configured text as final word tokens spread over the decoded audio */
  send?: { tokens?: SpeechToken[] | 'text'; final_audio_proc_ms?: Millis; total_audio_proc_ms?: Millis; finished?: boolean };
  /** a text frame sent as it is (for frames that are not JSON) */
  sendRaw?: string;
  /** an error answer, after which the service closes the connection */
  error?: { code: number; message: string };
  close?: { code?: number; reason?: string };
  /** cut the connection without a closing handshake */
  drop?: boolean;
}

export interface SpeechSessionRecord {
  id: number;
  startedAt: string;
  config?: unknown;
  apiKey?: string;
  userId?: string;
  dictationSessionId?: string;
  accepted: boolean;
  rejected?: { code: number; message: string };
  binaryFrames: number;
  audioBytes: number;
  /** binary frames that arrived after the end-of-audio frame */
  framesAfterEnd: number;
  endReceived: boolean;
  /** when the end-of-audio frame arrived and when the answer with finished true went out (ms since the epoch) */
  endAt?: number;
  finishedAt?: number;
  /** finalize requests received */
  finalizeRequests?: number;
  audio?: AudioProbe;
  audioError?: string;
  sent: unknown[];
  closed?: { by: 'client' | 'server' | 'drop'; code?: number; at: string };
}

export class SpeechLog {
  sessions: SpeechSessionRecord[] = [];
  /** the audio each connection received, as it arrived (by session id), for tests that measure what was heard */
  private readonly audio = new Map<number, Buffer[]>();
  private scripts: { steps: SpeechStep[]; sticky: boolean }[] = [];
  private nextId = 1;

  open(): SpeechSessionRecord {
    const record: SpeechSessionRecord = {
      id: this.nextId++, startedAt: new Date().toISOString(), accepted: false, binaryFrames: 0, audioBytes: 0,
      framesAfterEnd: 0, endReceived: false, sent: [],
    };
    this.sessions.push(record);
    this.audio.set(record.id, []);
    return record;
  }

  receivedAudio(id: number, chunk: Buffer): void {
    this.audio.get(id)?.push(chunk);
  }

  /** Every audio frame a connection received before its end frame, joined; undefined for an unknown id. */
  audioOf(id: number): Buffer | undefined {
    const chunks = this.audio.get(id);
    return chunks && Buffer.concat(chunks);
  }

  queue(steps: SpeechStep[], sticky = false): void {
    for (const step of steps) {
      if (!['config', 'audio', 'end'].includes(step.on)) throw new Error('Each speech step needs on: config, audio or end.');
    }
    this.scripts.push({ steps, sticky });
  }

  /** The script for the next accepted connection, or undefined for the default behaviour. */
  take(): SpeechStep[] | undefined {
    const next = this.scripts[0];
    if (next && !next.sticky) this.scripts.shift();
    return next?.steps;
  }

  clear(): void {
    this.sessions = [];
    this.audio.clear();
    this.scripts = [];
  }
}
