// Stand-ins for the web view's media devices and MediaRecorder, scripted by the tests.
import { vi } from 'vitest';

export class FakeTrack {
  readyState: MediaStreamTrackState = 'live';
  enabled = true;
  muted = false;
  stopped = false;
  /** What the settings report; WebKitGTK reports 0 for a track opened without a rate. */
  sampleRate = 48000;
  constructor(readonly label = 'Built-in Microphone') {}
  stop() {
    this.stopped = true;
    this.readyState = 'ended';
  }
  getSettings() {
    return { sampleRate: this.sampleRate };
  }
}

export class FakeStream {
  readonly track: FakeTrack;
  constructor(readonly constraints: MediaTrackConstraints = {}, label?: string) {
    this.track = new FakeTrack(label);
  }
  getAudioTracks() {
    return [this.track];
  }
  getTracks() {
    return [this.track];
  }
}

export class FakeMediaRecorder {
  static instances: FakeMediaRecorder[] = [];
  /** When set, stop() leaves the recorder waiting until finishStop() is called. */
  static holdStop = false;
  /** The chunk a stop delivers before its stop event. */
  static stopChunk = [9];
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus';
  /** When set, the recorder's audio starts flowing only once this settles (a recorder with an audio graph). */
  static runningGate: Promise<void> | undefined;

  state: RecordingState = 'inactive';
  readonly mimeType: string;
  timeslice: number | undefined;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onstop: ((event: Event) => void) | null = null;
  readonly running = FakeMediaRecorder.runningGate;

  constructor(
    readonly stream: FakeStream,
    readonly options: MediaRecorderOptions,
  ) {
    this.mimeType = options.mimeType ?? '';
    FakeMediaRecorder.instances.push(this);
  }
  start(timeslice?: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }
  stop() {
    this.state = 'inactive';
    if (!FakeMediaRecorder.holdStop) this.finishStop();
  }
  /** The last chunk, then the stop event, as a media recorder delivers them. */
  finishStop() {
    this.emit(FakeMediaRecorder.stopChunk);
    this.onstop?.(new Event('stop'));
  }
  emit(bytes: number[]) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

export interface FakeDevices {
  /** Streams in the order they were opened. */
  opened: FakeStream[];
  getUserMedia: ReturnType<typeof vi.fn>;
  enumerateDevices: ReturnType<typeof vi.fn>;
  addEventListener: EventTarget['addEventListener'];
  removeEventListener: EventTarget['removeEventListener'];
  dispatchEvent: EventTarget['dispatchEvent'];
}

/** Installs fake media devices; `open` decides each getUserMedia (default: a new stream). */
export function installMedia(
  open: (constraints: MediaTrackConstraints, index: number) => Promise<FakeStream> | FakeStream = (constraints) =>
    new FakeStream(constraints),
  devices: Partial<MediaDeviceInfo>[] = [],
): FakeDevices {
  const opened: FakeStream[] = [];
  const events = new EventTarget();
  const fake: FakeDevices = {
    opened,
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
    getUserMedia: vi.fn(async ({ audio }: { audio: MediaTrackConstraints }) => {
      const stream = await open(audio, fake.getUserMedia.mock.calls.length - 1);
      opened.push(stream);
      return stream;
    }),
    enumerateDevices: vi.fn(async () => devices),
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: fake, configurable: true });
  FakeMediaRecorder.instances = [];
  FakeMediaRecorder.holdStop = false;
  FakeMediaRecorder.stopChunk = [9];
  FakeMediaRecorder.runningGate = undefined;
  vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
  return fake;
}

export const lastRecorder = () => FakeMediaRecorder.instances[FakeMediaRecorder.instances.length - 1]!;

/** A promise with its settle functions, for operations a test finishes by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
