// The speech-to-text stand-in: one WebSocket per dictation. It takes the temporary key from the handshake's
// protocols list, checks the configuration frame, streams non-final and final tokens (in sub-word pieces) while
// audio arrives, finalizes on request, closes idle connections, takes binary audio until the empty end frame,
// decodes the audio to prove it is real WebM/Opus, and answers as the test scripted (or, by default, with the
// rest of the configured text and the finish).
import type { IncomingMessage } from 'node:http';
import type { WebSocket } from 'ws';
import type { Context } from '../context.ts';
import { probeAudio, type AudioProbe } from './probe.ts';
import type { SpeechSessionRecord, SpeechStep, SpeechToken } from './log.ts';

export const SPEECH_PATH = '/transcribe-websocket';
/** The protocols-list form of the key: ['soniox-api-key', key]; the server selects the first. */
export const KEY_PROTOCOL = 'soniox-api-key';

const CONFIG_MEMBERS = ['model', 'audio_format', 'language_hints', 'enable_language_identification', 'enable_endpoint_detection'];
const MODEL = 'stt-rt-v6';
const START_TIMEOUT_MS = 10_000;
/** Pace of the live answers: one word per this much audio, final one word later. */
const WORD_MS = 400;
/** WebM/Opus at 64 kbit/s: bytes per millisecond, to estimate the audio heard so far before it is decoded. */
const BYTES_PER_MS = 8;
// RFC 7230 token characters: what a browser accepts as a WebSocket protocol.
const PROTOCOL_TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

class Rejection extends Error {
  constructor(readonly code: number, message: string) {
    super(message);
  }
}

export interface SpeechKey {
  apiKey: string;
  userId: string;
  sessionId: string;
}

/**
 * Checks the key offered with the connection and claims it, or answers the status and message the
 * handshake is refused with. A temporary key serves one transcription, and only until it expires.
 */
export function claimHandshakeKey(ctx: Context, req: IncomingMessage): SpeechKey | { status: number; message: string } {
  const header = req.headers['sec-websocket-protocol'];
  const offered = (Array.isArray(header) ? header.join(',') : header ?? '').split(',').map((p) => p.trim()).filter((p) => p !== '');
  if (offered.some((p) => !PROTOCOL_TOKEN.test(p))) return { status: 400, message: 'Invalid Sec-WebSocket-Protocol header.' };
  if (offered.length !== 2 || offered[0] !== KEY_PROTOCOL) return { status: 401, message: 'Missing API key.' };
  const apiKey = offered[1];
  const key = ctx.state.speechKeys.get(apiKey);
  if (!key || key.used || key.expiresAt < Date.now()) return { status: 401, message: 'Invalid, expired or already used temporary API key.' };
  key.used = true;
  return { apiKey, userId: key.userId, sessionId: key.sessionId };
}

/** Checks the configuration frame as the program must send it (the key came with the connection). */
function acceptConfig(record: SpeechSessionRecord, text: string): void {
  let config: unknown;
  try {
    config = JSON.parse(text);
  } catch {
    throw new Rejection(400, 'Start request is not valid JSON.');
  }
  record.config = config;
  if (typeof config !== 'object' || config === null || Array.isArray(config)) throw new Rejection(400, 'Start request must be a JSON object.');
  const c = config as Record<string, unknown>;
  const keys = Object.keys(c);
  const unknown = keys.filter((k) => !CONFIG_MEMBERS.includes(k));
  if (unknown.length) throw new Rejection(400, `Unexpected configuration members: ${unknown.join(', ')}.`);
  if (keys.join() !== CONFIG_MEMBERS.join()) throw new Rejection(400, `Configuration members must be, in order: ${CONFIG_MEMBERS.join(', ')}.`);
  if (c.model !== MODEL) throw new Rejection(400, 'Invalid model specified.');
  if (c.audio_format !== 'auto') throw new Rejection(400, 'Invalid audio_format.');
  if (!Array.isArray(c.language_hints) || c.language_hints.length > 5 || c.language_hints.some((h) => typeof h !== 'string' || !/^[a-z]{2,3}$/.test(h))) {
    throw new Rejection(400, 'Invalid language_hints.');
  }
  if (c.enable_language_identification !== true || c.enable_endpoint_detection !== false) {
    throw new Rejection(400, 'Invalid enable_language_identification or enable_endpoint_detection.');
  }
}

/** A word cut into the sub-word pieces the service sends: up to three characters each ("Hello" → "Hel", "lo"). */
function pieces(word: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < word.length; i += 3) out.push(word.slice(i, i + 3));
  return out;
}

