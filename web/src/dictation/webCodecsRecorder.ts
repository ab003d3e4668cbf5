// Records a microphone stream as WebM/Opus where the engine's MediaRecorder cannot (WebKitGTK): an
// AudioWorklet hands 20 ms blocks of 48 kHz mono to a WebCodecs Opus encoder (constant 64 kbit/s; the
// variable mode overshoots), and mediabunny frames the packets as a streaming WebM whose clusters become
// the chunks. It behaves like a MediaRecorder for its user: state, mimeType, dataavailable, error, stop.
import { EncodedAudioPacketSource, EncodedPacket, NullTarget, Output, WebMOutputFormat } from 'mediabunny';

import workletUrl from './pcmCaptureWorklet.js?url';
import { markStartStep } from './startTimeline';

const SAMPLE_RATE = 48000;
/** The longest a stop waits for the worklet's last block; a worklet that never answers costs only it. */
const FLUSH_WAIT_MS = 500;

/**
 * One audio context for the page's recordings, with the capture worklet loaded once, suspended while no
 * recording runs: making a context and loading the worklet took most of a warm start's time.
 */
let sharedContext: Promise<AudioContext> | undefined;
let contextUsers = 0;

async function captureContext(): Promise<AudioContext> {
  const existing = await sharedContext?.catch(() => undefined);
  if (existing && existing.state !== 'closed') return existing;
  sharedContext = (async () => {
    // The engine's default rate may be 44.1 kHz; Opus wants 48 kHz, and the context resamples for us.
    const context = new AudioContext({ sampleRate: SAMPLE_RATE });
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

class RecorderErrorEvent extends Event {
  constructor(readonly error: unknown) {
    super('error');
  }
}

export class WebCodecsRecorder {
  static available(): boolean {
    return (
      typeof AudioEncoder !== 'undefined' &&
      typeof AudioData !== 'undefined' &&
      typeof AudioWorkletNode !== 'undefined' &&
      typeof AudioContext !== 'undefined'
    );
  }

  readonly mimeType = 'audio/webm;codecs=opus';
  state: RecordingState = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onstop: ((event: Event) => void) | null = null;

  private context: AudioContext | undefined;
  private usesContext = false;
  private sourceNode: MediaStreamAudioSourceNode | undefined;
  private node: AudioWorkletNode | undefined;
  /** Blocks are encoded until the worklet's answer to the stop's flush, also those on their way at stop(). */
  private encoding = false;
  private flushed: (() => void) | undefined;
  private encoder: AudioEncoder | undefined;
  private output: Output | undefined;
  running: Promise<void> = Promise.resolve();
  /** Muxing is asynchronous; packets must enter in order. */
  private muxing: Promise<void> = Promise.resolve();
  private header: Uint8Array[] = [];
  private failed = false;

  constructor(
    private readonly stream: MediaStream,
    private readonly bitrate: number,
  ) {}

  start(timesliceMs = 60): void {
    if (this.state !== 'inactive') throw new DOMException('The recorder is already recording.', 'InvalidStateError');
    this.state = 'recording';
    this.running = this.begin(timesliceMs).catch((error) => this.fail(error));
  }

  stop(): void {
    if (this.state === 'inactive') throw new DOMException('The recorder is not recording.', 'InvalidStateError');
    this.state = 'inactive';
    void this.finish();
  }

  private async begin(timesliceMs: number): Promise<void> {
    // Clusters close when the next packet would make them longer than this: 20 ms packets give one chunk
    // per timeslice.
    const source = new EncodedAudioPacketSource('opus');
    const output = new Output({
      format: new WebMOutputFormat({
        appendOnly: true,
        minimumClusterDuration: Math.max(1, timesliceMs - 10) / 1000,
        onEbmlHeader: (data) => this.header.push(data.slice()),
        onSegmentHeader: (data) => this.header.push(data.slice()),
        onCluster: (data) => this.emit(data.slice()),
      }),
      target: new NullTarget(),
    });
    output.addAudioTrack(source);
    this.output = output;
    await output.start();
    markStartStep('muxerStarted');

    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        markStartStep('firstPacket');
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        this.muxing = this.muxing.then(() => source.add(packet, meta)).catch((error) => this.fail(error));
      },
      error: (error) => this.fail(error),
    });
    encoder.configure({
      codec: 'opus',
      sampleRate: SAMPLE_RATE,
      numberOfChannels: 1,
      bitrate: this.bitrate,
      bitrateMode: 'constant',
    });
    this.encoder = encoder;
    markStartStep('encoderConfigured');

    contextUsers += 1;
    this.usesContext = true;
    const context = await captureContext();
    this.context = context;
    markStartStep('contextReady');
    if (this.state === 'inactive') return;
    const node = new AudioWorkletNode(context, 'quillnote-pcm-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      channelCount: 1,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
    });
    // Timestamps from the running sample count: the engine's own clock drifts from the audio.
    let frames = 0;
    node.port.onmessage = (event: MessageEvent<Float32Array<ArrayBuffer> | { flushed: true }>) => {
      const block = event.data;
      if (!(block instanceof Float32Array)) {
        this.flushed?.();
        return;
      }
      if (!this.encoding || encoder.state !== 'configured') return;
      markStartStep('firstBlock');
      const audio = new AudioData({
        format: 'f32',
        sampleRate: SAMPLE_RATE,
        numberOfFrames: block.length,
        numberOfChannels: 1,
        timestamp: Math.round((frames * 1_000_000) / SAMPLE_RATE),
        data: block,
      });
      frames += block.length;
      encoder.encode(audio);
      audio.close();
    };
    this.node = node;
    this.encoding = true;
    this.sourceNode = context.createMediaStreamSource(this.stream);
    this.sourceNode.connect(node);
    // A node the graph does not pull may never run; its output is silence.
    node.connect(context.destination);
    markStartStep('nodesConnected');
    // A page without a user gesture gets a suspended context.
    await context.resume();
    markStartStep('contextResumed');
  }

  private async finish(): Promise<void> {
    await this.running;
    await this.flushWorklet();
    this.encoding = false;
    this.releaseContext();
    if (!this.failed) {
      try {
        if (this.encoder?.state === 'configured') await this.encoder.flush();
        await this.muxing;
        await this.output?.finalize();
      } catch (error) {
        this.fail(error);
      }
    }
    if (this.encoder && this.encoder.state !== 'closed') this.encoder.close();
    this.onstop?.(new Event('stop'));
  }

  /** Takes this recording's nodes out of the shared context, and suspends it when no recording is left. */
  private releaseContext(): void {
    this.sourceNode?.disconnect();
    this.node?.disconnect();
    if (this.node) this.node.port.onmessage = null;
    if (!this.usesContext) return;
    this.usesContext = false;
    contextUsers -= 1;
    if (contextUsers === 0) void this.context?.suspend().catch(() => undefined);
  }

  /** Has the worklet hand on its partial last block (padded with silence) and waits until it has arrived. */
  private async flushWorklet(): Promise<void> {
    const node = this.node;
    if (!node || this.failed) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await new Promise<void>((resolve) => {
      this.flushed = resolve;
      timer = setTimeout(resolve, FLUSH_WAIT_MS);
      node.port.postMessage('flush');
    });
    clearTimeout(timer);
    this.flushed = undefined;
  }

  private emit(cluster: Uint8Array): void {
    const parts = [...this.header.splice(0), cluster] as BlobPart[];
    this.ondataavailable?.({ data: new Blob(parts, { type: this.mimeType }) });
  }

  private fail(error: unknown): void {
    if (this.failed) return;
    this.failed = true;
    this.onerror?.(new RecorderErrorEvent(error));
  }
}
