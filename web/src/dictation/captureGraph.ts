// The audio graph WebCodecs recordings take their blocks from: one audio context for the page with the
// capture worklet loaded once, running only while a recording takes blocks, and for each recording a
// source → worklet pair of its own on a clone of the stream. A source node kept across recordings buffers
// what the microphone gives while the context rests and hands it on at the next resume (over a second
// late, growing with each rest); a source made per recording on the stream itself kept its engine pipeline
// running until the page's garbage collector found it. The clone's track is stopped at the recording's end,
// which ends that pipeline while the stream itself stays open (held warm).
import workletUrl from './pcmCaptureWorklet.js?url';

export const CAPTURE_RATE = 48000;

export interface CaptureTap {
  readonly context: AudioContext;
  readonly node: AudioWorkletNode;
  /** Takes the pair out of the graph and stops the clone it listened to. */
  close(): void;
}

let sharedContext: Promise<AudioContext> | undefined;
let recordings = 0;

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

/** A source → worklet pair for one recording of the stream. */
export async function captureTap(stream: MediaStream): Promise<CaptureTap> {
  const context = await captureContext();
  const node = new AudioWorkletNode(context, 'quillnote-pcm-capture', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    channelCount: 1,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
  });
  const clone = stream.clone();
  const source = context.createMediaStreamSource(clone);
  source.connect(node);
  // A node the graph does not pull may never run; its output is silence.
  node.connect(context.destination);
  return {
    context,
    node,
    close: () => {
      source.disconnect();
      node.disconnect();
      for (const track of clone.getTracks()) track.stop();
    },
  };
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
