// The speech-to-text stand-in: one WebSocket per dictation. It checks the configuration frame and the
// temporary key, takes binary audio until the empty end frame, decodes the audio to prove it is real
// WebM/Opus, and answers as the test scripted (or, by default, with the configured text and the end).
import type { WebSocket } from 'ws';
import type { Context } from '../context.ts';
import { probeAudio, type AudioProbe } from './probe.ts';
import type { SpeechSessionRecord, SpeechStep, SpeechToken } from './log.ts';

export const SPEECH_PATH = '/transcribe-websocket';

const CONFIG_MEMBERS = ['api_key', 'model', 'audio_format', 'language_hints', 'enable_language_identification', 'enable_endpoint_detection'];
const MODEL = 'stt-rt-v6';
const START_TIMEOUT_MS = 10_000;

class Rejection extends Error {
  constructor(readonly code: number, message: string) {
    super(message);
  }
}

/** Checks the configuration frame as the program must send it, and claims its temporary key. */
function acceptConfig(ctx: Context, record: SpeechSessionRecord, text: string): void {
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
  if (typeof c.api_key !== 'string' || !c.api_key) throw new Rejection(401, 'Missing API key.');
  if (keys.join() !== CONFIG_MEMBERS.join()) throw new Rejection(400, `Configuration members must be, in order: ${CONFIG_MEMBERS.join(', ')}.`);
  if (c.model !== MODEL) throw new Rejection(400, 'Invalid model specified.');
  if (c.audio_format !== 'auto') throw new Rejection(400, 'Invalid audio_format.');
  if (!Array.isArray(c.language_hints) || c.language_hints.length > 5 || c.language_hints.some((h) => typeof h !== 'string' || !/^[a-z]{2,3}$/.test(h))) {
    throw new Rejection(400, 'Invalid language_hints.');
  }
  if (c.enable_language_identification !== true || c.enable_endpoint_detection !== false) {
    throw new Rejection(400, 'Invalid enable_language_identification or enable_endpoint_detection.');
  }
  record.apiKey = c.api_key;
  const key = ctx.state.speechKeys.get(c.api_key);
  // A temporary key serves one transcription, and only until it expires.
  if (!key || key.used || key.expiresAt < Date.now()) throw new Rejection(401, 'Invalid, expired or already used temporary API key.');
  key.used = true;
  record.userId = key.userId;
  record.dictationSessionId = key.sessionId;
}

/** The text as final word tokens spread over the audio; no audio, no words. */
function words(text: string, durationMs: number): SpeechToken[] {
  if (durationMs <= 0) return [];
  const parts = text.split(/(?=\s)/).filter((p) => p !== '');
  const span = Math.max(1, Math.floor(durationMs / Math.max(1, parts.length)));
  return parts.map((part, i) => ({
    text: part, start_ms: i * span, end_ms: (i + 1) * span, confidence: 0.98, is_final: true, language: 'en',
  }));
}

// Without a script: the configured text as final tokens over the decoded audio, then the end marker,
// the finished answer and a clean close.
const DEFAULT_SCRIPT: SpeechStep[] = [
  { on: 'end', send: { tokens: 'text', final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
  { on: 'end', send: { tokens: [{ text: '<fin>', is_final: true }], final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio', finished: true } },
  { on: 'end', close: { code: 1000 } },
];

export function serveSpeech(ctx: () => Context, socket: WebSocket, rawSocket: { destroy(): void }): void {
  const record = ctx().speechLog.open();
  const audio: Buffer[] = [];
  let probe: AudioProbe | undefined;
  let script: SpeechStep[] | undefined;
  let chain = Promise.resolve();
  const fired = new Set<SpeechStep>();
  let finishedByServer = false;

  const sendJson = (value: unknown) => {
    record.sent.push(value);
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

  const startTimer = setTimeout(() => {
    if (!record.accepted && !record.rejected) reject(408, 'Request timeout.');
  }, START_TIMEOUT_MS);

  socket.on('message', (data, isBinary) => {
    if (record.rejected) return;
    if (!record.accepted) {
      clearTimeout(startTimer);
      if (isBinary) return reject(400, 'Start request must be a text message.');
      try {
        acceptConfig(ctx(), record, data.toString());
      } catch (error) {
        if (error instanceof Rejection) return reject(error.code, error.message);
        throw error;
      }
      record.accepted = true;
      script = ctx().speechLog.take() ?? DEFAULT_SCRIPT;
      fire(script.filter((s) => s.on === 'config'));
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
      fireAudioSteps();
      return;
    }
    const text = data.toString();
    if (text !== '' || record.endReceived) return reject(400, 'Unexpected text message.');
    record.endReceived = true;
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
      fire(ending);
    });
  });
  socket.on('close', (code) => {
    clearTimeout(startTimer);
    record.closed ??= { by: finishedByServer ? 'server' : 'client', code, at: new Date().toISOString() };
  });
  socket.on('error', () => undefined);
}
