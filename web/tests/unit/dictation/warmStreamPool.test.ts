import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { dictationSetup, forgetResolvedInputs } from '../../../src/dictation/dictationConfig';
import { AFTER_PAINT_MS, NO_FRAME_MS } from '../../../src/shell/afterFirstPaint';
import { watchDictationDevices } from '../../../src/dictation/deviceWatch';
import { DictationRecorder } from '../../../src/dictation/dictationRecorder';
import { forgetRates } from '../../../src/dictation/sampleRates';
import { WarmStreamPool, warmStreamPool } from '../../../src/dictation/warmStreamPool';
import { installFakeShell } from '../shell/fakeShell';
import { deferred, FakeMediaRecorder, FakeStream, installMedia, lastRecorder } from './fakeMedia';

const noHandlers = { onData: () => {}, onError: () => {} };

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function pool() {
  return new WarmStreamPool((constraints) => navigator.mediaDevices.getUserMedia({ audio: constraints }));
}

/** One dictation through the pool: start, maybe a chunk of audio, stop. */
async function dictate(warm: WarmStreamPool, constraints: MediaTrackConstraints, audio: boolean) {
  const recorder = new DictationRecorder({ pool: warm, constraints });
  await recorder.start(noHandlers);
  if (audio) lastRecorder().emit([1]);
  // A recorder whose stop adds nothing: only the chunk above counts as audio.
  FakeMediaRecorder.stopChunk = [];
  await recorder.prepareToStop();
  return recorder;
}

