// The options every dictation's recorder is made with. On a Mac and in the installed app on Linux: the
// warm-stream pool (WebKitGTK loses about a second of audio at each capture start), input resolution,
// per-device rate lists and silent-input retries. Elsewhere (a browser preview): one plain attempt.
import { isMacPlatform } from '../i18n/platform';
import { pageInterface } from '../shell/bridge';
import { DictationRecorder, type DictationRecorderOptions } from './dictationRecorder';
import { resolveInput } from './microphones';
import { nativeRateKnown, probeNativeRate, rateList, rateListWithProbe, rememberWorkingRate } from './sampleRates';
import { markStartStep } from './startTimeline';
import { warmStreamPool } from './warmStreamPool';

export const DICTATION_TIMESLICE_MS = 60;

export interface DictationSetup {
  options: DictationRecorderOptions;
  /** The web device id the dictation records from, once the recorder has resolved it ('' = default). */
  resolvedInputId(): string;
}

/**
 * The input each chosen id resolved to at the last start. While the pool holds a stream the inputs have
 * not changed since (every device change closes it), so a warm start takes this answer and the rates
 * already known instead of asking the sound server again: those two questions took most of a warm start.
 */
const lastResolved = new Map<string, string>();
/** Counts device changes: an answer asked for before one is not kept. */
let resolvedGeneration = 0;

/** Device changes: the next start resolves its input again. */
export function forgetResolvedInputs(): void {
  lastResolved.clear();
  resolvedGeneration += 1;
}

/**
 * Resolves the chosen input ahead of the next start, once a burst of device changes has settled. The web
 * view reports a change when the first start is granted the microphone: without this the second dictation
 * would ask the sound server again, on its warm stream.
 */
export async function learnResolvedInput(chosenId: string): Promise<void> {
  if (!fullCapture()) return;
  const generation = resolvedGeneration;
  const resolved = await resolveInput(chosenId);
  if (generation === resolvedGeneration) lastResolved.set(chosenId, resolved);
}

function fullCapture(): boolean {
  return isMacPlatform() || pageInterface() !== undefined;
}

export function dictationSetup(chosenId: string): DictationSetup {
  const constraints: MediaTrackConstraints = {
    channelCount: 1,
    // macOS's voice processing on the input colours dictation audio; elsewhere the engine's own is mild.
    echoCancellation: !isMacPlatform(),
    noiseSuppression: true,
    autoGainControl: true,
    ...(chosenId ? { deviceId: { exact: chosenId } } : {}),
  };
  const common: DictationRecorderOptions = {
    constraints,
    recorderOptions: { audioBitsPerSecond: 64000 },
    timesliceMs: DICTATION_TIMESLICE_MS,
  };
  if (!fullCapture()) return { options: common, resolvedInputId: () => chosenId };

  let resolved = chosenId;
  return {
    options: {
      ...common,
      pool: warmStreamPool,
      sampleRates: rateList(chosenId),
      resolveInput: async () => {
        const known = warmStreamPool.isHolding ? lastResolved.get(chosenId) : undefined;
        if (known !== undefined) {
          resolved = known;
          // A probe that missed an earlier start's wait may still be missing: its answer serves the next one.
          if (!nativeRateKnown(resolved)) void probeNativeRate(resolved);
          return { deviceId: resolved, sampleRates: rateList(resolved) };
        }
        const generation = resolvedGeneration;
        resolved = await resolveInput(chosenId);
        if (generation === resolvedGeneration) lastResolved.set(chosenId, resolved);
        markStartStep('routesAnswered');
        return { deviceId: resolved, sampleRates: await rateListWithProbe(resolved) };
      },
      silentRetryAfterMs: (attempt) => (attempt === 0 && nativeRateKnown(resolved) ? 2500 : 1500),
    },
    resolvedInputId: () => resolved,
  };
}

/** The recorder of one dictation from the chosen microphone ('' = the system default), as the speech session takes it. */
export function dictationRecorder(chosenId: string): { recorder: DictationRecorder; resolvedInputId(): string } {
  const setup = dictationSetup(chosenId);
  return { recorder: new DictationRecorder(setup.options), resolvedInputId: setup.resolvedInputId };
}

/** Where rates are tracked: remembers the rate an input delivered audio at, and probes its native rate again. */
export function noteWorkingRate(inputId: string, rate: number | undefined, probe: boolean): void {
  if (!fullCapture()) return;
  rememberWorkingRate(inputId, rate);
  if (probe) void probeNativeRate(inputId);
}
