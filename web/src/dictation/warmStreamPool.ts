// Keeps the last dictation's microphone stream open (tracks disabled) for a while, so that the next
// dictation with the same constraints starts at once: no microphone start, no bracket, and on Linux none
// of the second of silence WebKitGTK delivers after every capture start.
import { startMicrophone } from './micStart';
import { nativeRate } from './sampleRates';

export const HOLD_MS = 60_000;

/** A key equal for equal constraint sets whatever their property order, different otherwise. */
export function constraintsKey(constraints: MediaTrackConstraints): string {
  const sorted = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(sorted);
    if (value !== null && typeof value === 'object') {
      return Object.fromEntries(
        Object.keys(value)
          .sort()
          .map((key) => [key, sorted((value as Record<string, unknown>)[key])]),
      );
    }
    return value;
  };
  return JSON.stringify(sorted(constraints));
}

export function stopAllTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

/** The constraints apart from the rate: the rate is matched against what the stream runs at. */
function keyWithoutRate(constraints: MediaTrackConstraints): string {
  const { sampleRate: _rate, ...rest } = constraints;
  return constraintsKey(rest);
}

/** The web device id the constraints ask for ('' = the system default). */
function deviceOf(constraints: MediaTrackConstraints): string {
  const id = constraints.deviceId;
  if (typeof id === 'string') return id;
  if (id && !Array.isArray(id) && typeof id === 'object' && typeof id.exact === 'string') return id.exact;
  return '';
}

/**
 * Whether opening the microphone with `constraints` would give what the held stream is: the same
 * constraints, or the same apart from an explicit rate the stream already runs at. That is what its track's
 * settings report, or, for a stream opened without a rate (WebKitGTK then reports 0), the input's native
 * rate: the second dictation after launch asks for the native rate its first one's probe found meanwhile.
 */
function serves(held: Held, constraints: MediaTrackConstraints): boolean {
  if (held.key === constraintsKey(constraints)) return true;
  const rate = constraints.sampleRate;
  if (typeof rate !== 'number' || held.keyWithoutRate !== keyWithoutRate(constraints)) return false;
  const tracks = held.stream.getAudioTracks();
  const runsAt = (track: MediaStreamTrack) => {
    const reported = track.getSettings?.().sampleRate;
    if (reported) return reported;
    return held.openedWithoutRate ? nativeRate(deviceOf(constraints)) : undefined;
  };
  return tracks.length > 0 && tracks.every((track) => runsAt(track) === rate);
}

function isLive(stream: MediaStream): boolean {
  const tracks = stream.getAudioTracks();
  return tracks.length > 0 && tracks.every((track) => track.readyState === 'live');
}

interface Held {
  stream: MediaStream;
  key: string;
  keyWithoutRate: string;
  openedWithoutRate: boolean;
  timer: ReturnType<typeof setTimeout>;
}

export class WarmStreamPool {
  private held: Held | undefined;

  constructor(
    private readonly open: (constraints: MediaTrackConstraints) => Promise<MediaStream> = startMicrophone,
    private holdMs = HOLD_MS,
  ) {}

  /** Test builds shorten the hold to reach the cold start without a minute's pause; later releases use it. */
  setHoldMs(ms: number): void {
    this.holdMs = ms;
  }

  get isHolding(): boolean {
    return this.held !== undefined;
  }

  async acquire(constraints: MediaTrackConstraints): Promise<{ stream: MediaStream; reused: boolean }> {
    const held = this.take();
    if (held) {
      if (serves(held, constraints) && isLive(held.stream)) {
        for (const track of held.stream.getAudioTracks()) track.enabled = true;
        return { stream: held.stream, reused: true };
      }
      stopAllTracks(held.stream);
    }
    return { stream: await this.open(constraints), reused: false };
  }

  release(stream: MediaStream, constraints: MediaTrackConstraints, keepWarm: boolean): void {
    if (!keepWarm || !isLive(stream)) {
      stopAllTracks(stream);
      return;
    }
    const previous = this.take();
    if (previous && previous.stream !== stream) stopAllTracks(previous.stream);
    for (const track of stream.getAudioTracks()) track.enabled = false;
    const timer = setTimeout(() => this.flush(), this.holdMs);
    this.held = {
      stream,
      key: constraintsKey(constraints),
      keyWithoutRate: keyWithoutRate(constraints),
      openedWithoutRate: typeof constraints.sampleRate !== 'number',
      timer,
    };
  }

  flush(): void {
    const held = this.take();
    if (held) stopAllTracks(held.stream);
  }

  private take(): Held | undefined {
    const held = this.held;
    this.held = undefined;
    if (held) clearTimeout(held.timer);
    return held;
  }
}

/** The page's one pool. */
export const warmStreamPool = new WarmStreamPool();

// The held stream keeps the microphone open; leaving the page must close it.
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => warmStreamPool.flush());
