// Test builds only: starts a dictation capture the way a dictation does and collects its chunks, so tests
// and benchmarks can check what the speech session would receive.
import { DictationRecorder, type RecorderDiagnostics } from './dictationRecorder';
import { dictationSetup } from './dictationConfig';
import { closeStartTimeline, openStartTimeline } from './startTimeline';

export interface CapturedChunk {
  /** Milliseconds since the capture was asked to start. */
  atMs: number;
  base64: string;
}

export interface CaptureResult {
  /** Milliseconds from the start call to the running recorder, and to the stop request. */
  startedMs: number;
  stopRequestedMs: number;
  chunks: CapturedChunk[];
  errors: string[];
  diagnostics: RecorderDiagnostics;
  mimeType: string;
  /** Milliseconds from the start call to each step of the start (the bench prints where a start's time goes). */
  startSteps: Record<string, number>;
}

let current:
  | {
      recorder: DictationRecorder;
      began: number;
      startedMs: number;
      chunks: CapturedChunk[];
      errors: string[];
      steps: Record<string, number>;
    }
  | undefined;

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Answers once the recording runs: the milliseconds from the call to the running recorder. */
export async function startDictationCapture(chosenId = ''): Promise<number> {
  const began = performance.now();
  const steps = openStartTimeline(began);
  const recorder = new DictationRecorder(dictationSetup(chosenId).options);
  const capture = { recorder, began, startedMs: 0, chunks: [] as CapturedChunk[], errors: [] as string[], steps };
  current = capture;
  await recorder.start({
    onData: (bytes) => void capture.chunks.push({ atMs: performance.now() - began, base64: toBase64(bytes) }),
    onError: (error) => void capture.errors.push(String(error)),
  });
  capture.startedMs = performance.now() - began;
  return capture.startedMs;
}

/** Chunks so far, without stopping: lets a test wait for the first one. */
export const dictationCaptureChunks = () => current?.chunks.length ?? 0;

export async function stopDictationCapture(): Promise<CaptureResult> {
  const capture = current;
  if (!capture) throw new Error('No dictation capture is running.');
  current = undefined;
  closeStartTimeline();
  const stopRequestedMs = performance.now() - capture.began;
  await capture.recorder.prepareToStop();
  return {
    startedMs: capture.startedMs,
    stopRequestedMs,
    chunks: capture.chunks,
    errors: capture.errors,
    diagnostics: capture.recorder.diagnostics(),
    mimeType: capture.recorder.mimeType,
    startSteps: capture.steps,
  };
}
