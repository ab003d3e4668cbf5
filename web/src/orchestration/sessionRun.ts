// A speech session as one controller run. The session starts its microphone without answering; the run's
// start answers once the microphone records, and fails with the session's sentence when the microphone fails
// before that (the controller then shows "Microphone could not start", not a finish failure).
import { DictationSession, type SessionServices } from '../speech/dictationSession';
import type { RunOptions, RunSession } from './ports';

const CANCELED = 'The dictation was canceled.';

export function sessionRun(services: SessionServices, options: RunOptions): RunSession {
  let capturing = false;
  let settle!: { resolve(): void; reject(error: unknown): void };
  const started = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  // Nobody may be waiting when a canceled start rejects.
  started.catch(() => undefined);

  const session: DictationSession = new DictationSession(services, {
    userId: options.userId,
    microphoneDeviceId: options.microphoneDeviceId,
    removeFillerWords: options.removeFillerWords,
    onPhaseChange: (phase) => {
      if (phase === 'capturing' && !capturing) {
        capturing = true;
        settle.resolve();
      }
      options.onPhaseChange(phase);
    },
    onCaptureEnded: (reason) => {
      if (!capturing && reason === 'error' && session.microphoneFailed) {
        settle.reject(session.streamError ?? new Error(CANCELED));
        return;
      }
      // The backend or the speech service failed before the first audio: the microphone did start, so the
      // run starts and the failure finishes it with its own sentence (and whatever audio came).
      if (!capturing) {
        capturing = true;
        settle.resolve();
      }
      options.onCaptureEnded(reason);
    },
  });

  return {
    start: () => {
      session.start();
      return started;
    },
    stop: () => session.stop(),
    cancel: () => {
      session.cancel();
      settle.reject(new Error(CANCELED));
    },
    markTiming: (name) => session.markTiming(name),
    logTimings: () => session.logTimings(),
    getDurationSeconds: () => session.getDurationSeconds(),
    didReachCaptureLimit: () => session.didReachCaptureLimit(),
    recordInsertionFailure: (error) => session.recordInsertionFailure(error),
    confirmSuccessfulCompletion: (entry) => session.confirmSuccessfulCompletion(entry),
  };
}
