// Records a microphone stream as WebM/Opus where the engine's MediaRecorder cannot (WebKitGTK): a capture
// worklet (captureGraph.ts) hands 20 ms blocks of 48 kHz mono to a WebCodecs Opus encoder (constant
// 64 kbit/s; the variable mode overshoots), and `OpusWebmStream` frames the packets as a streaming WebM:
// the first chunk as soon as the first packet exists, then one per timeslice. It behaves like a MediaRecorder for its user: state, mimeType, dataavailable,
// error, stop; its chunks are bytes, not blobs (a blob is a round trip to the engine's network process).
import type { RecordedChunk } from './chunkRecorder';
import { beginRecording, CAPTURE_RATE, captureTap, endRecording, type CaptureTap } from './captureGraph';
import { OpusWebmStream } from './opusWebm';
import { markStartStep } from './startTimeline';

/** The longest a stop waits for the worklet's last block; a worklet that never answers costs only it. */
const FLUSH_WAIT_MS = 500;

/** Tells a recording's blocks from a late one of the recording before it on the same worklet. */
let lastRecording = 0;

type WorkletMessage = { recording: number; block: Float32Array<ArrayBuffer> } | { recording: number; flushed: true };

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
  ondataavailable: ((event: { data: RecordedChunk }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onstop: ((event: Event) => void) | null = null;

  private readonly recording = ++lastRecording;
  private tap: CaptureTap | undefined;
  /** Whether this recording counts among those the context runs for. */
  private runsContext = false;
  /** Blocks are encoded until the worklet's answer to the stop's flush, also those on their way at stop(). */
  private encoding = false;
  private flushed: (() => void) | undefined;
  private encoder: AudioEncoder | undefined;
  private webm: OpusWebmStream | undefined;
  running: Promise<void> = Promise.resolve();
  private failed = false;

  constructor(
    private readonly stream: MediaStream,
    private readonly bitrate: number,
  ) {}

  start(timesliceMs = 60): void {
    if (this.state !== 'inactive') throw new DOMException('The recorder is already recording.', 'InvalidStateError');
    this.state = 'recording';
    try {
      this.prepareEncoder(timesliceMs);
    } catch (error) {
      this.fail(error);
      return;
    }
    this.running = this.listen().catch((error) => this.fail(error));
  }

  stop(): void {
    if (this.state === 'inactive') throw new DOMException('The recorder is not recording.', 'InvalidStateError');
    this.state = 'inactive';
    void this.finish();
  }

  /** The muxer and the encoder, ready before the first block can arrive. */
  private prepareEncoder(timesliceMs: number): void {
    const webm = new OpusWebmStream(timesliceMs, (chunk) => this.ondataavailable?.({ data: chunk }));
    this.webm = webm;
    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        markStartStep('firstPacket');
        if (this.failed) return;
        try {
          webm.add(chunk, meta?.decoderConfig?.description);
        } catch (error) {
          this.fail(error);
        }
      },
      error: (error) => this.fail(error),
    });
    encoder.configure({
      codec: 'opus',
      sampleRate: CAPTURE_RATE,
      numberOfChannels: 1,
      bitrate: this.bitrate,
      bitrateMode: 'constant',
    });
    this.encoder = encoder;
    markStartStep('encoderConfigured');
  }

  /** Takes blocks from the stream's worklet; settles once the context runs. */
  private async listen(): Promise<void> {
    const tap = await captureTap(this.stream);
    markStartStep('tapReady');
    this.tap = tap;
    if (this.state === 'inactive') return;
    const encoder = this.encoder!;
    // Timestamps from the running sample count: the engine's own clock drifts from the audio.
    let frames = 0;
    tap.node.port.onmessage = (event: MessageEvent<WorkletMessage>) => {
      const message = event.data;
      if (message.recording !== this.recording) return;
      if (!('block' in message)) {
        this.flushed?.();
        return;
      }
      if (!this.encoding || encoder.state !== 'configured') return;
      markStartStep('firstBlock');
      const audio = new AudioData({
        format: 'f32',
        sampleRate: CAPTURE_RATE,
        numberOfFrames: message.block.length,
        numberOfChannels: 1,
        timestamp: Math.round((frames * 1_000_000) / CAPTURE_RATE),
        data: message.block,
      });
      frames += message.block.length;
      encoder.encode(audio);
      audio.close();
    };
    this.encoding = true;
    tap.node.port.postMessage({ begin: this.recording });
    this.runsContext = true;
    await beginRecording(tap.context);
    markStartStep('contextRunning');
  }

  private async finish(): Promise<void> {
    await this.running;
    await this.flushWorklet();
    this.encoding = false;
    this.leaveGraph();
    if (!this.failed) {
      try {
        if (this.encoder?.state === 'configured') await this.encoder.flush();
        this.webm?.flush();
      } catch (error) {
        this.fail(error);
      }
    }
    if (this.encoder && this.encoder.state !== 'closed') this.encoder.close();
    this.onstop?.(new Event('stop'));
  }

  /** Takes this recording's pair out of the graph; the context rests when no recording is left. */
  private leaveGraph(): void {
    const tap = this.tap;
    if (!tap) return;
    tap.node.port.onmessage = null;
    tap.close();
    if (!this.runsContext) return;
    this.runsContext = false;
    endRecording(tap.context);
  }

  /** Has the worklet hand on its partial last block (padded with silence) and waits until it has arrived. */
  private async flushWorklet(): Promise<void> {
    const node = this.tap?.node;
    if (!node || !this.encoding || this.failed) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await new Promise<void>((resolve) => {
      this.flushed = resolve;
      timer = setTimeout(resolve, FLUSH_WAIT_MS);
      node.port.postMessage({ flush: this.recording });
    });
    clearTimeout(timer);
    this.flushed = undefined;
  }

  private fail(error: unknown): void {
    if (this.failed) return;
    this.failed = true;
    this.onerror?.(new RecorderErrorEvent(error));
  }
}
