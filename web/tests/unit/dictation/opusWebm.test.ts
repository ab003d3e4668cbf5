// @vitest-environment node
// The dictation's WebM stream: when each chunk leaves, and that the chunks joined read back as the packets
// that went in (read with mediabunny's demuxer, as the local audio store and the speech service read them).
import { BufferSource, EncodedPacketSink, Input, WEBM } from 'mediabunny';
import { describe, expect, it } from 'vitest';

import { opusPacketDurationUs, OpusWebmStream } from '../../../src/dictation/opusWebm';

/** What the stream reads of an encoder's chunk: a packet whose first byte is `toc`, stamped `timestampUs`. */
function packet(index: number, toc = 0xfc, timestampUs = index * 20_000): EncodedAudioChunk {
  const data = new Uint8Array([toc, index & 0xff, 0xff - (index & 0xff)]);
  return {
    type: 'key',
    timestamp: timestampUs,
    duration: 20_000,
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
  // period as soon as its last packet is in; the end writes what is left. Packet times follow the first
  // packet's by each packet's own length, whatever the encoder stamped on them.
  it.each([
    { name: '60 ms chunks of 20 ms packets', period: 60, count: 9, toc: 0xfc, stamp: (i: number) => i * 20_000, leave: [1, 3, 3], atEnd: [2], stepMs: 20 },
    { name: 'packets of one input block stamped alike', period: 60, count: 7, toc: 0xfc, stamp: (i: number) => (i === 0 ? 0 : Math.floor((i - 1) / 3) * 60_000 + 20_000), leave: [1, 3, 3], atEnd: [], stepMs: 20 },
    { name: '10 ms packets', period: 60, count: 8, toc: 0xf0, stamp: () => 0, leave: [1, 6], atEnd: [1], stepMs: 10 },
    { name: 'a longer period', period: 100, count: 6, toc: 0xfc, stamp: (i: number) => i * 20_000, leave: [1, 5], atEnd: [], stepMs: 20 },
    { name: 'one packet', period: 60, count: 1, toc: 0xfc, stamp: () => 40_000, leave: [1], atEnd: [], stepMs: 20 },
  ])('$name', async ({ period, count, toc, stamp, leave, atEnd, stepMs }) => {
    const chunks: Uint8Array<ArrayBuffer>[] = [];
    const packetsIn: number[] = [];
    let added = 0;
    const stream = new OpusWebmStream(period, (chunk) => {
      chunks.push(chunk);
      packetsIn.push(added);
    });
    for (; added < count; ) {
      added += 1;
      stream.add(packet(added - 1, toc, stamp(added - 1)));
    }
    const beforeEnd = chunks.length;
    stream.flush();
    stream.flush();
    const sizes = packetsIn.map((at, i) => at - (packetsIn[i - 1] ?? 0));
    expect(sizes.slice(0, beforeEnd)).toEqual(leave);
    expect(sizes.slice(beforeEnd)).toEqual(atEnd);

    const read = await readBack(chunks);
    expect([read.codec, read.channels, read.rate]).toEqual(['opus', 1, 48000]);
    const firstMs = stamp(0) / 1000;
    expect(read.packets).toEqual(Array.from({ length: count }, (_, i) => [firstMs + i * stepMs, [toc, i, 0xff - i]]));
  });

  it.each([
    { toc: [0xfc], us: 20_000, what: 'one 20 ms CELT frame' },
    { toc: [0xf0], us: 10_000, what: 'one 10 ms CELT frame' },
    { toc: [0x80], us: 2_500, what: 'one 2.5 ms CELT frame' },
    { toc: [0x18], us: 60_000, what: 'one 60 ms SILK frame' },
    { toc: [0x69], us: 40_000, what: 'two 20 ms hybrid frames' },
    { toc: [0xff, 0x03], us: 60_000, what: 'three 20 ms frames, signalled' },
  ])('$what lasts $us µs', ({ toc, us }) => {
    expect(opusPacketDurationUs(new Uint8Array(toc))).toBe(us);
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
