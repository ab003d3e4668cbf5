// A streaming WebM writer for one mono Opus track, made for dictation chunks: the first chunk (the headers
// and a cluster of the first packet alone) goes out as soon as that packet exists, so the speech service
// hears the press at once; after it one cluster per chunk period, written the moment its last packet is
// in. Append-only: no sizes to patch, no seek index, no duration — each chunk is final when it leaves.
// Matroska element ids and layout: the WebM container guidelines.

const ID = {
  ebml: [0x1a, 0x45, 0xdf, 0xa3],
  ebmlVersion: [0x42, 0x86],
  ebmlReadVersion: [0x42, 0xf7],
  ebmlMaxIdLength: [0x42, 0xf2],
  ebmlMaxSizeLength: [0x42, 0xf3],
  docType: [0x42, 0x82],
  docTypeVersion: [0x42, 0x87],
  docTypeReadVersion: [0x42, 0x85],
  segment: [0x18, 0x53, 0x80, 0x67],
  info: [0x15, 0x49, 0xa9, 0x66],
  timestampScale: [0x2a, 0xd7, 0xb1],
  muxingApp: [0x4d, 0x80],
  writingApp: [0x57, 0x41],
  tracks: [0x16, 0x54, 0xae, 0x6b],
  trackEntry: [0xae],
  trackNumber: [0xd7],
  trackUid: [0x73, 0xc5],
  trackType: [0x83],
  codecId: [0x86],
  codecPrivate: [0x63, 0xa2],
  seekPreRoll: [0x56, 0xbb],
  audio: [0xe1],
  samplingFrequency: [0xb5],
  channels: [0x9f],
  cluster: [0x1f, 0x43, 0xb6, 0x75],
  timestamp: [0xe7],
  simpleBlock: [0xa3],
} as const;

/** A segment still being written: "size unknown". */
const UNKNOWN_SIZE = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
const SAMPLE_RATE = 48000;

type Bytes = Uint8Array | readonly number[];

function sizeOf(length: number): number[] {
  // The shortest EBML variable-size integer (all ones is reserved for "unknown").
  let width = 1;
  while (length >= 2 ** (7 * width) - 1) width += 1;
  const out: number[] = [];
  for (let i = width - 1; i >= 0; i--) out.push(Math.floor(length / 2 ** (8 * i)) & 0xff);
  out[0]! |= 0x80 >> (width - 1);
  return out;
}

function uint(value: number): number[] {
  const out: number[] = [];
  do {
    out.unshift(value & 0xff);
    value = Math.floor(value / 256);
  } while (value > 0);
  return out;
}

function float64(value: number): Uint8Array {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setFloat64(0, value);
  return out;
}

const text = (value: string) => new TextEncoder().encode(value);

