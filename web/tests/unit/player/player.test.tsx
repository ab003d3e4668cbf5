// The recording player over a real audio element of the page (its playback stubbed): lengths and seeks
// with an offset, the Space key's targets, a refused play, the reasons for missing audio, and a dialog's
// source following the kept audio.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { I18nProvider } from '../../../src/i18n/I18nProvider';
import { CHANGED_EVENT, RETENTION_MS, type LocalAudio, type PlaybackSource } from '../../../src/localAudio/localAudio';
import { noAudioReason } from '../../../src/player/noAudioReason';
import { clampSeek, playableLength, spaceTogglesPlayback } from '../../../src/player/playerMath';
import { RecordingPlayer, type PlayerHandle } from '../../../src/player/RecordingPlayer';
import { TranscriptListening } from '../../../src/readAlong/TranscriptListening';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let play: ReturnType<typeof vi.fn>;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  play = vi.fn(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { value: false, configurable: true });
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(play as never);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    Object.defineProperty(this, 'paused', { value: true, configurable: true });
    this.dispatchEvent(new Event('pause'));
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const source = (src: string, offsetSeconds = 0): PlaybackSource => ({ key: src, src, offsetSeconds, release: vi.fn() });
const mount = (node: React.ReactNode) => act(() => root.render(<I18nProvider>{node}</I18nProvider>));
const audioOf = () => host.querySelector('audio')!;
function loadMetadata(duration: number) {
  const audio = audioOf();
  Object.defineProperty(audio, 'duration', { value: duration, configurable: true });
  act(() => audio.dispatchEvent(new Event('loadedmetadata')));
}
const key = (target: EventTarget, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true, ...init });
  act(() => target.dispatchEvent(event));
  return event;
};

describe('player arithmetic', () => {
  it.each([
    [120, 0, 5, 120],
    [120, 100, 5, 20],
    [Number.NaN, 0, 42, 42],
    [Infinity, 0, 42, 42],
    [0, 0, 42, 42],
    [10, 30, 5, 0],
    // A streamed WebM (no length in its header): the web view's first guess is what it has read so far.
    [0.481, 0, 6, 6],
    [20, 10, 12.5, 12.5],
  ])('duration %s with offset %s and fallback %s plays %s s', (duration, offset, fallback, length) =>
    expect(playableLength(duration, offset, fallback)).toBe(length),
  );

  it.each([
    [-3, 10, 0],
    [4, 10, 4],
    [99, 10, 10],
    [7, 0, 7],
    [-1, 0, 0],
  ])('a seek to %s with length %s lands at %s', (wanted, length, at) => expect(clampSeek(wanted, length)).toBe(at));
});

describe('the Space key', () => {
  const element = (html: string) => {
    const wrapper = document.createElement('div');
    wrapper.innerHTML = html;
    document.body.append(wrapper);
    return wrapper.querySelector('[data-t]')!;
  };
  it.each([
    ['<p data-t>text</p>', {}, true],
    ['<input data-t type="range">', {}, true],
    ['<input data-t type="text">', {}, false],
    ['<textarea data-t></textarea>', {}, false],
    ['<select data-t></select>', {}, false],
    ['<button data-t>b</button>', {}, false],
    ['<a data-t href="#">l</a>', {}, false],
    ['<div role="switch"><span data-t>x</span></div>', {}, false],
    ['<div contenteditable="true" data-t>x</div>', {}, false],
    ['<p data-t>text</p>', { repeat: true }, false],
    ['<p data-t>text</p>', { ctrlKey: true }, false],
    ['<p data-t>text</p>', { key: 'a', code: 'KeyA' }, false],
  ])('%s %o toggles: %s', (html, init, toggles) => {
    const target = element(html);
    if (target instanceof HTMLElement && target.hasAttribute('contenteditable')) {
      Object.defineProperty(target, 'isContentEditable', { value: true });
    }
    const event = { key: ' ', code: 'Space', repeat: false, metaKey: false, ctrlKey: false, altKey: false, target, ...init };
    expect(spaceTogglesPlayback(event)).toBe(toggles);
  });
});

