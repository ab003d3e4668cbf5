// @vitest-environment node
// The dictation's WebM stream: when each chunk leaves, and that the chunks joined read back as the packets
// that went in (read with mediabunny's demuxer, as the local audio store and the speech service read them).
import { BufferSource, EncodedPacketSink, Input, WEBM } from 'mediabunny';
import { describe, expect, it } from 'vitest';

import { OpusWebmStream } from '../../../src/dictation/opusWebm';

/** What the stream reads of an encoder's chunk. */
function packet(index: number, durationUs: number | null = 20_000): EncodedAudioChunk {
  const data = new Uint8Array([0xfc, index & 0xff, 0xff - (index & 0xff)]);
  return {
    type: 'key',
    timestamp: index * 20_000,
    duration: durationUs,
    byteLength: data.length,
    copyTo: (target: Uint8Array) => target.set(data),
  } as unknown as EncodedAudioChunk;
}

async function readBack(chunks: Uint8Array<ArrayBuffer>[]) {
  const joined = new Uint8Array(await new Blob(chunks).arrayBuffer());
  const track = await new Input({ source: new BufferSource(joined), formats: [WEBM] }).getPrimaryAudioTrack();
  const packets: [number, number[]][] = [];
  for await (const read of new EncodedPacketSink(track!).packets()) packets.push([Math.round(read.timestamp * 1000), [...read.data]]);
  const config = await track!.getDecoderConfig();
  return { codec: track!.codec, channels: track!.numberOfChannels, rate: track!.sampleRate, config, packets };
}

describe('the dictation WebM stream', () => {
  // Packets per chunk as they leave: the first packet alone (with the headers) at once, then one chunk per
  // period as soon as its last packet is in; the end writes what is left.
  it.each([
    { name: '60 ms chunks of 20 ms packets', period: 60, packets: 9, duration: 20_000, leave: [1, 3, 3], atEnd: [2] },
    { name: 'packets without a duration count 20 ms', period: 60, packets: 4, duration: null, leave: [1, 3], atEnd: [] },
    { name: 'a longer period', period: 100, packets: 6, duration: 20_000, leave: [1, 5], atEnd: [] },
    { name: 'one packet', period: 60, packets: 1, duration: 20_000, leave: [1], atEnd: [] },
  ])('$name', async ({ period, packets, duration, leave, atEnd }) => {
    const chunks: Uint8Array<ArrayBuffer>[] = [];
    const leftAfter: number[] = [];
    const stream = new OpusWebmStream(period, (chunk) => {
      chunks.push(chunk);
      leftAfter.push(count);
    });
    let count = 0;
    for (; count < packets; ) {
      count += 1;
      stream.add(packet(count - 1, duration));
    }
    const beforeEnd = chunks.length;
    stream.flush();
    stream.flush();
    const sizes = leftAfter.map((at, i) => at - (leftAfter[i - 1] ?? 0));
    expect(sizes.slice(0, beforeEnd)).toEqual(leave);
    expect(sizes.slice(beforeEnd)).toEqual(atEnd);
    expect(leftAfter[0]).toBe(1);

    const read = await readBack(chunks);
    expect([read.codec, read.channels, read.rate]).toEqual(['opus', 1, 48000]);
    expect(read.packets).toEqual(Array.from({ length: packets }, (_, i) => [i * 20, [0xfc, i, 0xff - i]]));
  });

  it("carries the encoder's Opus header, or a mono 48 kHz one of its own", async () => {
    const own = new Uint8Array([...new TextEncoder().encode('OpusHead'), 1, 1, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0]);
    for (const [description, expected] of [
      [own, own],
      [undefined, { channels: 1, rate: 48000 }],
    ] as const) {
      const chunks: Uint8Array<ArrayBuffer>[] = [];
      const stream = new OpusWebmStream(60, (chunk) => chunks.push(chunk));
      stream.add(packet(0), description);
      stream.add(packet(1));
      stream.flush();
      const { config } = await readBack(chunks);
      const head = new Uint8Array(config!.description as ArrayBuffer);
      if (expected instanceof Uint8Array) expect(head).toEqual(expected);
      else {
        expect(new TextDecoder().decode(head.subarray(0, 8))).toBe('OpusHead');
        expect([head[9], new DataView(head.buffer, head.byteOffset).getUint32(12, true)]).toEqual([expected.channels, expected.rate]);
      }
    }
  });
});
