// Page-wide memory of the sample rates each input delivers audio at, keyed by web device id (the empty id
// is the system default input), and the probe of an input's native rate.
import { inputSampleRate } from '../shell/bridge';

/** A rate to request, or null for "no explicit rate". */
export type Rate = number | null;

export const DEFAULT_RATES: readonly number[] = [16000, 44100, 48000];
/** The longest a start waits for a probe. */
export const PROBE_WAIT_MS = 150;

const nativeRates = new Map<string, number>();
const workingRates = new Map<string, number>();
const probes = new Map<string, Promise<void>>();

/** Null entries stand for "no explicit rate", duplicates go (first kept), and an empty list asks for no rate. */
export function normaliseRates(rates: readonly (Rate | undefined)[] | undefined): Rate[] {
  const out: Rate[] = [];
  for (const rate of rates ?? []) {
    const entry = rate ?? null;
    if (!out.includes(entry)) out.push(entry);
  }
  return out.length > 0 ? out : [null];
}

/** The input's known rates first (native, then working), else no explicit rate; then the defaults. */
export function rateList(deviceId: string): Rate[] {
  const known = [nativeRates.get(deviceId), workingRates.get(deviceId)].filter((rate) => rate !== undefined);
  return normaliseRates([...(known.length > 0 ? known : [null]), ...DEFAULT_RATES]);
}

export function nativeRateKnown(deviceId: string): boolean {
  return nativeRates.has(deviceId);
}

export function nativeRate(deviceId: string): number | undefined {
  return nativeRates.get(deviceId);
}

export function rememberWorkingRate(deviceId: string, rate: number | undefined): void {
  if (rate) workingRates.set(deviceId, rate);
}

export function forgetRates(): void {
  nativeRates.clear();
  workingRates.clear();
}

async function labelOf(deviceId: string): Promise<string | undefined> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices.find((device) => device.kind === 'audioinput' && device.deviceId === deviceId)?.label;
}

async function runProbe(deviceId: string): Promise<void> {
  try {
    let label: string | null = null;
    if (deviceId !== '') {
      const found = await labelOf(deviceId);
      if (found === undefined) return;
      label = found;
    }
    const rate = await inputSampleRate(label);
    if (rate !== undefined && rate > 0) nativeRates.set(deviceId, rate);
    else nativeRates.delete(deviceId);
  } catch {
    // An unknown native rate only means the start tries without one first.
  }
}

/** Probes the input's native rate; a probe already running for it is joined, not repeated. */
export function probeNativeRate(deviceId: string): Promise<void> {
  const running = probes.get(deviceId);
  if (running) return running;
  const probe = runProbe(deviceId).finally(() => probes.delete(deviceId));
  probes.set(deviceId, probe);
  return probe;
}

export async function rateListWithProbe(deviceId: string): Promise<Rate[]> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    probeNativeRate(deviceId),
    new Promise<void>((resolve) => (timer = setTimeout(resolve, PROBE_WAIT_MS))),
  ]);
  clearTimeout(timer);
  return rateList(deviceId);
}