describe('the warm-stream pool', () => {
  it.each([
    { name: 'a recording with audio is held warm and reused', audio: true, held: true, reused: true },
    { name: 'a recording without audio is closed', audio: false, held: false, reused: false },
  ])('$name', async ({ audio, held, reused }) => {
    const media = installMedia();
    const warm = pool();
    await dictate(warm, { channelCount: 1 }, audio);
    expect(warm.isHolding).toBe(held);
    expect(media.opened[0]!.track.stopped).toBe(!held);
    expect(media.opened[0]!.track.enabled).toBe(!held);
    const next = await dictate(warm, { channelCount: 1 }, true);
    expect(next.reusedWarmStream).toBe(reused);
    expect(media.getUserMedia).toHaveBeenCalledTimes(reused ? 1 : 2);
  });

  it.each([
    { name: 'equal constraints in another order', second: { echoCancellation: true, channelCount: 1 }, reused: true },
    { name: 'another device', second: { channelCount: 1, echoCancellation: true, deviceId: { exact: 'usb' } }, reused: false },
    { name: 'another rate', second: { channelCount: 1, echoCancellation: true, sampleRate: 16000 }, reused: false },
    // The held stream was opened without a rate and runs at 48000 (its track's settings): asking for 48000
    // gives the same stream.
    { name: 'the rate it runs at', second: { channelCount: 1, echoCancellation: true, sampleRate: 48000 }, reused: true },
    {
      name: 'the rate it runs at on another device',
      second: { channelCount: 1, echoCancellation: true, sampleRate: 48000, deviceId: { exact: 'usb' } },
      reused: false,
    },
  ])('acquire with $name: reused $reused', async ({ second, reused }) => {
    const media = installMedia();
    const warm = pool();
    const first = await warm.acquire({ channelCount: 1, echoCancellation: true });
    warm.release(first.stream, { channelCount: 1, echoCancellation: true }, true);
    const next = await warm.acquire(second);
    expect(next.reused).toBe(reused);
    expect(next.stream === first.stream).toBe(reused);
    // A held stream that is not taken is closed, never left open beside the new one.
    expect(media.opened[0]!.track.stopped).toBe(!reused);
    expect(next.stream.getAudioTracks()[0]!.enabled).toBe(true);
  });

  it.each([
    { name: 'asked for the rate it runs at', held: { sampleRate: 16000 }, second: { sampleRate: 48000 }, reused: true },
    { name: 'asked for no rate', held: { sampleRate: 16000 }, second: {}, reused: false },
    { name: 'asked for the rate it asked for', held: { sampleRate: 16000 }, second: { sampleRate: 16000 }, reused: true },
  ])('a held stream opened at a rate the engine did not give (it runs at 48000), $name: reused $reused', async ({ held, second, reused }) => {
    installMedia();
    const warm = pool();
    const first = await warm.acquire(held);
    warm.release(first.stream, held, true);
    expect((await warm.acquire(second)).reused).toBe(reused);
  });

  it('a held stream whose track has ended is closed and replaced', async () => {
    const media = installMedia();
    const warm = pool();
    const first = await warm.acquire({});
    warm.release(first.stream, {}, true);
    (first.stream as unknown as FakeStream).track.readyState = 'ended';
    const next = await warm.acquire({});
    expect(next.reused).toBe(false);
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it('expires 60 s after it was released; holding a newer stream restarts the time and closes the older one', async () => {
    const media = installMedia();
    const warm = pool();
    const first = await warm.acquire({});
    warm.release(first.stream, {}, true);
    await vi.advanceTimersByTimeAsync(30_000);
    const other = await warm.acquire({ sampleRate: 16000 });
    warm.release(other.stream, { sampleRate: 16000 }, true);
    expect(media.opened[0]!.track.stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(warm.isHolding).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(warm.isHolding).toBe(false);
    expect(media.opened[1]!.track.stopped).toBe(true);
  });

  it('flush closes the held stream', async () => {
    const media = installMedia();
    const warm = pool();
    const first = await warm.acquire({});
    warm.release(first.stream, {}, true);
    warm.flush();
    expect(warm.isHolding).toBe(false);
    expect(media.opened[0]!.track.stopped).toBe(true);
  });
});

describe('dictations after the first', () => {
  afterEach(() => {
    warmStreamPool.flush();
    forgetRates();
    forgetResolvedInputs();
    delete (window as { __QUILLNOTE__?: unknown }).__QUILLNOTE__;
  });

  /** One dictation as the speech session makes it, from the system default, with audio after `audioAfterMs`. */
  const dictate = async (audioAfterMs: number) => {
    const recorder = new DictationRecorder(dictationSetup('').options);
    const started = recorder.start(noHandlers);
    await vi.advanceTimersByTimeAsync(audioAfterMs);
    lastRecorder().emit([1]);
    await started;
    await recorder.prepareToStop();
    return recorder;
  };

  const soundServer = () =>
    installFakeShell({
      input_routes: () => ({ defaultInput: 'Mic', defaultIsContinuity: false, continuity: [], fallback: 'Mic' }),
      input_sample_rate: () => 48000,
    });
  const asksInputs = (shell: ReturnType<typeof installFakeShell>) =>
    shell.calls.filter(([command]) => command === 'input_routes' || command === 'input_sample_rate').length;

  it('a warm start asks the sound server nothing; after a device change the next start asks again', async () => {
    // The inputs cannot have changed while the stream is held (a change closes it): the previous start's
    // answers stand, and a warm start does not wait up to 150 ms twice for them.
    const shell = soundServer();
    const media = installMedia();
    await dictate(10);
    const asked = shell.calls.length;
    expect(asked).toBeGreaterThan(0);
    const recorder = new DictationRecorder(dictationSetup('').options);
    const started = recorder.start(noHandlers);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeMediaRecorder.instances).toHaveLength(2);
    lastRecorder().emit([1]);
    await started;
    await recorder.prepareToStop();
    expect(recorder.reusedWarmStream).toBe(true);
    expect(recorder.requestedRates).toEqual([48000]);
    expect(shell.calls.length).toBe(asked);

    window.dispatchEvent(new Event('pagehide'));
    expect(warmStreamPool.isHolding).toBe(false);
    await dictate(10);
    expect(shell.calls.length).toBe(2 * asked);
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it('reuses the first one\'s stream, opened without a rate, when the second asks for the native rate the slow probe found', async () => {
    // The first start cannot wait for the probe: it records without a rate; the probe then answers 48000,
    // so the second start asks for 48000 first.
    const nativeRate = deferred<number>();
    installFakeShell({ input_sample_rate: () => nativeRate.promise });
    const media = installMedia();
    const first = await dictate(200);
    expect(first.requestedRates).toEqual([]);
    // As WebKitGTK does for a track opened without a rate: the settings do not say what it runs at.
    media.opened[0]!.track.sampleRate = 0;
    nativeRate.resolve(48000);
    await vi.advanceTimersByTimeAsync(0);
    const second = await dictate(200);
    expect(second.requestedRates).toEqual([48000]);
    expect(second.reusedWarmStream).toBe(true);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('a device change during the first dictation (the web view reports one when access is granted): the second start is warm and asks nothing', async () => {
    const shell = soundServer();
    const media = installMedia();
    const stopWatching = watchDictationDevices();
    // The web view's device event is followed from a moment after the page's first frame.
    await vi.advanceTimersByTimeAsync(NO_FRAME_MS + AFTER_PAINT_MS);
    const recorder = new DictationRecorder(dictationSetup('').options);
    const started = recorder.start(noHandlers);
    await vi.advanceTimersByTimeAsync(10);
    media.dispatchEvent(new Event('devicechange'));
    lastRecorder().emit([1]);
    await started;
    await vi.advanceTimersByTimeAsync(300);
    await recorder.prepareToStop();
    const asked = asksInputs(shell);
    const second = await dictate(10);
    stopWatching();
    expect(second.reusedWarmStream).toBe(true);
    expect(asksInputs(shell)).toBe(asked);
  });
});
