import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A fresh module per case: the page's "first frame has passed" is remembered for the page's life.
async function freshModule() {
  vi.resetModules();
  return import('../../../src/shell/afterFirstPaint');
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('work deferred past the first frame', () => {
  it.each([
    // [case, frame drawn after (ms) or none, runs at (ms)]
    ['a frame drawn at once', 16, 16 + 1000],
    ['a late first frame', 2500, 2500 + 1000],
    ['a window that draws no frame', null, 3000 + 1000],
  ] as const)('%s: runs a second after the frame', async (_case, frameAt, runsAt) => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => frames.splice(0));
    const { afterFirstPaint } = await freshModule();
    const work = vi.fn();
    afterFirstPaint(work);
    if (frameAt !== null) {
      await vi.advanceTimersByTimeAsync(frameAt);
      frames.splice(0).forEach((callback) => callback(frameAt));
    }
    await vi.advanceTimersByTimeAsync(runsAt - (frameAt ?? 0) - 1);
    expect(work).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(work).toHaveBeenCalledTimes(1);
    // Once that moment has passed, later work runs at once.
    const later = vi.fn();
    afterFirstPaint(later);
    expect(later).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('a cancelled wait runs nothing; a device watch stopped before it listened never listens', async () => {
    const { afterFirstPaint, watchWebDeviceChanges } = await freshModule();
    const media = new EventTarget();
    vi.stubGlobal('navigator', { mediaDevices: media });
    const work = vi.fn();
    const changed = vi.fn();
    afterFirstPaint(work)();
    const stopEarly = watchWebDeviceChanges(changed);
    stopEarly();
    const stopLate = watchWebDeviceChanges(changed);
    await vi.advanceTimersByTimeAsync(5000);
    expect(work).not.toHaveBeenCalled();
    media.dispatchEvent(new Event('devicechange'));
    expect(changed).toHaveBeenCalledTimes(1);
    stopLate();
    media.dispatchEvent(new Event('devicechange'));
    expect(changed).toHaveBeenCalledTimes(1);
  });
});
