// Which side of the call each speaker most likely was on — this computer's microphone or its audio
// output — from the recording's per-half-second source activity and the speakers' timed words.
import type { TimedWord } from '../library/transcriptRow';
import { checkSourceActivity } from '../meetings/sourceActivity';

export interface SourceHint {
  source: 'microphone' | 'system_audio' | 'uncertain';
  confidence: 'likely' | 'unknown';
  evidenceMs: number;
  coverage: number;
}

const WINDOW_MS = 500;
const M = 109; // "m"
const S = 115; // "s"
const B = 98; // "b"
const MIC = 1;
const COMPUTER = 2;

/**
 * What each window can add: MIC for a microphone window with no computer audio ("s" or "b") within two
 * windows either side, COMPUTER for a computer-audio window, 0 otherwise. One pass with a running count
 * of computer-side windows, so a long recording costs one walk over its string.
 */
function windowKinds(bins: string): Uint8Array {
  const n = bins.length;
  const kinds = new Uint8Array(n);
  let near = 0; // computer-side windows among k − 2 … k + 2
  for (let j = 0; j < 2 && j < n; j += 1) {
    const c = bins.charCodeAt(j);
    if (c === S || c === B) near += 1;
  }
  for (let k = 0; k < n; k += 1) {
    if (k + 2 < n) {
      const c = bins.charCodeAt(k + 2);
      if (c === S || c === B) near += 1;
    }
    if (k >= 3) {
      const c = bins.charCodeAt(k - 3);
      if (c === S || c === B) near -= 1;
    }
    const code = bins.charCodeAt(k);
    kinds[k] = code === M ? (near === 0 ? MIC : 0) : code === S ? COMPUTER : 0;
  }
  return kinds;
}

/** Adds one merged interval's speech and evidence to `sums` (speech, microphone, computer audio). */
function addInterval(kinds: Uint8Array, s: number, e: number, sums: Float64Array): void {
  sums[0] += e - s;
  for (let k = Math.floor(s / WINDOW_MS); k * WINDOW_MS < e && k < kinds.length; k += 1) {
    const overlap = Math.min(e, (k + 1) * WINDOW_MS) - Math.max(s, k * WINDOW_MS);
    if (overlap <= 0) continue;
    const kind = kinds[k];
    if (kind === MIC) sums[1] += overlap;
    else if (kind === COMPUTER) sums[2] += overlap;
  }
}

/** Sorts the pairs in [from, to) by start unless they already are (the speech service gives them in order). */
function sortByStart(starts: Float64Array, ends: Float64Array, from: number, to: number): void {
  let sorted = true;
  for (let i = from + 1; i < to && sorted; i += 1) sorted = starts[i - 1]! <= starts[i]!;
  if (sorted) return;
  const order = Array.from({ length: to - from }, (_, i) => from + i).sort((a, b) => starts[a]! - starts[b]!);
  const s = order.map((i) => starts[i]!);
  const e = order.map((i) => ends[i]!);
  starts.set(s, from);
  ends.set(e, from);
}

/** Per speaker id; empty when the duration, the activity or the timed words cannot tell. */
export function speakerSourceHints(
  activity: unknown,
  words: readonly TimedWord[] | null | undefined,
  durationSeconds: number | null | undefined,
): Map<string, SourceHint> {
  const hints = new Map<string, SourceHint>();
  const duration = Number(durationSeconds);
  if (!Number.isFinite(duration) || duration <= 0 || !words?.length) return hints;
  const bins = (activity as { bins?: unknown } | null)?.bins;
  const checked = checkSourceActivity(activity, typeof bins === 'string' ? bins.length / 2 : Number.NaN);
  if (!checked) return hints;
  const kinds = windowKinds(checked.bins);
  const limit = duration * 1000 + 1000;

  // Typed arrays instead of a pair per word: tens of thousands of small arrays cost more in allocation and
  // collection than the evidence itself.
  const speakerIndex = new Map<string, number>();
  const ids: string[] = [];
  const counts: number[] = [];
  const speakerOf = new Int32Array(words.length).fill(-1);
  for (let i = 0; i < words.length; i += 1) {
    const w = words[i]!;
    if (w.speaker === undefined || w.speaker === null) continue;
    const s = w.startMs;
    const e = w.endMs;
    if (!Number.isFinite(s) || !Number.isFinite(e) || s < 0 || e <= s || e > limit) continue;
    const id = String(w.speaker);
    let n = speakerIndex.get(id);
    if (n === undefined) {
      n = ids.length;
      speakerIndex.set(id, n);
      ids.push(id);
      counts.push(0);
    }
    speakerOf[i] = n;
    counts[n]! += 1;
  }
  // Each speaker's intervals side by side in word order: speaker n owns [offsets[n], offsets[n + 1]).
  const offsets = new Int32Array(ids.length + 1);
  for (let n = 0; n < ids.length; n += 1) offsets[n + 1] = offsets[n]! + counts[n]!;
  const starts = new Float64Array(offsets[ids.length]!);
  const ends = new Float64Array(starts.length);
  const next = offsets.slice(0, ids.length);
  for (let i = 0; i < words.length; i += 1) {
    const n = speakerOf[i]!;
    if (n < 0) continue;
    const at = next[n]!;
    next[n] = at + 1;
    starts[at] = words[i]!.startMs;
    ends[at] = words[i]!.endMs;
  }

  const sums = new Float64Array(3);
  for (let n = 0; n < ids.length; n += 1) {
    const from = offsets[n]!;
    const to = offsets[n + 1]!;
    sortByStart(starts, ends, from, to);
    sums.fill(0);
    // Intervals that overlap or touch count once.
    let s = starts[from]!;
    let e = ends[from]!;
    for (let i = from + 1; i < to; i += 1) {
      if (starts[i]! <= e) {
        e = Math.max(e, ends[i]!);
      } else {
        addInterval(kinds, s, e, sums);
        s = starts[i]!;
        e = ends[i]!;
      }
    }
    addInterval(kinds, s, e, sums);
    const speech = sums[0]!;
    const mic = sums[1]!;
    const computer = sums[2]!;
    const evidenceMs = Math.max(mic, computer);
    const coverage = speech > 0 ? (mic + computer) / speech : 0;
    const decided = evidenceMs >= 3000 && coverage >= 0.8 && speech > 0 && evidenceMs / speech >= 0.9;
    hints.set(
      ids[n]!,
      decided
        ? { source: mic > computer ? 'microphone' : 'system_audio', confidence: 'likely', evidenceMs, coverage }
        : { source: 'uncertain', confidence: 'unknown', evidenceMs, coverage },
    );
  }
  return hints;
}
