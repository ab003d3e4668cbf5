// Proves that received audio is real audio: ffprobe names its container and codec, ffmpeg decodes it
// whole to 16 kHz mono PCM, and the samples give its length and loudness.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export interface AudioProbe {
  container: string;
  codec: string;
  sampleRate: number;
  channels: number;
  /** length of the decoded audio in milliseconds */
  durationMs: number;
  /** root mean square of the decoded samples, 0..1 */
  rms: number;
}

export async function probeAudio(bytes: Buffer): Promise<AudioProbe> {
  const dir = await mkdtemp(join(tmpdir(), 'quillnote-speech-'));
  const file = join(dir, 'audio');
  try {
    await writeFile(file, bytes);
    const { stdout } = await run('ffprobe', [
      '-v', 'error', '-show_entries', 'format=format_name:stream=codec_type,codec_name,sample_rate,channels', '-of', 'json', file,
    ]);
    const info = JSON.parse(stdout) as {
      format?: { format_name?: string };
      streams?: { codec_type?: string; codec_name?: string; sample_rate?: string; channels?: number }[];
    };
    const stream = info.streams?.find((s) => s.codec_type === 'audio');
    if (!stream) throw new Error('no audio stream');
    const pcm = await run('ffmpeg', ['-v', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-ar', '16000', '-'], {
      encoding: 'buffer',
      maxBuffer: 512 * 1024 * 1024,
    });
    const samples = pcm.stdout.length / 2;
    let sum = 0;
    for (let i = 0; i < samples; i++) {
      const v = pcm.stdout.readInt16LE(i * 2) / 32768;
      sum += v * v;
    }
    return {
      container: info.format?.format_name ?? '',
      codec: stream.codec_name ?? '',
      sampleRate: Number(stream.sample_rate ?? 0),
      channels: stream.channels ?? 0,
      durationMs: Math.round(samples / 16),
      rms: samples ? Math.sqrt(sum / samples) : 0,
    };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