describe('recording player', () => {
  it('plays from the offset, shows the part length, seeks within it and pauses at its end', () => {
    const handle = { current: null as PlayerHandle | null };
    mount(<RecordingPlayer source={source('blob:part2', 600)} fallbackDurationSeconds={30} handle={handle} />);
    expect(host.querySelector('[role=group]')?.getAttribute('aria-label')).toBe('Recording');
    loadMetadata(900);
    const audio = audioOf();
    expect(audio.currentTime).toBe(600);
    expect(host.querySelectorAll('.audio-time')[1].textContent).toBe('5:00');

    act(() => handle.current!.seekToMs(12_500));
    expect(audio.currentTime).toBe(612.5);
    expect(play).toHaveBeenCalledTimes(1);
    expect(host.querySelector('.audio-play')?.getAttribute('title')).toBe('Pause (Space)');

    audio.currentTime = 900;
    act(() => audio.dispatchEvent(new Event('timeupdate')));
    expect(audio.paused).toBe(true);
  });

  it('toggles with Space on the page and the slider, types in a text box, and changes speed', () => {
    mount(
      <>
        <input type="text" id="box" />
        <RecordingPlayer source={source('asset://a.m4a')} fallbackDurationSeconds={30} />
      </>,
    );
    loadMetadata(30);
    expect(key(document.body).defaultPrevented).toBe(true);
    expect(audioOf().paused).toBe(false);
    key(host.querySelector('.audio-scrub')!);
    expect(audioOf().paused).toBe(true);
    expect(key(host.querySelector('#box')!).defaultPrevented).toBe(false);
    expect(audioOf().paused).toBe(true);

    const speeds = [...host.querySelectorAll<HTMLButtonElement>('.audio-speeds button')];
    expect(speeds.map((b) => b.textContent)).toEqual(['1x', '1.5x', '2x']);
    act(() => speeds[2].click());
    expect(audioOf().playbackRate).toBe(2);
    expect(speeds[2].getAttribute('aria-pressed')).toBe('true');
  });

  it('a refused play or an error replaces the player by a note', async () => {
    play.mockImplementation(() => Promise.reject(new DOMException('no', 'NotSupportedError')));
    mount(<RecordingPlayer source={source('asset://broken.wav')} fallbackDurationSeconds={3} />);
    await act(async () => (host.querySelector('.audio-play') as HTMLButtonElement).click());
    expect(host.textContent).toBe("This recording can't be played on this computer.");
  });

  it('a play interrupted by a quick pause keeps the player', async () => {
    // The engine rejects a play() that a pause() overtook; the recording itself is fine.
    play.mockImplementation(() => Promise.reject(new DOMException('interrupted by a call to pause()', 'AbortError')));
    mount(<RecordingPlayer source={source('asset://fine.wav')} fallbackDurationSeconds={3} />);
    await act(async () => (host.querySelector('.audio-play') as HTMLButtonElement).click());
    expect(host.querySelector('.audio-unavailable')).toBeNull();
    expect(host.querySelector('.audio-play')).not.toBeNull();
  });
});

describe('missing audio', () => {
  const now = Date.parse('2026-12-17T12:00:00Z');
  const since = Date.parse('2026-11-20T00:00:00Z');
  const here = 'QuillNote Desktop meeting 2026-12-10 10-00.wav';
  it.each([
    [{ source: 'recording', original_filename: here, created_at: '2026-12-10T10:00:00Z' }, false, 'off'],
    [{ source: 'import', original_filename: 'talk.mp3', created_at: '2026-12-10T10:00:00Z' }, true, 'import'],
    [{ source: 'recording', original_filename: 'phone.m4a', created_at: '2026-12-10T10:00:00Z' }, true, 'otherDevice'],
    [{ source: 'recording', original_filename: 'quillnote MAC meeting x', created_at: new Date(now - RETENTION_MS).toISOString() }, true, 'expired'],
    [{ source: 'recording', original_filename: here, created_at: '2026-11-19T10:00:00Z' }, true, 'before'],
    [{ source: 'recording', original_filename: 'QuillNote Desktop meetings', created_at: '2026-12-10T10:00:00Z' }, true, 'otherDevice'],
    [{ source: 'recording', original_filename: here, created_at: 'garbage' }, true, 'otherDevice'],
  ])('%o with keeping %s → %s', (row, keep, reason) =>
    expect(noAudioReason(row, { keepLocalAudio: keep, retainedSince: since, now })).toBe(reason),
  );
});

describe('a transcript dialog source', () => {
  function fakeLocalAudio(answers: Array<PlaybackSource | undefined>, keep = true) {
    const queue = [...answers];
    return {
      transcriptSource: vi.fn(async () => queue.shift()),
      keepEnabled: () => keep,
      since: () => 0,
    } as unknown as LocalAudio;
  }
  const row = { id: 't1', duration_seconds: 12, source: 'recording', original_filename: 'elsewhere.m4a', created_at: '2026-12-01T00:00:00Z' };
  const blocks = [{ key: 'p', text: 'hello world' }];

  it('keeps the player when the kept audio announces the same source, swaps it for a new one, releases on close', async () => {
    const first = source('asset://one.m4a');
    const same = source('asset://one.m4a');
    const second = source('asset://two.m4a');
    const audio = fakeLocalAudio([first, same, second]);
    await act(async () => mount(<TranscriptListening row={row} blocks={blocks} editing={false} localAudio={audio} />));
    expect(audioOf().getAttribute('src')).toBe('asset://one.m4a');
    expect(host.querySelector('.player-hint')?.textContent).toBe('Click a passage to listen from there.');

    await act(async () => window.dispatchEvent(new Event(CHANGED_EVENT)));
    expect(same.release).toHaveBeenCalled();
    expect(first.release).not.toHaveBeenCalled();

    await act(async () => window.dispatchEvent(new Event(CHANGED_EVENT)));
    expect(first.release).toHaveBeenCalled();
    expect(audioOf().getAttribute('src')).toBe('asset://two.m4a');

    act(() => root.unmount());
    expect(second.release).toHaveBeenCalled();
    root = createRoot(host);
  });

  it('without audio says why, and offers the settings while the switch is off', async () => {
    const opened = vi.fn();
    window.addEventListener('quillnote-open-settings', opened);
    await act(async () => mount(<TranscriptListening row={row} blocks={blocks} editing={false} localAudio={fakeLocalAudio([undefined], false)} />));
    expect(host.querySelector('audio')).toBeNull();
    expect(host.querySelector('.player-reason')?.textContent).toBe(
      'Keeping recordings on this computer is turned off, so there is no audio to play. Turn it on in Settings',
    );
    act(() => (host.querySelector('.player-reason button') as HTMLButtonElement).click());
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener('quillnote-open-settings', opened);
  });
});
