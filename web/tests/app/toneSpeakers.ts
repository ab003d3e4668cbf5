// The speech service's part for a recording of tones: each tone stands for one person, and the timed words
// it would have heard are laid over the stretches where that tone sounds in the uploaded audio.

/** 16-bit PCM samples of a WAV file, as numbers from -1 to 1, and its rate. */
export function wavSamples(bytes: Buffer): { rate: number; samples: Float32Array } {
  if (bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE') throw new Error('not a WAV file');
  let rate = 0;
  let channels = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      if (bytes.readUInt16LE(at + 8) !== 1 || bytes.readUInt16LE(at + 22) !== 16) throw new Error('not 16-bit PCM');
      channels = bytes.readUInt16LE(at + 10);
      rate = bytes.readUInt32LE(at + 12);
    } else if (id === 'data') {
      if (!rate) throw new Error('data before fmt');
      const frames = Math.floor(Math.min(size, bytes.length - at - 8) / (2 * channels));
      const samples = new Float32Array(frames);
      for (let i = 0; i < frames; i++) samples[i] = bytes.readInt16LE(at + 8 + i * 2 * channels) / 32768;
      return { rate, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}

/** Amplitude of a `hz` tone over one block of samples (Goertzel). */
function toneAmplitude(samples: Float32Array, from: number, to: number, rate: number, hz: number): number {
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0;
  let s2 = 0;
  for (let i = from; i < to; i++) {
    const s = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (2 * Math.sqrt(Math.max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0))) / (to - from);
}

export interface ToneRun {
  hz: number;
  startMs: number;
  endMs: number;
}

/**
 * The stretches (at least `shortestMs`, in 100 ms blocks) where one of `tones` sounds clearly alone. The
 * rig's null sink hands its monitor over in bursts, so one tone can come as several stretches.
 */
export function toneRuns(wav: Buffer, tones: readonly number[], shortestMs = 300): ToneRun[] {
  const { rate, samples } = wavSamples(wav);
  const block = rate / 10;
  const runs: ToneRun[] = [];
  let open: ToneRun | null = null;
  const close = () => {
    if (open && open.endMs - open.startMs >= shortestMs) runs.push(open);
  };
  for (let b = 0; (b + 1) * block <= samples.length; b++) {
    const levels = tones.map((hz) => toneAmplitude(samples, b * block, (b + 1) * block, rate, hz));
    const loudest = levels.indexOf(Math.max(...levels));
    const alone = levels[loudest] > 0.02 && levels.every((level, i) => i === loudest || level * 4 < levels[loudest]);
    const hz = alone ? tones[loudest] : null;
    if (open && open.hz === hz) {
      open.endMs = (b + 1) * 100;
      continue;
    }
    close();
    open = hz === null ? null : { hz, startMs: b * 100, endMs: (b + 1) * 100 };
  }
  close();
  return runs;
}

const SAID = ['so', 'the', 'plan', 'for', 'next', 'week', 'is', 'to', 'ship', 'the', 'notes', 'early'];

/**
 * The transcript with a speaker per tone, numbered "1", "2", … in the order the tones are first heard:
 * words of 480 ms every 500 ms inside each stretch (kept 300 ms off its edges), one turn per speaker
 * change.
 */
export function speakersOfRuns(runs: readonly ToneRun[]) {
  const speakers = new Map<number, string>();
  const words: { text: string; startMs: number; endMs: number; speaker: string }[] = [];
  const segments: { speaker: string; startMs: number; endMs: number; text: string }[] = [];
  for (const run of runs) {
    if (!speakers.has(run.hz)) speakers.set(run.hz, String(speakers.size + 1));
    const speaker = speakers.get(run.hz)!;
    for (let at = run.startMs + 300; at + 480 <= run.endMs - 300; at += 500) {
      const word = { text: SAID[words.length % SAID.length], startMs: at, endMs: at + 480, speaker };
      words.push(word);
      const turn = segments.at(-1);
      if (turn?.speaker === speaker) {
        turn.endMs = word.endMs;
        turn.text += ` ${word.text}`;
      } else {
        segments.push({ speaker, startMs: word.startMs, endMs: word.endMs, text: word.text });
      }
    }
  }
  return { transcript: segments.map((s) => s.text).join(' '), word_timestamps: words, speaker_segments: segments };
}
