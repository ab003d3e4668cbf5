// The transcript dialogs in the real program, as a person uses them: the library's rows, the player's
// controls and the read-along words. Page scripts for AppDriver.eval, and transcript rows whose words sit
// at known times.
import en from '../../src/i18n/catalogs/en.json';
import type { AppDriver } from './appDriver';

/** One word a second from `startMs`: "word0 word1 …", two speakers taking turns at the middle. */
export function timedTranscript(count: number, startMs = 0) {
  const words = Array.from({ length: count }, (_, i) => ({
    text: `word${i}`,
    startMs: startMs + i * 1000,
    endMs: startMs + i * 1000 + 600,
    speaker: i < count / 2 ? '1' : '2',
  }));
  const half = Math.ceil(count / 2);
  const turn = (speaker: string, from: number, to: number) => ({
    speaker,
    startMs: words[from].startMs,
    endMs: words[to - 1].endMs,
    text: words.slice(from, to).map((w) => w.text).join(' '),
  });
  return {
    transcript: words.map((w) => w.text).join(' '),
    word_timestamps: words,
    speaker_segments: [turn('1', 0, half), turn('2', half, count)],
  };
}

/** Opens the library's meetings tab and a transcript's dialog from its row. */
export async function openLibraryTranscript(app: AppDriver, id: string): Promise<void> {
  await app.eval('main', `
    [...document.querySelectorAll('.nav-item')].find((b) => b.getAttribute('title') === ${JSON.stringify(en.shell.navLibrary)}).click();`);
  await app.waitFor('main', `
    const tab = [...document.querySelectorAll('[data-view="library"] [role="tab"]')].find((t) => t.textContent.startsWith(${JSON.stringify(en.library.tabMeetings)}));
    tab?.click();
    const row = document.querySelector('.meeting-row[data-id="${id}"]');
    if (!row) document.querySelector('[data-view="library"] .library-toolbar button')?.click();
    row?.click();
    return document.querySelector('.transcript-detail') !== null;`, 30_000);
}

/** Opens the library's dictations tab and a dictation's dialog. */
export async function openLibraryDictation(app: AppDriver, text: string): Promise<void> {
  await app.eval('main', `
    [...document.querySelectorAll('.nav-item')].find((b) => b.getAttribute('title') === ${JSON.stringify(en.shell.navLibrary)}).click();`);
  await app.waitFor('main', `
    const tab = [...document.querySelectorAll('[data-view="library"] [role="tab"]')].find((t) => t.textContent.startsWith(${JSON.stringify(en.library.tabDictations)}));
    tab?.click();
    [...document.querySelectorAll('.dictation-row')].find((r) => r.textContent.includes(${JSON.stringify(text)}))?.click();
    return document.querySelector('.quick-detail') !== null;`, 30_000);
}

export async function closeDialog(app: AppDriver): Promise<void> {
  await app.eval('main', `document.querySelector('.modal .detail-header button[aria-label=${JSON.stringify(en.common.close)}]').click();`);
  await app.waitFor('main', `return document.querySelector('.modal') === null`);
}

/** The open dialog's player once its audio has read its metadata, or a failure naming what the dialog shows instead. */
export async function playerReady(app: AppDriver): Promise<void> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const state = await app.eval<{ ready: boolean; note: string }>('main', `
      const audio = document.querySelector('.modal .audio-player audio');
      const note = document.querySelector('.modal .player-reason, .modal .audio-unavailable')?.textContent ?? '';
      return { ready: !!audio && audio.readyState >= 1, note };`);
    if (state.ready) return;
    // A note can stand until the kept audio arrives (the dialog follows it), so only the deadline decides.
    if (Date.now() > deadline) throw new Error(`no playable recording: ${state.note || 'still loading'}\n${app.log()}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

export interface PlayerView {
  /** The media element's own time, in seconds of the file. */
  time: number;
  paused: boolean;
  rate: number;
  duration: number;
  /** The shown position and length (the player's clocks). */
  clocks: string[];
  /** The slider's value. */
  slider: number;
  /** The word marked current (-1 for none), and how many words are marked spoken. */
  current: number;
  spoken: number;
}

const VIEW = `
  const audio = document.querySelector('.modal .audio-player audio');
  const current = document.querySelector('.modal .rw.current');
  return {
    time: audio.currentTime, paused: audio.paused, rate: audio.playbackRate, duration: audio.duration,
    clocks: [...document.querySelectorAll('.modal .audio-time')].map((e) => e.textContent),
    slider: Number(document.querySelector('.modal .audio-scrub').value),
    current: current ? Number(current.dataset.w) : -1,
    spoken: document.querySelectorAll('.modal .rw.spoken').length,
  };`;

export const playerView = (app: AppDriver) => app.eval<PlayerView>('main', VIEW);

/**
 * Runs `action` in the page and answers where the media element's next seek landed, in seconds of its file
 * (read at its "seeked" event, so a busy machine's delay before the next look changes nothing).
 */
async function seekBy(app: AppDriver, action: string): Promise<number> {
  await app.eval('main', `
    const audio = document.querySelector('.modal .audio-player audio');
    window.__seekedAt = undefined;
    audio.addEventListener('seeked', () => (window.__seekedAt = audio.currentTime), { once: true });
    ${action}`);
  await app.waitFor('main', `return window.__seekedAt !== undefined`, 20_000);
  return app.eval<number>('main', `return window.__seekedAt`);
}

/** Clicks word number `n` of the read-along, as a pointer does; answers where the seek landed. */
export const clickWord = (app: AppDriver, n: number) =>
  seekBy(app, `document.querySelector('.modal .rw[data-w="${n}"]').click();`);

/** Moves the slider to `seconds` as a drag does (the value changes, "input" fires); answers where the seek landed. */
export const dragSlider = (app: AppDriver, seconds: number) =>
  seekBy(app, `
    const slider = document.querySelector('.modal .audio-scrub');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, ${JSON.stringify(String(seconds))});
    slider.dispatchEvent(new Event('input', { bubbles: true }));`);

export const clickButton = (app: AppDriver, selector: string, text: string) =>
  app.eval('main', `
    const button = [...document.querySelectorAll(${JSON.stringify(selector)})].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
    if (!button) throw new Error('no button ' + ${JSON.stringify(text)});
    button.click();`);

/** Pauses through the play button once the media element is playing. */
export async function pause(app: AppDriver): Promise<void> {
  await app.eval('main', `
    const audio = document.querySelector('.modal .audio-player audio');
    if (!audio.paused) document.querySelector('.modal .audio-play').click();`);
  await app.waitFor('main', `return document.querySelector('.modal .audio-player audio').paused`);
}

/** Waits until the media element plays past `seconds` of its file. */
export const playsPast = (app: AppDriver, seconds: number, limitMs = 20_000) =>
  app.waitFor('main', `const a = document.querySelector('.modal .audio-player audio'); return !a.paused && a.currentTime > ${seconds};`, limitMs);

/** Waits until the read-along marks word `n` current and every word before it spoken. */
export const marksWord = (app: AppDriver, n: number) =>
  app.waitFor('main', `
    const current = document.querySelector('.modal .rw.current');
    return current?.dataset.w === '${n}' && document.querySelectorAll('.modal .rw.spoken').length === ${n};`);
