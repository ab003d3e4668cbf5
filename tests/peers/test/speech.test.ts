// The speech stand-in as a dictation uses it: the temporary key in the handshake's protocols list, the
// configuration frame, WebM/Opus chunks answered live with sub-word tokens, finalize, the idle limit, the
// empty end frame, the finish, and the scripted misbehaviour tests need.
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

const config = () => ({
  model: 'stt-rt-v6', audio_format: 'auto', language_hints: ['en', 'no'],
  enable_language_identification: true, enable_endpoint_detection: false,
});

interface Outcome {
  frames: any[];
  closeCode?: number;
  error?: string;
}

const connect = (key: string) => new WebSocket(ctx.peers.speechUrl, ['soniox-api-key', key], { ca: ctx.peers.tls.ca });

/** Streams like a dictation: key, config, audio pieces, the empty end frame; collects every answer. */
function dictate(key: string, first: unknown, audio: Buffer | null, opts: { pieces?: number; end?: boolean } = {}): Promise<Outcome> {
  return new Promise((resolve) => {
    const outcome: Outcome = { frames: [] };
    const socket = connect(key);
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
    socket.on('unexpected-response', (_req, res) => resolve({ ...outcome, error: `status ${res.statusCode}` }));
    socket.on('error', (error) => (outcome.error = error.message));
  });
}

const text = (frames: any[]) => frames.flatMap((f) => f.tokens ?? []).filter((t: any) => t.is_final && !/^<(end|fin)>$/.test(t.text)).map((t: any) => t.text).join('');

describe('a dictation with the default answers', () => {
  test('audio is answered live with sub-word pieces, non-final then final; the end brings the rest, finished and a close', async () => {
    const key = await temporaryKey();
    const result = await dictate(key, config(), webm);
    const finished = result.frames.findIndex((f) => f.finished === true);
    assert.equal(finished, result.frames.length - 1, 'finished is the last answer');
    assert.equal(text(result.frames), 'Hello from QuillNote.', 'the final pieces, each sent once, make the text');
    const tokens = result.frames.flatMap((f) => f.tokens);
    assert.ok(tokens.every((t: any) => t.text.length <= 3), 'the service sends sub-word pieces');
    assert.ok(!tokens.some((t: any) => t.text === '<fin>'), 'no <fin> without a finalize request');
    // The answers to the audio frames, before the end frame's: non-final pieces, and words turned final.
    const live = result.frames.slice(0, -2);
    assert.ok(live.some((f) => f.tokens.some((t: any) => t.is_final === false)), 'non-final tokens while audio arrives');
    assert.ok(live.some((f) => f.tokens.some((t: any) => t.is_final === true)), 'final tokens while audio arrives');
    assert.notEqual(text(live), '', 'some words are final before the end');
    const last = result.frames.at(-1);
    assert.ok(last.final_audio_proc_ms > 1900 && last.final_audio_proc_ms < 2100, `processed ${last.final_audio_proc_ms} ms`);
    assert.equal(result.closeCode, 1000);

    const session = (await ctx.peers.control.speechSessions()).find((s) => s.apiKey === key)!;
    assert.ok(session.accepted && session.endReceived);
    assert.equal(session.audioBytes, webm.length);
    assert.ok((await ctx.peers.control.speechAudio(session.id)).equals(webm), 'the received pieces join to the audio sent');
    assert.match(session.audio!.container, /webm/);
    assert.equal(session.audio!.codec, 'opus');
    assert.ok(session.audio!.rms > 0.05, `the tone is heard, rms ${session.audio!.rms}`);
    assert.ok(session.dictationSessionId && session.userId);
  });

  test('a finalize request makes what was heard final and answers <fin>; keep-alives hold an idle connection open', async () => {
    await ctx.peers.control.settings({ speechIdleSeconds: 1 });
    try {
      const frames: any[] = [];
      const socket = connect(await temporaryKey());
      const closed = new Promise<number>((resolve) => socket.on('close', resolve));
      socket.on('message', (data) => frames.push(JSON.parse(data.toString())));
      await new Promise((resolve) => socket.on('open', resolve));
      socket.send(JSON.stringify(config()));
      socket.send(webm.subarray(0, 6000)); // about 750 ms: one word heard, none final yet
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.ok(!frames.some((f) => f.tokens.some((t: any) => t.text === '<fin>')));
      assert.equal(text(frames), '');
      socket.send(JSON.stringify({ type: 'finalize' }));
      for (let i = 0; i < 3; i++) {
        await new Promise((resolve) => setTimeout(resolve, 600));
        socket.send(JSON.stringify({ type: 'keepalive' }));
      }
      const fin = frames.at(-1);
      assert.deepEqual(fin.tokens.at(-1), { text: '<fin>', is_final: true });
      assert.equal(text(frames), 'Hello', 'the heard word turned final, in pieces');
      assert.equal(frames.filter((f) => f.error_code).length, 0, 'kept alive past the idle limit');
      // Silence past the limit: an error answer and a close.
      assert.equal(await closed, 1000);
      assert.equal(frames.at(-1).error_code, 408);
    } finally {
      await ctx.peers.control.settings({ speechIdleSeconds: 20 });
    }
  });

  test('the idle limit is the service\'s 20 seconds', async () => {
    const { settings } = await ctx.peers.control.settings({});
    assert.equal(settings.speechIdleSeconds, 20);
  });

  test('bytes that are not WebM/Opus are refused after the end frame', async () => {
    const result = await dictate(await temporaryKey(), config(), randomBytes(20_000));
    assert.deepEqual(result.frames.map((f) => f.error_code).filter((c) => c), [400]);
    assert.match(result.frames.find((f) => f.error_code).error_message, /WebM\/Opus/);
  });
});

