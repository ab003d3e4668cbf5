// The audio graph WebCodecs recordings take their blocks from: one audio context for the page with the
// capture worklet loaded once, and for each open microphone stream one source → worklet pair that lives as
// long as the stream, so a recording on a held (warm) stream only tells its worklet to hand on blocks.
// Making the context, loading the worklet and building the pair took most of a warm start, and a source
// node made per recording kept its engine pipeline running until the page's garbage collector found it.
// The context runs only while a recording takes blocks: a held stream's graph costs nothing at rest.
import workletUrl from './pcmCaptureWorklet.js?url';

export const CAPTURE_RATE = 48000;

export interface CaptureTap {
  readonly context: AudioContext;
  readonly node: AudioWorkletNode;
}

let sharedContext: Promise<AudioContext> | undefined;
let recordings = 0;
interface Pair {
  tap: CaptureTap;
  source: MediaStreamAudioSourceNode;
}
const pairs = new Map<MediaStream, Promise<Pair>>();

async function captureContext(): Promise<AudioContext> {
  const existing = await sharedContext?.catch(() => undefined);
  if (existing && existing.state !== 'closed') return existing;
  sharedContext = (async () => {
    // The engine's default rate may be 44.1 kHz; Opus wants 48 kHz, and the context resamples for us.
    const context = new AudioContext({ sampleRate: CAPTURE_RATE });
    try {
      await context.audioWorklet.addModule(workletUrl);
    } catch (error) {
      void context.close().catch(() => undefined);
      throw error;
    }
    return context;
  })();
  return sharedContext;
}

async function build(stream: MediaStream): Promise<Pair> {
  const context = await captureContext();
  const node = new AudioWorkletNode(context, 'quillnote-pcm-capture', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    channelCount: 1,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
  });
  const source = context.createMediaStreamSource(stream);
  source.connect(node);
  // A node the graph does not pull may never run; its output is silence.
  node.connect(context.destination);
  return { tap: { context, node }, source };
}

/** The stream's source → worklet pair, built at its first recording and kept until the stream is closed. */
export async function captureTap(stream: MediaStream): Promise<CaptureTap> {
  let pair = pairs.get(stream);
  if (!pair) {
    pair = build(stream);
    pairs.set(stream, pair);
    pair.catch(() => pairs.delete(stream));
  }
  return (await pair).tap;
}

/** A closed stream's pair leaves the graph. */
export function releaseCaptureTap(stream: MediaStream): void {
  const pair = pairs.get(stream);
  if (!pair) return;
  pairs.delete(stream);
  pair.then(
    ({ tap, source }) => {
      source.disconnect();
      tap.node.disconnect();
    },
    () => undefined,
  );
}

/** A recording takes blocks: the context runs. A page without a user gesture gets a suspended context. */
export async function beginRecording(context: AudioContext): Promise<void> {
  recordings += 1;
  await context.resume();
}

/** The last recording that took blocks has ended: the context rests. */
export function endRecording(context: AudioContext): void {
  recordings -= 1;
  if (recordings === 0) void context.suspend().catch(() => undefined);
}
