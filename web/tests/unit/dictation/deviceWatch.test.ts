import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { dictationMicrophone, setDictationMicrophone } from '../../../src/dictation/deviceChoices';
import { DictationRecorder } from '../../../src/dictation/dictationRecorder';
import {
  chooseDictationMicrophone,
  releaseDictationMicrophone,
  watchDictationDevices,
} from '../../../src/dictation/deviceWatch';
import { AFTER_PAINT_MS } from '../../../src/shell/afterFirstPaint';
import { forgetRates, rateList, rememberWorkingRate } from '../../../src/dictation/sampleRates';
import { warmStreamPool } from '../../../src/dictation/warmStreamPool';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { mapSpeechError } from '../../../src/speech/speechErrors';
import { installFakeShell } from '../shell/fakeShell';
import { FakeStream, installMedia } from './fakeMedia';

/** Long enough for the fake clock's first animation frame and the timer after it. */
const FRAME_MS = 20;

const usb = { kind: 'audioinput' as const, deviceId: 'usb', label: 'USB Mic' };

function holdWarm(): FakeStream {
  const stream = new FakeStream({});
  warmStreamPool.release(stream as unknown as MediaStream, {}, true);
  return stream;
}

beforeEach(() => {
  vi.useFakeTimers();
  forgetRates();
});

afterEach(() => {
  warmStreamPool.flush();
  setDictationMicrophone('');
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as { __QUILLNOTE__?: unknown }).__QUILLNOTE__;
});

const probes = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter(([command]) => command === 'input_sample_rate');

describe('dictation and device changes', () => {
  it('each change of a burst, from either source, closes the held stream and forgets rates; the chosen microphone is probed once it settles', async () => {
    const shell = installFakeShell({ input_sample_rate: () => 48000 });
    const media = installMedia(undefined, [usb]);
    setDictationMicrophone('usb');
    rememberWorkingRate('usb', 16000);
    const stop = watchDictationDevices();
    await vi.advanceTimersByTimeAsync(0);

    // The web view's own event is followed only once the page has been on screen a moment (following it
    // starts the engine's media framework); the shell's event stands in until then.
    const early = holdWarm();
    media.dispatchEvent(new Event('devicechange'));
    expect(early.track.stopped).toBe(false);
    await vi.advanceTimersByTimeAsync(FRAME_MS + AFTER_PAINT_MS);
    expect(early.track.stopped).toBe(false);
    warmStreamPool.flush();
    rememberWorkingRate('usb', 16000);

    const first = holdWarm();
    shell.deliver('quillnote://audio-devices-changed');
    expect(first.track.stopped).toBe(true);
    expect(rateList('usb')).toEqual([null, 16000, 44100, 48000]);
    await vi.advanceTimersByTimeAsync(200);
    const second = holdWarm();
    media.dispatchEvent(new Event('devicechange'));
    expect(second.track.stopped).toBe(true);
    // Each change restarts the quiet time.
    await vi.advanceTimersByTimeAsync(249);
    expect(probes(shell)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(probes(shell)).toEqual([['input_sample_rate', { label: 'USB Mic' }]]);
    expect(rateList('usb')[0]).toBe(48000);

    stop();
    const kept = holdWarm();
    shell.deliver('quillnote://audio-devices-changed');
    media.dispatchEvent(new Event('devicechange'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(kept.track.stopped).toBe(false);
    expect(probes(shell)).toHaveLength(1);
  });

  it('a recording whose microphone the web view no longer lists fails as an unavailable microphone; one whose microphone stays goes on', async () => {
    const shell = installFakeShell({ input_sample_rate: () => 48000 });
    const media = installMedia((constraints) => {
      const stream = new FakeStream(constraints, usb.label);
      stream.track.getSettings = () => ({ sampleRate: 48000, deviceId: usb.deviceId });
      return stream;
    });
    let devices = [usb];
    media.enumerateDevices.mockImplementation(async () => devices);
    const stop = watchDictationDevices();
    const errors: unknown[] = [];
    const starting = new DictationRecorder().start({ onData: () => undefined, onError: (error) => void errors.push(error) });
    await vi.advanceTimersByTimeAsync(0);
    await starting;

    shell.deliver('quillnote://audio-devices-changed');
    await vi.advanceTimersByTimeAsync(300);
    expect(errors).toEqual([]);
    // The sound server took the microphone away.
    devices = [];
    shell.deliver('quillnote://audio-devices-changed');
    await vi.advanceTimersByTimeAsync(300);
    expect(errors).toHaveLength(1);
    expect(mapSpeechError(errors[0]).message).toBe(CATALOGS.en.errors.micUnavailable);
    stop();
  });

  it('choosing a microphone stores and probes it; signing out closes the held stream', async () => {
    const shell = installFakeShell({ input_sample_rate: () => 44100 });
    installMedia(undefined, [usb]);
    chooseDictationMicrophone('usb');
    await vi.advanceTimersByTimeAsync(0);
    expect(dictationMicrophone()).toBe('usb');
    expect(rateList('usb')[0]).toBe(44100);
    expect(probes(shell)).toHaveLength(1);
    const held = holdWarm();
    releaseDictationMicrophone();
    expect(held.track.stopped).toBe(true);
    expect(warmStreamPool.isHolding).toBe(false);
  });
});