describe('the key and the configuration', () => {
  test('the key comes in the protocols list, is a protocol token, is checked at the handshake and serves once', async () => {
    const handshake = (protocols: string[]) => new Promise<string>((resolve) => {
      const socket = new WebSocket(ctx.peers.speechUrl, protocols, { ca: ctx.peers.tls.ca });
      socket.on('open', () => (resolve(`open ${socket.protocol}`), socket.close()));
      socket.on('unexpected-response', (_req, res) => resolve(`status ${res.statusCode}`));
      socket.on('error', (error) => resolve(`error ${error.message}`));
    });
    const key = await temporaryKey();
    assert.match(key, /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/, 'a browser accepts the key as a protocol');
    await ctx.peers.control.settings({ speechKeyTtl: -1 });
    const expired = await temporaryKey();
    await ctx.peers.control.settings({ speechKeyTtl: 120 });
    const cases: [string, string[], string][] = [
      ['no key', [], 'status 401'],
      ['the key alone, without its protocol name', [key], 'status 401'],
      ['a key the backend never issued', ['soniox-api-key', 'temp_made-up'], 'status 401'],
      ['an expired key', ['soniox-api-key', expired], 'status 401'],
      ['the key', ['soniox-api-key', key], 'open soniox-api-key'],
      ['the same key again', ['soniox-api-key', key], 'status 401'],
    ];
    for (const [name, protocols, expected] of cases) assert.equal(await handshake(protocols), expected, name);
    const refused = (await ctx.peers.control.speechSessions()).filter((s) => s.rejected?.code === 401);
    assert.equal(refused.length, 5);
  });

  test('configuration frames other than the program\'s own are refused', async () => {
    const { model, audio_format, ...rest } = config();
    const cases: [string, unknown][] = [
      ['not JSON', '{"model":'],
      ['the key in the configuration', { api_key: 'temp_x', ...config() }],
      ['a member too many', { ...config(), sample_rate: 48000 }],
      ['members out of order', { audio_format, model, ...rest }],
      ['another model', { ...config(), model: 'stt-rt-v5' }],
      ['a language hint with a region', { ...config(), language_hints: ['en-US'] }],
      ['endpoint detection on', { ...config(), enable_endpoint_detection: true }],
    ];
    for (const [name, first] of cases) {
      const result = await dictate(await temporaryKey(), first, null, { end: false });
      assert.equal(result.frames[0]?.error_code, 400, name);
      assert.equal(result.closeCode, 1000, name);
    }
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
    const result = await dictate(await temporaryKey(), config(), webm);
    assert.deepEqual(result.frames.map((f) => f.tokens.map((t: any) => t.text).join('|')), ['Hel', 'Hel|lo', 'Hel|lo', '<end>', ' late']);
    assert.equal(result.frames[0].is_final, undefined);
    assert.equal(result.frames[3].finished, true);
    assert.equal(result.frames[4].finished, undefined, 'the late frame comes after finished');
  });

  test('a dropped connection, an error answer, a slow finish and a non-JSON frame', async () => {
    await script([{ on: 'audio', afterBytes: 1, drop: true }]);
    const dropped = await dictate(await temporaryKey(), config(), webm);
    assert.equal(dropped.closeCode, 1006, 'closed without a closing handshake');

    await script([{ on: 'end', error: { code: 503, message: 'Cannot continue request (code N). Please restart the request.' } }]);
    const failed = await dictate(await temporaryKey(), config(), webm);
    assert.deepEqual(failed.frames.map((f) => f.error_code), [503]);

    await script([
      { on: 'end', delayMs: 700, send: { tokens: [token('slow')], finished: true, final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio' } },
      { on: 'end', close: {} },
    ]);
    const started = Date.now();
    const slow = await dictate(await temporaryKey(), config(), webm);
    assert.ok(Date.now() - started >= 700);
    assert.equal(text(slow.frames), 'slow');

    await script([{ on: 'config', sendRaw: 'not json' }, { on: 'config', close: { code: 1011, reason: 'scripted' } }]);
    const closed = await dictate(await temporaryKey(), config(), null, { end: false });
    assert.equal(closed.closeCode, 1011);
    const sessions = await ctx.peers.control.speechSessions();
    assert.equal(sessions.at(-1)!.sent[0], 'not json');
  });

  test('audio after the end frame is counted, not decoded', async () => {
    const socketDone = new Promise<void>((resolve) => {
      temporaryKey().then((key) => {
        const socket = connect(key);
        socket.on('open', () => {
          socket.send(JSON.stringify(config()));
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
    assert.ok((await ctx.peers.control.speechAudio(last.id)).equals(webm), 'the received audio ends at the end frame');
  });
});
