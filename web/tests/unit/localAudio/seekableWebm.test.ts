// @vitest-environment node
// A dictation's WebM as the recorder streams it (no length, no cues) comes back with both and the same
// packets; anything else comes back untouched.
import { BlobSource, EncodedPacketSink, Input, WEBM } from 'mediabunny';
import { describe, expect, it } from 'vitest';

import { OpusWebmStream } from '../../../src/dictation/opusWebm';
import { seekableWebm } from '../../../src/localAudio/seekableWebm';

/** Two seconds of 20 ms Opus packets framed as the recorder frames them. */
async function streamedWebm(): Promise<Blob> {
  const parts: Uint8Array<ArrayBuffer>[] = [];
  const stream = new OpusWebmStream(60, (chunk) => parts.push(chunk));
  for (let i = 0; i < 100; i++) {
    const data = new Uint8Array([0xfc, i, 0xff - i]);
    const chunk = { type: 'key', timestamp: i * 20_000, duration: 20_000, byteLength: 3, copyTo: (to: Uint8Array) => to.set(data) };
    stream.add(chunk as unknown as EncodedAudioChunk);
  }
  stream.flush();
  return new Blob(parts, { type: 'audio/webm' });
}

async function packetsOf(blob: Blob) {
  const track = await new Input({ source: new BlobSource(blob), formats: [WEBM] }).getPrimaryAudioTrack();
  const packets = [];
  for await (const packet of new EncodedPacketSink(track!).packets()) packets.push([packet.timestamp, [...packet.data]]);
  return packets;
}

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());
const holds = (bytes: Uint8Array, id: number[]) => bytes.some((_, i) => id.every((b, k) => bytes[i + k] === b));
const CUES = [0x1c, 0x53, 0xbb, 0x6b];
const DURATION = [0x44, 0x89];

describe('a streamed dictation recording made seekable', () => {
  it('gains its length and cues and keeps every packet', async () => {
    const streamed = await streamedWebm();
    expect(holds(await bytesOf(streamed), CUES)).toBe(false);
    expect(holds(await bytesOf(streamed), DURATION)).toBe(false);

    const seekable = await seekableWebm(streamed, 'audio/webm;codecs=opus');
    const bytes = await bytesOf(seekable);
    expect(holds(bytes, CUES)).toBe(true);
    expect(holds(bytes, DURATION)).toBe(true);
    expect(seekable.type).toBe('audio/webm');
    expect(await packetsOf(seekable)).toEqual(await packetsOf(streamed));
  });

  it.each([
    ['another type', new Blob([new Uint8Array([1, 2, 3])], { type: 'audio/mp4' }), 'audio/mp4'],
    ['a broken file', new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0])], { type: 'audio/webm' }), 'audio/webm'],
    ['an empty file', new Blob([], { type: 'audio/webm' }), 'audio/webm'],
  ])('leaves %s as it was', async (_, blob, type) => {
    expect(await seekableWebm(blob, type)).toBe(blob);
  });
});
