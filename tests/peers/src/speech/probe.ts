// Proves that received audio is real audio: ffmpeg names its container and codec, decodes it whole to
// 16 kHz mono PCM, and the samples give its length and loudness. One ffmpeg run does all of it.
import { spawn } from 'node:child_process';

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

const LAYOUT_CHANNELS: Record<string, number> = { mono: 1, stereo: 2 };

export function probeAudio(bytes: Buffer): Promise<AudioProbe> {
  return new Promise((resolve, reject) => {
    const ffmpeg = spawn('ffmpeg', ['-hide_banner', '-nostats', '-v', 'info', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', '16000', 'pipe:1']);
    const pcm: Buffer[] = [];
    let log = '';
    ffmpeg.stdout.on('data', (chunk: Buffer) => pcm.push(chunk));
    ffmpeg.stderr.on('data', (chunk: Buffer) => (log += chunk.toString()));
    ffmpeg.stdin.on('error', () => undefined); // ffmpeg may stop reading input it cannot parse
    ffmpeg.on('error', reject);
    ffmpeg.on('close', (code) => {
      // The input's description comes before "Stream mapping"; what follows describes the output.
      const input = log.split('Stream mapping')[0];
      const container = input.match(/Input #0, (.+?), from/)?.[1];
      const audio = input.match(/Stream #0:\d+.*?: Audio: (\w+)[^,]*, (\d+) Hz, ([^,\n]+)/);
      if (code !== 0 || !container || !audio) {
        reject(new Error(`ffmpeg could not decode the audio: ${log.trim().split('\n').at(-1) ?? code}`));
        return;
      }
      const samples = Buffer.concat(pcm);
      const count = Math.floor(samples.length / 2);
      let sum = 0;
      for (let i = 0; i < count; i++) {
        const v = samples.readInt16LE(i * 2) / 32768;
        sum += v * v;
      }
      resolve({
        container,
        codec: audio[1],
        sampleRate: Number(audio[2]),
        channels: LAYOUT_CHANNELS[audio[3].trim()] ?? (Number.parseInt(audio[3], 10) || 0),
        durationMs: Math.round(count / 16),
        rms: count ? Math.sqrt(sum / count) : 0,
      });
    });
    ffmpeg.stdin.end(bytes);
  });
}
