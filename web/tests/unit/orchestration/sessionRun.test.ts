import { describe, expect, it, vi } from 'vitest';

import { sessionRun } from '../../../src/orchestration/sessionRun';
import { harness } from '../speech/fakes';

function run(h = harness()) {
  const ended = vi.fn();
  const phases: string[] = [];
  const session = sessionRun(h.services, {
    userId: 'user-1',
    removeFillerWords: true,
    onPhaseChange: (phase) => void phases.push(phase),
    onCaptureEnded: ended,
  });
  return { h, session, ended, phases };
}

describe('a speech session as a controller run', () => {
  it('starts once the microphone records; a later failure ends the capture as usual', async () => {
    const { h, session, ended, phases } = run();
    await session.start();
    expect(phases).toContain('capturing');
    h.recorder.fail(new Error('The microphone was unplugged.'));
    expect(ended).toHaveBeenCalledWith('error');
  });

  it('a microphone that cannot start fails the start with its sentence, not the capture', async () => {
    const h = harness();
    h.recorder.start = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    const { session, ended } = run(h);
    const error = await session.start().then(() => undefined, (e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).not.toBe('');
    expect(ended).not.toHaveBeenCalled();
  });

  it('a backend that refuses the key before the first audio is no microphone failure: the run starts and the failure ends it', async () => {
    const h = harness();
    let record!: () => void;
    h.recorder.start = () => new Promise<void>((resolve) => (record = resolve));
    h.services.backend.createDictationSession = () => Promise.reject(new Error('Edge Function returned a non-2xx status code'));
    const { session, ended } = run(h);
    const starting = session.start();
    await expect(starting).resolves.toBeUndefined();
    expect(ended).toHaveBeenCalledWith('error');
    record();
    await expect(session.stop()).rejects.toThrow('Edge Function returned a non-2xx status code');
  });

  it('a cancel before the microphone records ends the start, so nothing waits for ever', async () => {
    const h = harness();
    h.recorder.start = () => new Promise<void>(() => undefined);
    const { session } = run(h);
    const starting = session.start();
    session.cancel();
    await expect(starting).rejects.toThrow();
  });
});