/** The text's words (each with its leading space) as sub-word tokens, word i spoken over [i, i+1) × span. */
function wordTokens(text: string, span: number, isFinal: boolean): SpeechToken[][] {
  return text.split(/(?=\s)/).filter((p) => p !== '').map((word, i) => {
    const parts = pieces(word);
    const step = span / parts.length;
    return parts.map((part, j) => ({
      text: part, start_ms: Math.round(i * span + j * step), end_ms: Math.round(i * span + (j + 1) * step),
      confidence: 0.98, is_final: isFinal, language: 'en',
    }));
  });
}

/** The text as final sub-word tokens spread over the audio; no audio, no words. */
function words(text: string, durationMs: number): SpeechToken[] {
  if (durationMs <= 0) return [];
  const count = Math.max(1, text.split(/(?=\s)/).filter((p) => p !== '').length);
  return wordTokens(text, Math.max(1, Math.floor(durationMs / count)), true).flat();
}

/**
 * Without a script the stand-in answers as the service does: while audio arrives, each word is first sent as
 * non-final pieces, then, one word later, as final pieces (each final token once); at the end of audio the
 * rest of the text comes final, then the finished answer and a clean close. A finalize request turns every
 * word heard so far final and answers the "<fin>" marker.
 */
class LiveAnswers {
  private readonly words: SpeechToken[][];
  private finalWords = 0;
  private heardWords = 0;

  constructor(text: string) {
    this.words = wordTokens(text, WORD_MS, true);
  }

  /** The answer for the audio heard so far, or undefined when nothing changed. */
  progress(heardMs: number): Record<string, unknown> | undefined {
    const heard = Math.min(this.words.length, Math.floor(heardMs / WORD_MS));
    const final = Math.max(this.finalWords, Math.min(this.words.length, Math.floor(heardMs / WORD_MS) - 1));
    if (heard === this.heardWords && final === this.finalWords) return undefined;
    this.heardWords = Math.max(heard, final);
    return this.answer(final, heardMs);
  }

  /** Everything heard so far becomes final, followed by the marker. */
  finalize(heardMs: number): Record<string, unknown> {
    const frame = this.answer(this.heardWords, heardMs);
    (frame.tokens as SpeechToken[]).push({ text: '<fin>', is_final: true });
    return frame;
  }

  /** At the end of audio the whole rest of the text is final (no audio, no words). */
  end(decodedMs: number): Record<string, unknown> {
    this.heardWords = decodedMs > 0 ? this.words.length : this.finalWords;
    const processed = Math.max(decodedMs, this.heardWords * WORD_MS);
    return { ...this.answer(this.heardWords, processed), final_audio_proc_ms: processed };
  }

  private answer(final: number, heardMs: number): Record<string, unknown> {
    const newlyFinal = this.words.slice(this.finalWords, final).flat();
    const pending = this.words.slice(final, this.heardWords).flat().map((t) => ({ ...t, is_final: false }));
    this.finalWords = Math.max(this.finalWords, final);
    return { tokens: [...newlyFinal, ...pending], final_audio_proc_ms: this.finalWords * WORD_MS, total_audio_proc_ms: Math.round(heardMs) };
  }
}

