// A dictation session where time matters, with a recorder, a socket and a backend driven by hand and the
// clock under the test's control: the capture limit, the checks made at the stop, the finalize time-out,
// a long dictation, a cancel, and a stream the service ends on its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DictationSession, type CaptureEndReason } from '../../../src/speech/dictationSession';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { harness, token, type Harness } from './fakes';

const en = CATALOGS.en.errors;
const SUFFIX = ' The audio is saved under Local audio recovery.';
const bytes = (n: number) => new Uint8Array(n).fill(7);

let h: Harness;
let ended: CaptureEndReason[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  h = harness();
  ended = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function session(options: ConstructorParameters<typeof DictationSession>[1] = {}) {
  return new DictationSession(h.services, { userId: 'user-1', onCaptureEnded: (r) => ended.push(r), ...options });
}

/** Starts a session and brings its connection to streaming. */
async function streaming(options: ConstructorParameters<typeof DictationSession>[1] = {}) {
  const s = session(options);
  s.start();
  await vi.advanceTimersByTimeAsync(0);
  h.sockets[0].open();
  await vi.advanceTimersByTimeAsync(0);
  return { s, socket: h.sockets[0] };
}

const failureOf = (promise: Promise<unknown>) => promise.then(() => 'no failure', (e: Error) => e.message);

describe('the capture limit', () => {
  it.each([
    [60, 60_000],
    [5000, 1_800_000],
    [undefined, 300_000],
  ])('granted %s s fires %i ms after the start, although the key came later', async (granted, limitMs) => {
    h.grant = () => new Promise((resolve) => setTimeout(() => resolve({ apiKey: 'k', sessionId: 's', maxDurationSeconds: granted }), 10_000));
    const s = session();
    s.start();
    await vi.advanceTimersByTimeAsync(10_000);
    h.sockets[0].open();
    await vi.advanceTimersByTimeAsync(limitMs - 10_001);
    expect(ended).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toEqual(['limit']);
    expect(s.didReachCaptureLimit()).toBe(true);
  });
});

describe('checks at the stop', () => {
  it('only empty chunks while the track stays live: the microphone was silent, and no backup is made', async () => {
    const { s } = await streaming();
    h.recorder.capturedSilence = true;
    for (let i = 0; i < 20; i++) h.recorder.deliver(bytes(0));
    expect(await failureOf(s.stop())).toBe(en.micSilent);
    expect(h.backups.items.size).toBe(0);
    expect(h.completions).toEqual([{ sessionId: 'session-1', failed: true }]);
  });

  it.each([
    [2000, en.noAudioReached],
    [1000, 'no failure'],
  ])('held %i ms while the service confirmed no audio: %s', async (heldMs, expected) => {
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    await vi.advanceTimersByTimeAsync(heldMs);
    const stopping = s.stop();
    await vi.advanceTimersByTimeAsync(0);
    socket.answer({ tokens: [token('Hi')], final_audio_proc_ms: 0, total_audio_proc_ms: 0, finished: true });
    // The no-audio sentence takes the Windows or the Linux variant with the web view's platform.
    const result = await stopping.then(() => 'no failure', (e: Error) => e.message.replace(en.noAudioReachedLinux, en.noAudioReached));
    expect(result).toBe(expected);
    if (expected !== 'no failure') expect(h.backups.items.get('backup-1')).toMatchObject({ status: 'failed' });
  });

  it('no finished answer within the limit: the finalize time-out, the audio kept, the backend session abandoned', async () => {
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    const stopping = failureOf(s.stop());
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.sent.at(-1)).toBe('');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await stopping).toBe(en.finalizeTimeout + SUFFIX);
    expect(socket.closed).toBe(true);
    expect(h.backups.items.get('backup-1')).toMatchObject({ status: 'failed', error: en.finalizeTimeout + SUFFIX });
    expect(h.completions).toEqual([{ sessionId: 'session-1', failed: true }]);
  });

  it('a key request still running at the stop gets the 45 s cold-start allowance, then fails as slow', async () => {
    h.grant = () => new Promise(() => undefined);
    const s = session();
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    h.recorder.deliver(bytes(500));
    let outcome = 'pending';
    void failureOf(s.stop()).then((m) => (outcome = m));
    await vi.advanceTimersByTimeAsync(44_999);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe(en.connectionSlow + SUFFIX);
  });

  it('a socket that does not open within 20 s fails the dictation as a lost connection', async () => {
    const s = session();
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    h.recorder.deliver(bytes(500));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(ended).toEqual(['error']);
    expect(await failureOf(s.stop())).toBe(en.connectionLost + SUFFIX);
  });
});