function concat(parts: readonly Bytes[]): Uint8Array<ArrayBuffer> {
  let size = 0;
  for (const part of parts) size += part.length;
  const out = new Uint8Array(size);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

function element(id: readonly number[], ...content: Bytes[]): Uint8Array<ArrayBuffer> {
  const body = concat(content);
  return concat([id, sizeOf(body.length), body]);
}

/** The Opus identification header, for an encoder that describes none: mono, 48 kHz, no gain. */
function opusHead(preSkip: number): Uint8Array {
  const head = new Uint8Array(19);
  head.set(text('OpusHead'));
  const view = new DataView(head.buffer);
  view.setUint8(8, 1);
  view.setUint8(9, 1);
  view.setUint16(10, preSkip, true);
  view.setUint32(12, SAMPLE_RATE, true);
  return head;
}

/** libopus's look-ahead at 48 kHz: the samples a decoder drops at the start when the encoder names none. */
const DEFAULT_PRE_SKIP = 312;

function header(codecPrivate: Uint8Array): Uint8Array<ArrayBuffer> {
  return concat([
    element(
      ID.ebml,
      element(ID.ebmlVersion, [1]),
      element(ID.ebmlReadVersion, [1]),
      element(ID.ebmlMaxIdLength, [4]),
      element(ID.ebmlMaxSizeLength, [8]),
      element(ID.docType, text('webm')),
      element(ID.docTypeVersion, [4]),
      element(ID.docTypeReadVersion, [2]),
    ),
    ID.segment,
    UNKNOWN_SIZE,
    element(
      ID.info,
      element(ID.timestampScale, uint(1_000_000)),
      element(ID.muxingApp, text('QuillNote')),
      element(ID.writingApp, text('QuillNote')),
    ),
    element(
      ID.tracks,
      element(
        ID.trackEntry,
        element(ID.trackNumber, [1]),
        element(ID.trackUid, [1]),
        element(ID.trackType, [2]),
        element(ID.codecId, text('A_OPUS')),
        element(ID.codecPrivate, codecPrivate),
        element(ID.seekPreRoll, uint(80_000_000)),
        element(ID.audio, element(ID.samplingFrequency, float64(SAMPLE_RATE)), element(ID.channels, [1])),
      ),
    ),
  ]);
}

/**
 * The audio an Opus packet holds, in microseconds, from its table-of-contents byte (RFC 6716, 3.1): the
 * engine's encoder stamps every packet of one input block with the block's time and length.
 */
export function opusPacketDurationUs(packet: Uint8Array): number {
  const toc = packet[0] ?? 0;
  const config = toc >> 3;
  const frameUs =
    config < 12 ? [10_000, 20_000, 40_000, 60_000][config & 3]! : config < 16 ? [10_000, 20_000][config & 1]! : [2_500, 5_000, 10_000, 20_000][config & 3]!;
  const code = toc & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : (packet[1] ?? 0) & 0x3f;
  return frameUs * frames;
}

interface Packet {
  data: Uint8Array;
  /** Microseconds. */
  timestamp: number;
}

export class OpusWebmStream {
  private headerWritten = false;
  private pending: Packet[] = [];
  /** Where the next packet starts, in microseconds: the first packet's time, then each packet's end. */
  private next = 0;

  /** `periodMs`: the audio one cluster (one chunk after the first) holds. */
  constructor(
    private readonly periodMs: number,
    private readonly onChunk: (chunk: Uint8Array<ArrayBuffer>) => void,
  ) {}

  /**
   * One encoded packet, in order; `description` is the encoder's Opus header, when it gives one. Only the
   * first packet's time is taken: the others follow it without gaps.
   */
  add(chunk: EncodedAudioChunk, description?: AllowSharedBufferSource): void {
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    if (!this.headerWritten) this.next = chunk.timestamp;
    const packet = { data, timestamp: this.next };
    this.next += opusPacketDurationUs(data);
    if (!this.headerWritten) {
      this.headerWritten = true;
      const codecPrivate = !description
        ? opusHead(DEFAULT_PRE_SKIP)
        : ArrayBuffer.isView(description)
          ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength)
          : new Uint8Array(description);
      this.onChunk(concat([header(codecPrivate), this.cluster([packet])]));
      return;
    }
    this.pending.push(packet);
    if (this.next - this.pending[0]!.timestamp >= this.periodMs * 1000) this.flush();
  }

  /** Writes what is left as a last, shorter cluster. */
  flush(): void {
    if (this.pending.length === 0) return;
    const packets = this.pending;
    this.pending = [];
    this.onChunk(this.cluster(packets));
  }

  private cluster(packets: readonly Packet[]): Uint8Array<ArrayBuffer> {
    const start = Math.round(packets[0]!.timestamp / 1000);
    const blocks = packets.map((packet) => {
      const relative = Math.round(packet.timestamp / 1000) - start;
      // Track 1, the block's time from the cluster's (signed 16 bits), keyframe: every Opus packet decodes alone.
      return element(ID.simpleBlock, [0x81, (relative >> 8) & 0xff, relative & 0xff, 0x80], packet.data);
    });
    return element(ID.cluster, element(ID.timestamp, uint(start)), ...blocks);
  }
}
