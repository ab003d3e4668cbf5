// The speech stand-in as a dictation uses it: configuration frame and temporary key, WebM/Opus chunks,
// the empty end frame, tokens and the finish, and the scripted misbehaviour tests need.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { signedIn, usePeers } from './support.ts';
import type { SpeechStep } from '../src/index.ts';

const ctx = usePeers();
let webm: Buffer;

before(() => {
  // Two seconds of a tone as WebM/Opus, cut below into 60 ms-sized pieces as a recorder would send them.
  webm = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libopus', '-b:a', '64k', '-f', 'webm', '-'], { maxBuffer: 1 << 24 });
});

async function temporaryKey(): Promise<string> {
  const a = await signedIn(ctx.peers, 'speech');
  return (await a.client.functions.invoke('create-dictation-session', { body: { maxDurationSeconds: 1800 } })).data.apiKey;
}

const config = (apiKey: string) => ({
  api_key: apiKey, model: 'stt-rt-v6', audio_format: 'auto', language_hints: ['en', 'no'],
  enable_language_identification: true, enable_endpoint_detection: false,
});

interface Outcome {
  frames: any[];
  closeCode?: number;
  error?: string;
}

/** Streams like a dictation: config, audio pieces, the empty end frame; collects every answer. */
function dictate(first: unknown, audio: Buffer | null, opts: { pieces?: number; end?: boolean } = {}): Promise<Outcome> {
  return new Promise((resolve) => {
    const outcome: Outcome = { frames: [] };
    const socket = new WebSocket(ctx.peers.speechUrl, { ca: ctx.peers.tls.ca });
    socket.binaryType = 'arraybuffer';
    socket.on('open', () => {
      socket.send(typeof first === 'string' ? first : JSON.stringify(first));
      if (audio) {
        const pieces = opts.pieces ?? 30;
        const size = Math.ceil(audio.length / pieces);
        for (let i = 0; i < audio.length; i += size) socket.send(audio.subarray(i, i + size));
      }
      if (opts.end !== false) socket.send('');
    });
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      try {
        outcome.frames.push(JSON.parse(data.toString()));
      } catch {
        outcome.frames.push(data.toString());
      }
    });
    socket.on('close', (code) => resolve({ ...outcome, closeCode: code }));
    socket.on('error', (error) => (outcome.error = error.message));
  });
}

const text = (frames: any[]) => frames.flatMap((f) => f.tokens ?? []).filter((t: any) => t.is_final && !/^<(end|fin)>$/.test(t.text)).map((t: any) => t.text).join('');

describe('a dictation with the default answers', () => {
  test('real WebM/Opus is decoded, answered with final tokens and finished, then closed', async () => {
    const key = await temporaryKey();
    const result = await dictate(config(key), webm);
    assert.equal(text(result.frames), 'Hello from QuillNote.');
    const last = result.frames.at(-1);
    assert.equal(last.finished, true);
    assert.ok(last.final_audio_proc_ms > 1900 && last.final_audio_proc_ms < 2100, `processed ${last.final_audio_proc_ms} ms`);
    assert.equal(result.closeCode, 1000);

    const session = (await ctx.peers.control.speechSessions()).find((s) => s.apiKey === key)!;
    assert.ok(session.accepted && session.endReceived);
    assert.equal(session.audioBytes, webm.length);
    assert.match(session.audio!.container, /webm/);
    assert.equal(session.audio!.codec, 'opus');
    assert.ok(session.audio!.rms > 0.05, `the tone is heard, rms ${session.audio!.rms}`);
    assert.ok(session.dictationSessionId && session.userId);

    const reused = await dictate(config(key), webm);
    assert.deepEqual(reused.frames, [{ error_code: 401, error_message: 'Invalid, expired or already used temporary API key.' }], 'a temporary key serves one transcription');
  });

  test('bytes that are not WebM/Opus are refused after the end frame', async () => {
    const result = await dictate(config(await temporaryKey()), randomBytes(20_000));
    assert.deepEqual(result.frames.map((f) => f.error_code), [400]);
    assert.match(result.frames[0].error_message, /WebM\/Opus/);
  });

  test('configuration frames other than the program\'s own are refused', async () => {
    const key = await temporaryKey();
    const { api_key, model, ...rest } = config(key);
    const cases: [string, unknown, number][] = [
      ['not JSON', '{"api_key":', 400],
      ['a member too many', { ...config(key), sample_rate: 48000 }, 400],
      ['members out of order', { model, api_key, ...rest }, 400],
      ['another model', { ...config(key), model: 'stt-rt-v5' }, 400],
      ['a language hint with a region', { ...config(key), language_hints: ['en-US'] }, 400],
      ['endpoint detection on', { ...config(key), enable_endpoint_detection: true }, 400],
      ['a key the backend never issued', config('temp:made-up'), 401],
    ];
    for (const [name, first, code] of cases) {
      const result = await dictate(first, null, { end: false });
      assert.equal(result.frames[0]?.error_code, code, name);
      assert.equal(result.closeCode, 1000, name);
    }
    await ctx.peers.control.settings({ speechKeyTtl: -1 });
    const expired = await temporaryKey();
    await ctx.peers.control.settings({ speechKeyTtl: 120 });
    assert.equal((await dictate(config(expired), null, { end: false })).frames[0]?.error_code, 401, 'an expired key');
    // The keys above were refused before use, so the right frame still works with them.
    assert.equal(text((await dictate(config(key), webm)).frames), 'Hello from QuillNote.');
  });
});