export function serveSpeech(ctx: () => Context, socket: WebSocket, rawSocket: { destroy(): void }, key: SpeechKey): void {
  const record = ctx().speechLog.open();
  record.apiKey = key.apiKey;
  record.userId = key.userId;
  record.dictationSessionId = key.sessionId;
  const audio: Buffer[] = [];
  let probe: AudioProbe | undefined;
  let script: SpeechStep[] | undefined;
  let chain = Promise.resolve();
  const fired = new Set<SpeechStep>();
  let finishedByServer = false;

  const sendJson = (value: unknown) => {
    record.sent.push(value);
    if ((value as { finished?: unknown }).finished === true) record.finishedAt = Date.now();
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(value));
  };
  const reject = (code: number, message: string) => {
    record.rejected = { code, message };
    sendJson({ error_code: code, error_message: message });
    finishedByServer = true;
    socket.close(1000);
  };
  const millis = (value: number | 'audio' | undefined) => (value === 'audio' ? probe?.durationMs ?? 0 : value ?? 0);

  const runStep = async (step: SpeechStep) => {
    if (step.delayMs) await new Promise((resolve) => setTimeout(resolve, step.delayMs));
    if (finishedByServer && !step.send && !step.sendRaw) return;
    if (step.send) {
      const given = step.send.tokens ?? [];
      const tokens = given === 'text' ? words(ctx().state.settings.speechText, probe?.durationMs ?? 0) : given;
      const frame: Record<string, unknown> = {
        tokens, final_audio_proc_ms: millis(step.send.final_audio_proc_ms), total_audio_proc_ms: millis(step.send.total_audio_proc_ms),
      };
      if (step.send.finished) frame.finished = true;
      sendJson(frame);
    }
    if (step.sendRaw !== undefined) {
      record.sent.push(step.sendRaw);
      if (socket.readyState === socket.OPEN) socket.send(step.sendRaw);
    }
    if (step.error) reject(step.error.code, step.error.message);
    if (step.close) {
      finishedByServer = true;
      socket.close(step.close.code ?? 1000, step.close.reason);
    }
    if (step.drop) {
      finishedByServer = true;
      record.closed ??= { by: 'drop', at: new Date().toISOString() };
      rawSocket.destroy();
    }
  };
  const fire = (steps: SpeechStep[]) => {
    for (const step of steps) {
      fired.add(step);
      chain = chain.then(() => runStep(step)).catch(() => undefined);
    }
  };
  const fireAudioSteps = () => {
    const due = (script ?? []).filter(
      (s) => s.on === 'audio' && !fired.has(s) && record.audioBytes >= (s.afterBytes ?? 0) && record.binaryFrames >= (s.afterFrames ?? 0),
    );
    fire(due);
  };

  let live: LiveAnswers | undefined;
  const heardMs = () => record.audioBytes / BYTES_PER_MS;

  const startTimer = setTimeout(() => {
    if (!record.accepted && !record.rejected) reject(408, 'Request timeout.');
  }, START_TIMEOUT_MS);
  // The service closes a connection that receives neither audio nor a keep-alive for its idle limit.
  let idleTimer: NodeJS.Timeout | undefined;
  const armIdle = () => {
    clearTimeout(idleTimer);
    if (record.endReceived || finishedByServer) return;
    idleTimer = setTimeout(() => {
      if (!record.endReceived && !finishedByServer) reject(408, 'Request timeout.');
    }, ctx().state.settings.speechIdleSeconds * 1000);
  };

  socket.on('message', (data, isBinary) => {
    if (record.rejected) return;
    if (!record.accepted) {
      clearTimeout(startTimer);
      if (isBinary) return reject(400, 'Start request must be a text message.');
      try {
        acceptConfig(record, data.toString());
      } catch (error) {
        if (error instanceof Rejection) return reject(error.code, error.message);
        throw error;
      }
      record.accepted = true;
      script = ctx().speechLog.take();
      if (!script) live = new LiveAnswers(ctx().state.settings.speechText);
      fire((script ?? []).filter((s) => s.on === 'config'));
      armIdle();
      return;
    }
    if (isBinary) {
      const chunk = Buffer.isBuffer(data) ? data : Buffer.concat(data as Buffer[]);
      if (record.endReceived) {
        record.framesAfterEnd++;
        return;
      }
      record.binaryFrames++;
      record.audioBytes += chunk.length;
      audio.push(chunk);
      ctx().speechLog.receivedAudio(record.id, chunk);
      armIdle();
      const answer = live?.progress(heardMs());
      if (answer) chain = chain.then(() => sendJson(answer));
      fireAudioSteps();
      return;
    }
    const text = data.toString();
    if (text !== '') {
      let control: unknown;
      try {
        control = JSON.parse(text);
      } catch {
        return reject(400, 'Unexpected text message.');
      }
      const type = (control as { type?: unknown } | null)?.type;
      if (record.endReceived || (type !== 'finalize' && type !== 'keepalive')) return reject(400, 'Unexpected text message.');
      armIdle();
      if (type === 'finalize') {
        record.finalizeRequests = (record.finalizeRequests ?? 0) + 1;
        chain = chain.then(() => sendJson(live ? live.finalize(heardMs()) : { tokens: [{ text: '<fin>', is_final: true }], final_audio_proc_ms: 0, total_audio_proc_ms: Math.round(heardMs()) }));
      }
      return;
    }
    record.endReceived = true;
    record.endAt = Date.now();
    clearTimeout(idleTimer);
    const ending = (script ?? []).filter((s) => s.on === 'end');
    chain = chain.then(async () => {
      if (record.audioBytes > 0) {
        try {
          probe = await probeAudio(Buffer.concat(audio));
          record.audio = probe;
        } catch (error) {
          record.audioError = String((error as Error).message ?? error);
        }
        if (!probe || !probe.container.includes('webm') || probe.codec !== 'opus') {
          reject(400, 'Audio data could not be decoded as WebM/Opus.');
          return;
        }
      }
      if (live) {
        const rest = live.end(probe?.durationMs ?? 0);
        sendJson(rest);
        sendJson({ tokens: [], final_audio_proc_ms: rest.final_audio_proc_ms, total_audio_proc_ms: rest.total_audio_proc_ms, finished: true });
        finishedByServer = true;
        socket.close(1000);
        return;
      }
      fire(ending);
    });
  });
  socket.on('close', (code) => {
    clearTimeout(startTimer);
    clearTimeout(idleTimer);
    record.closed ??= { by: finishedByServer ? 'server' : 'client', code, at: new Date().toISOString() };
  });
  socket.on('error', () => undefined);
}