describe('tokens into text', () => {
  it('final pieces are joined and markers removed; non-final tokens never reach the text', async () => {
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    socket.answer({ tokens: [token('Hel', false)], total_audio_proc_ms: 300 });
    socket.answer({ tokens: [token('Hel'), token('lo'), token('<end>'), token(' wor', false)], final_audio_proc_ms: 600, total_audio_proc_ms: 900 });
    const stopping = s.stop();
    await vi.advanceTimersByTimeAsync(0);
    socket.answer({ tokens: [token(' wor', false), token('<fin>')], final_audio_proc_ms: 600, total_audio_proc_ms: 900, finished: true });
    expect(await stopping).toBe('Hello');
    expect(h.queued).toEqual([{ userId: 'user-1', sessionId: 'session-1', durationSeconds: 0.1 }]);
  });

  it('a 30-minute single-speaker dictation keeps every word', async () => {
    const { s, socket } = await streaming({ removeFillerWords: true });
    const words: string[] = [];
    for (let second = 0; second < 1800; second++) {
      h.recorder.deliver(bytes(100));
      const n = words.length;
      words.push(`word${n}`, `more${n + 1}`);
      const at = second * 1000;
      socket.answer({
        tokens: [
          token(` wo`, true, { speaker: '1', language: 'en', start_ms: at, end_ms: at + 200 }),
          token(`rd${n}`, true, { speaker: '1', language: 'en', start_ms: at + 200, end_ms: at + 500 }),
          token(` more${n + 1}`, true, { speaker: '1', language: 'en', start_ms: at + 500, end_ms: at + 900 }),
          token(' and', false, { speaker: '1', language: 'en' }),
        ],
        final_audio_proc_ms: at + 1000,
        total_audio_proc_ms: at + 1000,
      });
      await vi.advanceTimersByTimeAsync(1000);
    }
    const stopping = s.stop();
    await vi.advanceTimersByTimeAsync(0);
    socket.answer({ tokens: [], final_audio_proc_ms: 1_800_000, total_audio_proc_ms: 1_800_000, finished: true });
    expect(await stopping).toBe(words.join(' '));
  });
});

describe('ends the service or the user choose', () => {
  it('cancel before the key arrives: no connection, the backend session abandoned when the key comes', async () => {
    let answer!: (grant: { apiKey: string; sessionId: string }) => void;
    h.grant = () => new Promise((resolve) => (answer = resolve));
    const s = session();
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    s.cancel();
    answer({ apiKey: 'k', sessionId: 'late-session' });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sockets).toEqual([]);
    expect(h.completions).toEqual([{ sessionId: 'late-session', failed: true }]);
  });

  it('a stop after a cancel says so, and the captured audio stays for recovery', async () => {
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    s.cancel();
    expect(socket.closed).toBe(true);
    expect(await failureOf(s.stop())).toBe(en.dictationCanceled + SUFFIX);
    expect(h.backups.items.get('backup-1')).toMatchObject({ status: 'failed', error: en.dictationCanceled + SUFFIX });
    expect(h.completions).toEqual([{ sessionId: 'session-1', failed: true }]);
  });

  it('chunks after the service finished on its own are dropped, and the dictation ends like a released one', async () => {
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    socket.answer({ tokens: [token('Done.')], final_audio_proc_ms: 900, total_audio_proc_ms: 900, finished: true });
    expect(ended).toEqual(['finished']);
    h.recorder.deliver(bytes(500));
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toEqual(['finished']);
    expect(socket.audioFrames).toHaveLength(1);
    expect(await s.stop()).toBe('Done.');
  });

  it('after the text: an insertion failure marks the backup; a confirmed completion hands the audio on and deletes it', async () => {
    const kept: unknown[] = [];
    h.services.keepAudio = async (entry) => void kept.push(entry);
    const { s, socket } = await streaming();
    h.recorder.deliver(bytes(500));
    const stopping = s.stop();
    await vi.advanceTimersByTimeAsync(0);
    socket.answer({ tokens: [token('Yes.')], final_audio_proc_ms: 900, total_audio_proc_ms: 900, finished: true });
    await stopping;
    expect(h.backups.items.get('backup-1')).toMatchObject({ status: 'pending', mimeType: 'audio/webm', userId: 'user-1' });
    await s.recordInsertionFailure(new Error('No focused field.'));
    expect(h.backups.items.get('backup-1')).toMatchObject({ status: 'failed', error: en.insertionFailed.replace('{detail}', 'No focused field.') });
    await s.confirmSuccessfulCompletion({ id: 'entry-1', userId: 'user-1' });
    expect(kept).toEqual([{ id: 'entry-1', userId: 'user-1', audio: expect.any(Blob), mimeType: 'audio/webm' }]);
    expect(h.backups.items.size).toBe(0);
  });

  it('phases in order, and every stop after the first answers the same outcome', async () => {
    const phases: string[] = [];
    const { s, socket } = await streaming({ onPhaseChange: (p) => phases.push(p) });
    expect(phases).toEqual(['opening', 'capturing', 'connecting', 'streaming']);
    h.recorder.deliver(bytes(500));
    const first = s.stop();
    await vi.advanceTimersByTimeAsync(0);
    socket.answer({ tokens: [token('Yes.')], final_audio_proc_ms: 900, total_audio_proc_ms: 900, finished: true });
    expect(await first).toBe('Yes.');
    expect(s.stop()).toBe(first);
    expect(phases.at(-1)).toBe('finalizing');
  });
});
