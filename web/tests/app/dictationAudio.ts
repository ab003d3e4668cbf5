// Audio helpers for dictation tests and the benchmark: speech and clicks made and played into the rig's
// virtual microphone, captured chunks decoded with ffmpeg, and where the played audio starts in a capture.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const RATE = 48000;
const FRAME = RATE / 100; // 10 ms envelope frames

/** Decodes a file (any format ffmpeg reads) to 48 kHz mono samples. */
export function decode(path: string): Float32Array {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'f32le', '-ac', '1', '-ar', String(RATE), '-'], {
    maxBuffer: 1 << 28,
  });
  return new Float32Array(pcm.buffer, pcm.byteOffset, pcm.byteLength / 4);
}

/** The concatenated chunks as one file, decoded. */
export function decodeChunks(dir: string, chunks: { base64: string }[]): Float32Array {
  const file = join(dir, `capture-${Date.now()}.webm`);
  writeFileSync(file, Buffer.concat(chunks.map((chunk) => Buffer.from(chunk.base64, 'base64'))));
  return decode(file);
}

export function speechFile(dir: string, text: string): string {
  const file = join(dir, `speech-${Date.now()}.wav`);
  execFileSync('espeak-ng', ['-w', file, text]);
  return file;
}

/** Plays a file into virt_sink, whose monitor is the virtual microphone. */
export function play(file: string): ChildProcess {
  // A low latency: the null sink otherwise hands its monitor on in blocks of seconds.
  return spawn('paplay', ['--device=virt_sink', '--latency-msec=20', file], { stdio: 'ignore' });
}

/**
 * Milliseconds from `play(file)` to the file's first sound on the virtual microphone (parec, 10 ms latency,
 * louder than `threshold`). Measure it while nothing else records: a second recording client on the source
 * cut pieces out of the program's own capture.
 */
export async function soundArrivesAfterMs(file: string, threshold = 0.02): Promise<number> {
  const recorder = spawn('parec', ['--device=virtmic', '--latency-msec=10', '--format=float32le', `--rate=${RATE}`, '--channels=1', '--raw'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    let started!: () => void;
    let heard!: () => void;
    const recording = new Promise<void>((done) => (started = done));
    const sounding = new Promise<void>((done) => (heard = done));
    let rest = Buffer.alloc(0);
    recorder.stdout!.on('data', (chunk: Buffer) => {
      started();
      const bytes = Buffer.concat([rest, chunk]);
      const whole = bytes.length - (bytes.length % 4);
      for (let i = 0; i < whole; i += 4) if (Math.abs(bytes.readFloatLE(i)) > threshold) return heard();
      rest = bytes.subarray(whole);
    });
    await recording;
    const begun = Date.now();
    const player = play(file);
    await sounding;
    const ms = Date.now() - begun;
    player.kill();
    return ms;
  } finally {
    recorder.kill();
  }
}

/** RMS per 10 ms frame. */
export function envelope(samples: Float32Array): Float32Array {
  const frames = new Float32Array(Math.floor(samples.length / FRAME));
  for (let f = 0; f < frames.length; f++) {
    let sum = 0;
    for (let i = f * FRAME; i < (f + 1) * FRAME; i++) sum += samples[i] * samples[i];
    frames[f] = Math.sqrt(sum / FRAME);
  }
  return frames;
}

function firstActive(frames: Float32Array, from: number, threshold: number): number {
  for (let f = Math.max(0, from); f < frames.length; f++) if (frames[f] > threshold) return f;
  return -1;
}

/**
 * Where the reference sits in the capture (by the best match of their loudness envelopes, which survives
 * noise suppression and gain control), and how many milliseconds of its first sound the capture lacks.
 */
export function alignReference(
  captured: Float32Array,
  reference: Float32Array,
): { offsetMs: number; missingMs: number; correlation: number } {
  const cap = envelope(captured);
  const ref = envelope(reference);
  const norm = (frames: Float32Array) => Math.sqrt(frames.reduce((sum, value) => sum + value * value, 0)) || 1;
  const refNorm = norm(ref);
  let best = { lag: 0, score: -Infinity };
  for (let lag = -ref.length + 1; lag < cap.length; lag++) {
    let dot = 0;
    let capEnergy = 0;
    for (let f = 0; f < ref.length; f++) {
      const c = lag + f >= 0 && lag + f < cap.length ? cap[lag + f] : 0;
      dot += c * ref[f];
      capEnergy += c * c;
    }
    const score = dot / (refNorm * (Math.sqrt(capEnergy) || 1));
    if (score > best.score) best = { lag, score };
  }
  const refPeak = ref.reduce((max, value) => Math.max(max, value), 0);
  const capPeak = cap.reduce((max, value) => Math.max(max, value), 0);
  const onset = firstActive(ref, 0, refPeak * 0.1);
  const alignedOnset = best.lag + onset;
  const heard = firstActive(cap, alignedOnset, capPeak * 0.1);
  // A capture that began after the speech did (onset before its first frame) lacks everything up to its first
  // sound: `heard` is then counted from the capture's start, and the onset lies that far before it.
  const missing = heard < 0 ? ref.length : heard - alignedOnset;
  return { offsetMs: best.lag * 10, missingMs: missing * 10, correlation: best.score };
}

/** Milliseconds from the first to the last sounding 10 ms frame (louder than a tenth of the peak). */
export function soundingMs(samples: Float32Array): number {
  const frames = envelope(samples);
  const peak = frames.reduce((max, value) => Math.max(max, value), 0);
  const first = firstActive(frames, 0, peak * 0.1);
  let last = frames.length - 1;
  while (last > first && frames[last] <= peak * 0.1) last--;
  return first < 0 ? 0 : (last - first + 1) * 10;
}

/** The loudness of each 100 ms as one of eight bars, relative to the loudest: a picture of a capture for a log. */
export function loudnessBars(samples: Float32Array): string {
  const frames = envelope(samples);
  const tenths: number[] = [];
  for (let f = 0; f < frames.length; f += 10) tenths.push(Math.max(...frames.subarray(f, f + 10)));
  const peak = Math.max(...tenths, 1e-9);
  return tenths.map((value) => ' ▁▂▃▄▅▆▇█'[Math.round((value / peak) * 8)]).join('');
}