describe('scripted answers', () => {
  const script = (steps: SpeechStep[]) => ctx.peers.control.speechScript(steps);
  const token = (t: string, final = true) => ({ text: t, is_final: final });

  test('interim, duplicate and late tokens arrive as scripted, in order', async () => {
    await script([
      { on: 'audio', afterFrames: 5, send: { tokens: [token('Hel', false)], total_audio_proc_ms: 300 } },
      { on: 'end', send: { tokens: [token('Hel'), token('lo')], final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
      { on: 'end', send: { tokens: [token('Hel'), token('lo')], final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
      { on: 'end', send: { tokens: [token('<end>')], finished: true, final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
      { on: 'end', delayMs: 50, send: { tokens: [token(' late')] } },
      { on: 'end', close: { code: 1000 } },
    ]);
    const result = await dictate(config(await temporaryKey()), webm);
    assert.deepEqual(result.frames.map((f) => f.tokens.map((t: any) => t.text).join('|')), ['Hel', 'Hel|lo', 'Hel|lo', '<end>', ' late']);
    assert.equal(result.frames[0].is_final, undefined);
    assert.equal(result.frames[3].finished, true);
    assert.equal(result.frames[4].finished, undefined, 'the late frame comes after finished');
  });

  test('a dropped connection, an error answer, a slow finish and a non-JSON frame', async () => {
    await script([{ on: 'audio', afterBytes: 1, drop: true }]);
    const dropped = await dictate(config(await temporaryKey()), webm);
    assert.equal(dropped.closeCode, 1006, 'closed without a closing handshake');

    await script([{ on: 'end', error: { code: 503, message: 'Cannot continue request (code N). Please restart the request.' } }]);
    const failed = await dictate(config(await temporaryKey()), webm);
    assert.deepEqual(failed.frames.map((f) => f.error_code), [503]);

    await script([
      { on: 'end', delayMs: 700, send: { tokens: [token('slow')], finished: true, final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
      { on: 'end', close: {} },
    ]);
    const started = Date.now();
    const slow = await dictate(config(await temporaryKey()), webm);
    assert.ok(Date.now() - started >= 700);
    assert.equal(text(slow.frames), 'slow');

    await script([{ on: 'config', sendRaw: 'not json' }, { on: 'config', close: { code: 1011, reason: 'scripted' } }]);
    const closed = await dictate(config(await temporaryKey()), null, { end: false });
    assert.equal(closed.closeCode, 1011);
    const sessions = await ctx.peers.control.speechSessions();
    assert.equal(sessions.at(-1)!.sent[0], 'not json');
  });

  test('audio after the end frame is counted, not decoded', async () => {
    const socketDone = new Promise<void>((resolve) => {
      temporaryKey().then((key) => {
        const socket = new WebSocket(ctx.peers.speechUrl, { ca: ctx.peers.tls.ca });
        socket.on('open', () => {
          socket.send(JSON.stringify(config(key)));
          socket.send(webm);
          socket.send('');
          socket.send(webm.subarray(0, 100));
        });
        socket.on('close', () => resolve());
      });
    });
    await socketDone;
    const last = (await ctx.peers.control.speechSessions()).at(-1)!;
    assert.deepEqual([last.binaryFrames, last.framesAfterEnd, last.audioBytes], [1, 1, webm.length]);
  });
});
