// The WebCodecs recorder (WebKitGTK's path) with the real capture worklet and mediabunny's muxer, and the
// engine's audio graph and Opus encoder as stand-ins: what reaches the encoder at a stop.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { WebCodecsRecorder as Recorder } from '../../../src/dictation/webCodecsRecorder';

// Fresh modules per test (the worklet registers its processor on import): the recorder, and the stream
// closing that takes a stream's graph with it.
let WebCodecsRecorder: typeof Recorder;

/** A microphone stream whose clones (one per recording's source) record whether their track was stopped. */
function fakeStream() {
  const clones: { stopped: boolean }[] = [];
  const stream = {
    clones,
    clone: () => {
      const track = { stopped: false, stop: () => void (track.stopped = true) };
      clones.push(track);
      return { getTracks: () => [track] };
    },
  };
  return stream as typeof stream & MediaStream;
}

/** The processor class the worklet registers, run by the fake audio graph. */
let Processor: new () => { port: FakePort; process(inputs: Float32Array[][]): boolean };

/** A message port pair whose messages arrive on a later turn, as between the audio thread and the page. */
class FakePort {
  onmessage: ((event: MessageEvent) => void) | null = null;
  peer!: FakePort;
  postMessage(data: unknown) {
    setTimeout(() => this.peer.onmessage?.({ data } as MessageEvent), 0);
  }
}

function portPair(): [FakePort, FakePort] {
  const a = new FakePort();
  const b = new FakePort();
  a.peer = b;
  b.peer = a;
  return [a, b];
}

let pendingWorkletPort: FakePort | undefined;
let processor: InstanceType<typeof Processor>;
const encoded: { timestamp: number; frames: Float32Array }[] = [];
const events: string[] = [];

/** Every source and worklet node made, with whether it is still connected. */
const nodes: { kind: 'source' | 'worklet'; connected: boolean }[] = [];

class FakeAudioWorkletNode {
  readonly port: FakePort;
  private readonly entry = { kind: 'worklet' as const, connected: false };
  constructor() {
    const [page, worklet] = portPair();
    this.port = page;
    pendingWorkletPort = worklet;
    processor = new Processor();
    nodes.push(this.entry);
  }
  connect() {
    this.entry.connected = true;
  }
  disconnect() {
    this.entry.connected = false;
  }
}

let contextsMade = 0;
let modulesAdded = 0;

class FakeAudioContext {
  state = 'suspended';
  destination = {};
  audioWorklet = { addModule: async () => void (modulesAdded += 1) };
  constructor() {
    contextsMade += 1;
  }
  createMediaStreamSource() {
    const entry = { kind: 'source' as const, connected: false };
    nodes.push(entry);
    return { connect: () => void (entry.connected = true), disconnect: () => void (entry.connected = false) };
  }
  async resume() {
    this.state = 'running';
  }
  async suspend() {
    this.state = 'suspended';
  }
  async close() {
    this.state = 'closed';
  }
}

class FakeAudioData {
  readonly timestamp: number;
  readonly frames: Float32Array;
  constructor(init: { timestamp: number; data: Float32Array }) {
    this.timestamp = init.timestamp;
    this.frames = init.data.slice();
  }
  close() {}
}

class FakeEncodedAudioChunk {
  readonly type = 'key';
  readonly byteLength = 3;
  constructor(
    readonly timestamp: number,
    readonly duration: number,
  ) {}
  copyTo(target: Uint8Array) {
    target.set([1, 2, 3]);
  }
}

class FakeAudioEncoder {
  state = 'unconfigured';
  constructor(private readonly init: { output: (chunk: unknown, meta?: unknown) => void }) {}
  configure() {
    this.state = 'configured';
  }
  encode(data: FakeAudioData) {
    encoded.push({ timestamp: data.timestamp, frames: data.frames });
    events.push('encode');
    const meta = { decoderConfig: { codec: 'opus', sampleRate: 48000, numberOfChannels: 1 } };
    this.init.output(new FakeEncodedAudioChunk(data.timestamp, 20_000), encoded.length === 1 ? meta : undefined);
  }
  async flush() {
    events.push('encoder flushed');
  }
  close() {
    this.state = 'closed';
  }
}

beforeEach(async () => {
  vi.useFakeTimers();
  encoded.length = 0;
  events.length = 0;
  nodes.length = 0;
  class BaseProcessor {
    port: FakePort;
    constructor() {
      this.port = pendingWorkletPort!;
    }
  }
  vi.stubGlobal('AudioWorkletProcessor', BaseProcessor);
  vi.stubGlobal('registerProcessor', (_name: string, processorClass: typeof Processor) => (Processor = processorClass));
  vi.resetModules();
  // @ts-expect-error the worklet is plain JavaScript for the audio thread, without types
  await import('../../../src/dictation/pcmCaptureWorklet.js');
  ({ WebCodecsRecorder } = await import('../../../src/dictation/webCodecsRecorder'));
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('AudioWorkletNode', FakeAudioWorkletNode);
  vi.stubGlobal('AudioEncoder', FakeAudioEncoder);
  vi.stubGlobal('AudioData', FakeAudioData);
  vi.stubGlobal('EncodedAudioChunk', FakeEncodedAudioChunk);
  vi.stubGlobal('EncodedVideoChunk', class {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A ramp fed to the worklet in the audio thread's 128-frame quanta (the last one shorter). */
function feed(frames: number): Float32Array {
  const samples = Float32Array.from({ length: frames }, (_, i) => (i + 1) / 10_000);
  for (let offset = 0; offset < frames; offset += 128) processor.process([[samples.subarray(offset, offset + 128)]]);
  return samples;
}

describe('the WebCodecs recorder at a stop', () => {
  // Every captured sample reaches the encoder, blocks still on their way when stop() is called included:
  // one packet's block first, then blocks of three; the last partial block is padded with silence to whole
  // packets; the encoder is flushed only after it.
  it.each([
    { name: 'a partial last block', frames: 1000, blocks: [0, 20_000], encodedFrames: 1920 },
    { name: 'a partial block of three packets', frames: 1920, blocks: [0, 20_000], encodedFrames: 1920 },
    { name: 'less than one block', frames: 100, blocks: [0], encodedFrames: 960 },
    { name: 'a whole block of three and a partial one', frames: 4000, blocks: [0, 20_000, 80_000], encodedFrames: 4800 },
  ])('$name: every sample is encoded', async ({ frames, blocks, encodedFrames }) => {
    const recorder = new WebCodecsRecorder(fakeStream(), 64000);
    const chunks: unknown[] = [];
    recorder.ondataavailable = ({ data }) => chunks.push(data);
    const stopped = new Promise<void>((resolve) => (recorder.onstop = () => resolve()));
    recorder.start(60);
    await vi.advanceTimersByTimeAsync(0);
    const samples = feed(frames);
    recorder.stop();
    await vi.advanceTimersByTimeAsync(1000);
    await stopped;

    expect(encoded.map((data) => data.timestamp)).toEqual(blocks);
    const all = new Float32Array(encodedFrames);
    let offset = 0;
    for (const data of encoded) {
      all.set(data.frames, offset);
      offset += data.frames.length;
    }
    expect(offset).toBe(encodedFrames);
    expect(all.subarray(0, frames)).toEqual(samples);
    expect(all.subarray(frames).every((sample) => sample === 0)).toBe(true);
    expect(events.lastIndexOf('encode')).toBeLessThan(events.indexOf('encoder flushed'));
    expect(chunks.length).toBeGreaterThan(0);
  });

  it('recordings share one audio context, suspended only once the last of them has stopped', async () => {
    const made = contextsMade;
    const added = modulesAdded;
    const first = new WebCodecsRecorder(fakeStream(), 64000);
    const second = new WebCodecsRecorder(fakeStream(), 64000);
    first.start(60);
    await vi.advanceTimersByTimeAsync(0);
    second.start(60);
    await vi.advanceTimersByTimeAsync(0);
    const contextOf = (recorder: Recorder) => (recorder as unknown as { tap: { context: FakeAudioContext } }).tap.context;
    const context = contextOf(first);
    expect(contextOf(second)).toBe(context);
    first.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(context.state).toBe('running');
    second.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(context.state).toBe('suspended');
    expect(contextsMade - made).toBeLessThanOrEqual(1);
    expect(modulesAdded - added).toBeLessThanOrEqual(1);
  });
});

describe('the WebCodecs recorder on a held stream', () => {
  /** One recording of `frames` on the stream; answers the timestamps of what it encoded. */
  async function record(stream: MediaStream, frames: number): Promise<number[]> {
    const from = encoded.length;
    const recorder = new WebCodecsRecorder(stream, 64000);
    const stopped = new Promise<void>((resolve) => (recorder.onstop = () => resolve()));
    recorder.start(60);
    await vi.advanceTimersByTimeAsync(0);
    feed(frames);
    recorder.stop();
    await vi.advanceTimersByTimeAsync(1000);
    await stopped;
    return encoded.slice(from).map((data) => data.timestamp);
  }

  it('each recording listens through a pair of its own on a clone of the stream, taken out and stopped at its end', async () => {
    // A source kept across recordings hands on, at the next start, what it buffered while the context
    // rested; one left in place keeps its pipeline running: each recording's pair goes with it.
    const stream = fakeStream();
    expect(await record(stream, 1920)).toEqual([0, 20_000]);
    expect(nodes.map((node) => node.kind)).toEqual(['worklet', 'source']);
    expect(nodes.some((node) => node.connected)).toBe(false);
    expect(stream.clones).toEqual([{ stopped: true, stop: expect.any(Function) }]);
    // The next recording starts its own timeline on a new pair.
    expect(await record(stream, 960)).toEqual([0]);
    expect(nodes).toHaveLength(4);
    expect(stream.clones.map((clone) => clone.stopped)).toEqual([true, true]);
  });
});
