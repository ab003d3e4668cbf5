import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { resolveMessage } from '../../../src/i18n/messages';
import type { QuickDictation } from '../../../src/history/localHistory';
import { DictationController } from '../../../src/orchestration/dictationController';
import type { ControllerDeps, RunOptions, RunSession } from '../../../src/orchestration/ports';

const en = CATALOGS.en;
const DICTATION = 'CommandOrControl+Shift+Space';
const HANDS_FREE = 'CommandOrControl+Shift+H';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** A run whose start and stop the test settles by hand. */
class FakeRun implements RunSession {
  readonly started = deferred<void>();
  readonly stopped = deferred<string>();
  starts = 0;
  stops = 0;
  cancels = 0;
  limit = false;
  marks: string[] = [];
  failures: unknown[] = [];
  confirmed: { id: string; userId: string }[] = [];
  constructor(readonly options: RunOptions) {}
  start = () => (this.starts++, this.started.promise);
  stop = () => (this.stops++, this.stopped.promise);
  cancel = () => void this.cancels++;
  markTiming = (name: string) => void (this.marks.includes(name) || this.marks.push(name));
  logTimings = () => undefined;
  getDurationSeconds = () => 2.5;
  didReachCaptureLimit = () => this.limit;
  recordInsertionFailure = async (error: unknown) => void this.failures.push(error);
  confirmSuccessfulCompletion = async (entry: { id: string; userId: string }) => void this.confirmed.push(entry);
  /** The microphone records and the connection streams. */
  capture() {
    this.options.onPhaseChange('capturing');
    this.started.resolve();
  }
}

interface Setup {
  live?: boolean;
  nativeShell?: boolean;
  user?: string | null;
}

function setup({ live = true, nativeShell = true, user = 'u1' }: Setup = {}) {
  const runs: FakeRun[] = [];
  const calls: string[] = [];
  const overlay: string[] = [];
  const saved: QuickDictation[] = [];
  const completed: boolean[] = [];
  const releaseWaits: { accelerator: string; answer: ReturnType<typeof deferred<boolean>> }[] = [];
  const state = {
    user,
    target: false,
    injectFails: false as false | Error,
    copyFails: false,
    saveFails: false,
    history: [] as QuickDictation[],
    /** How a history read answers. */
    read: (): Promise<QuickDictation[]> => Promise.resolve(state.history),
    meetingBusy: false,
    ids: 0,
  };
  const deps: ControllerDeps = {
    createSession: (options) => {
      const run = new FakeRun(options);
      runs.push(run);
      return run;
    },
    commands: {
      rememberInsertionTarget: async () => void calls.push('remember'),
      followInsertionTarget: async (reset) => (calls.push(`follow ${reset}`), state.target),
      injectText: async (text) => {
        calls.push(`inject ${text}`);
        if (state.injectFails) throw state.injectFails;
      },
      copyText: async (text) => {
        calls.push(`copy ${text}`);
        if (state.copyFails) throw new Error('The clipboard could not be set.');
      },
      waitForShortcutRelease: (accelerator) => {
        calls.push(`wait ${accelerator}`);
        const answer = deferred<boolean>();
        releaseWaits.push({ accelerator, answer });
        return answer.promise;
      },
      setTrayHandsFree: async (label) => void calls.push(`tray ${label}`),
    },
    overlay: {
      setOverlayState: (s, options) => void overlay.push(`${s.state}: ${s.message}${options?.newRecording ? ' (new)' : ''}`),
      resetOverlayAfter: (ms) => void overlay.push(`ready after ${ms}`),
    },
    history: {
      put: async (entry) => {
        if (state.saveFails) throw new Error('Local dictation history failed.');
        saved.push(entry);
      },
      list: () => state.read(),
    },
    page: {
      userId: () => state.user,
      liveInsertion: () => live,
      nativeShell: () => nativeShell,
      mac: () => false,
      updateInstalling: () => false,
      meetingBusy: () => state.meetingBusy,
      shortcut: (kind) => (kind === 'dictation' ? DICTATION : kind === 'handsFree' ? HANDS_FREE : 'CommandOrControl+Alt+V'),
      microphoneDeviceId: () => '',
      removeFillerWords: () => true,
      catalog: () => en,
    },
    events: {
      completed: (inserted) => void completed.push(inserted),
      firstDictation: () => undefined,
      refreshAccount: () => undefined,
      reloadBackups: () => undefined,
    },
    now: () => Date.now(),
    isoNow: () => new Date().toISOString(),
    randomId: () => `id-${++state.ids}`,
  };
  const controller = new DictationController(deps);
  const view = () => controller.getView();
  const status = () => resolveMessage(view().status, en);
  const press = (state: 'Pressed' | 'Released') => controller.dictationShortcut({ shortcut: DICTATION, id: 1, state });
  return { controller, runs, calls, overlay, saved, completed, releaseWaits, state, view, status, press };
}

/** Lets every settled promise run its continuations. */
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('dictation controller', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('the microphone starts first: watchers of the view hear of the start on the next turn, after the run began', async () => {
    const t = setup();
    const heard: string[] = [];
    t.controller.subscribe((view) => heard.push(`${view.captureState} (${t.runs[0]?.starts ?? 0} start)`));
    t.press('Pressed');
    expect([t.runs[0].starts, t.view().captureState, heard]).toEqual([1, 'starting', []]);
    await flush();
    expect(heard).toEqual(['starting (1 start)']);
    t.runs[0].capture();
    await flush();
    expect(heard).toEqual(['starting (1 start)', 'listening (1 start)']);
  });

  it('hold to talk: press, speak, release — saved, typed at the cursor, overlay and status in order, idle 1.5 s later', async () => {
    const t = setup();
    t.press('Pressed');
    expect(t.calls).toEqual(['remember', `wait ${DICTATION}`]);
    expect(t.view().captureState).toBe('starting');
    expect(t.runs[0].options).toMatchObject({ userId: 'u1', removeFillerWords: true });
    t.runs[0].capture();
    await flush();
    expect([t.view().captureState, t.status()]).toEqual(['listening', en.dictation.listening]);

    t.press('Released');
    expect([t.view().captureState, t.status()]).toEqual(['processing', en.dictation.finishing]);
    t.runs[0].stopped.resolve('Hello from QuillNote.');
    await flush();

    expect(t.saved).toMatchObject([{ id: 'id-1', userId: 'u1', durationSeconds: 2.5, text: 'Hello from QuillNote.' }]);
    expect(t.calls.slice(2)).toEqual(['inject Hello from QuillNote.']);
    expect(t.overlay).toEqual([
      'processing: Opening microphone… (new)',
      'listening: Speak now',
      'processing: Finishing every word',
      'done: Typed at your cursor',
      'ready after 1200',
    ]);
    expect(t.view()).toMatchObject({ captureState: 'done', lastText: 'Hello from QuillNote.', lastTextSaved: true });
    expect(t.status()).toBe(en.dictation.typed);
    expect(t.completed).toEqual([true]);
    expect(t.runs[0].confirmed).toEqual([{ id: 'id-1', userId: 'u1' }]);
    expect(t.runs[0].marks.sort()).toEqual(['historySaved', 'pasteDone', 'pasteStart', 'release']);
    expect(t.runs[0].stops).toBe(1);

    await vi.advanceTimersByTimeAsync(1499);
    expect(t.view().captureState).toBe('done');
    await vi.advanceTimersByTimeAsync(1);
    expect([t.view().captureState, t.status()]).toEqual(['idle', en.dictation.idle]);
  });

  describe('press and release races', () => {
    it('a release before the microphone started finishes the run once, after the start', async () => {
      const t = setup();
      t.press('Pressed');
      t.press('Released');
      expect(t.view().captureState).toBe('processing');
      await flush();
      expect(t.runs[0].stops).toBe(0); // the finish waits for the start
      t.runs[0].capture(); // a late phase change no longer claims "listening"
      await flush();
      expect(t.view().captureState).toBe('processing');
      t.runs[0].stopped.resolve('Early.');
      await flush();
      expect(t.runs[0].stops).toBe(1);
      expect(t.calls).toContain('inject Early.');
      expect(t.view().captureState).toBe('done');
    });

    it('a press while the last run finishes starts nothing but remembers the front application; during "done" it starts at once', async () => {
      const t = setup();
      t.press('Pressed');
      t.runs[0].capture();
      t.press('Released');
      t.press('Pressed');
      expect(t.runs).toHaveLength(1);
      expect(t.calls.filter((c) => c === 'remember')).toHaveLength(2);
      t.press('Released');
      t.runs[0].stopped.resolve('First.');
      await flush();
      expect(t.view().captureState).toBe('done');
      t.press('Pressed');
      expect(t.runs).toHaveLength(2);
      expect(t.view().captureState).toBe('starting');
    });

    it('a repeated press while held is ignored, and a late release answer of an earlier press ends nothing', async () => {
      const t = setup();
      t.press('Pressed');
      t.press('Pressed');
      expect(t.runs).toHaveLength(1);
      t.runs[0].capture();
      t.press('Released');
      t.runs[0].stopped.resolve('One.');
      await flush();
      await vi.advanceTimersByTimeAsync(1500);

      t.press('Pressed');
      t.runs[1].capture();
      await flush();
      t.releaseWaits[0].answer.resolve(true); // the first press's wait answers only now
      await flush();
      expect(t.view().captureState).toBe('listening');
      t.releaseWaits[1].answer.resolve(true); // this press's keys are up: a missed Released event
      await flush();
      expect(t.view().captureState).toBe('processing');
    });
  });

  describe('hands-free', () => {
    it('toggles on and off, ignores a second toggle within 400 ms, and follows the target every 400 ms', async () => {
      const t = setup();
      t.controller.toggleHandsFree();
      expect(t.calls).toEqual(['follow true', `tray Stop hands-free dictation and insert (Ctrl+Shift+H)`]);
      t.runs[0].capture();
      await flush();
      expect(t.status()).toBe('Hands-free: speak freely. Press Ctrl+Shift+H again to insert the text.');
      expect(t.overlay.at(-1)).toBe('listening: Hands-free');
      await vi.advanceTimersByTimeAsync(399);
      t.controller.toggleHandsFree(); // within 400 ms of the first: counts once
      expect(t.view().captureState).toBe('listening');
      await vi.advanceTimersByTimeAsync(1);
      expect(t.calls.filter((c) => c === 'follow false')).toHaveLength(1);

      t.calls.length = 0;
      t.controller.toggleHandsFree();
      await flush();
      expect(t.view()).toMatchObject({ captureState: 'processing', handsFreeActive: false });
      expect(t.calls).toEqual(['follow false', 'tray Start hands-free dictation (Ctrl+Shift+H)']);
      await vi.advanceTimersByTimeAsync(2000);
      expect(t.calls.filter((c) => c === 'follow false')).toHaveLength(1); // the poll stopped
    });

    it.each([
      { how: 'no other application came to the front', target: false, injectFails: false, expected: ['copy Words.'], copied: true },
      { how: 'the target is known', target: true, injectFails: false, expected: [`wait ${HANDS_FREE}`, `wait ${DICTATION}`, 'inject Words.'], copied: false },
      { how: 'typing fails: the clipboard instead', target: true, injectFails: true, expected: [`wait ${HANDS_FREE}`, `wait ${DICTATION}`, 'inject Words.', 'copy Words.'], copied: true },
    ])('delivers when $how', async ({ target, injectFails, expected, copied }) => {
      const t = setup();
      t.state.target = target;
      t.state.injectFails = injectFails && new Error('The text could not be typed.');
      t.controller.toggleHandsFree();
      t.runs[0].capture();
      await flush();
      await vi.advanceTimersByTimeAsync(400);
      // The dictation shortcut ends a hands-free run too.
      t.press('Pressed');
      await flush();
      t.calls.length = 0;
      t.runs[0].stopped.resolve('Words.');
      await flush();
      for (const wait of t.releaseWaits) wait.answer.resolve(true);
      await flush();
      expect(t.calls.filter((c) => !c.startsWith('tray') && !c.startsWith('follow'))).toEqual(expected);
      expect(t.view().captureState).toBe('done');
      expect(t.status()).toBe(copied ? 'Copied. Press Ctrl+V where you want the text.' : en.dictation.typed);
      expect(t.overlay.slice(-2)).toEqual(copied ? ['done: Copied · press Ctrl+V', 'ready after 3200'] : ['done: Typed at your cursor', 'ready after 1200']);
      expect(t.completed).toEqual([!copied]);
    });
  });

  it('at the capture limit a held shortcut inserts only once its keys are up', async () => {
    const t = setup();
    t.press('Pressed');
    t.runs[0].capture();
    t.runs[0].limit = true;
    t.runs[0].options.onCaptureEnded('limit');
    t.runs[0].stopped.resolve('Long text.');
    await flush();
    expect(t.status()).toBe(en.dictation.limitReached);
    expect(t.overlay.at(-1)).toBe('processing: Release shortcut to insert');
    expect(t.calls).not.toContain('inject Long text.');
    t.releaseWaits[1].answer.resolve(true);
    await flush();
    expect(t.calls.at(-1)).toBe('inject Long text.');
    expect(t.view().captureState).toBe('done');
  });

  it('a reset cancels the run; its late text is neither saved nor inserted', async () => {
    const t = setup();
    t.press('Pressed');
    t.runs[0].capture();
    t.press('Released');
    t.controller.resetDictation();
    expect(t.runs[0].cancels).toBe(1);
    expect([t.view().captureState, t.status()]).toEqual(['idle', en.dictation.idle]);
    t.runs[0].stopped.resolve('Too late.');
    await flush();
    expect(t.saved).toEqual([]);
    expect(t.calls).not.toContain('inject Too late.');
    expect(t.view().captureState).toBe('idle');
    t.press('Pressed');
    expect(t.runs).toHaveLength(2);
  });

  describe('failures', () => {
    it.each([
      {
        what: 'the microphone does not start',
        act: (run: FakeRun) => run.started.reject(new Error('Microphone access was denied.')),
        state: 'error', status: 'Microphone access was denied.', overlay: ['error: Microphone could not start', 'ready after 2200'],
      },
      {
        what: 'the start fails without a sentence',
        act: (run: FakeRun) => run.started.reject('boom'),
        state: 'error', status: en.dictation.couldNotStart, overlay: ['error: Microphone could not start', 'ready after 2200'],
      },
      {
        what: 'the transcription fails after the release',
        act: (run: FakeRun, release: () => void) => (run.capture(), release(), run.stopped.reject(new Error('Transcription timed out.'))),
        state: 'error', status: 'Transcription timed out.', overlay: ['error: Nothing was inserted', 'ready after 2200'],
      },
      {
        what: 'nothing was said',
        act: (run: FakeRun, release: () => void) => (run.capture(), release(), run.stopped.resolve('')),
        state: 'idle', status: en.dictation.noSpeech, overlay: ['error: No speech detected', 'ready after 1600'],
      },
    ])('$what', async ({ act, state, status, overlay }) => {
      const t = setup();
      t.press('Pressed');
      act(t.runs[0], () => t.press('Released'));
      await flush();
      expect([t.view().captureState, t.status()]).toEqual([state, status]);
      expect(t.overlay.slice(-2)).toEqual(overlay);
      expect(t.saved).toEqual([]);
      expect(t.calls.some((c) => c.startsWith('inject'))).toBe(false);
      if (state === 'error') expect(t.runs[0].cancels).toBe(1);
      // The next press starts again.
      t.press('Released');
      t.press('Pressed');
      expect(t.runs).toHaveLength(2);
    });

    it('an insertion failure keeps the text in the history, marks the backup failed and keeps it', async () => {
      const t = setup();
      const refused = new Error('The text could not be typed into the application.');
      t.state.injectFails = refused;
      t.press('Pressed');
      t.runs[0].capture();
      t.press('Released');
      t.runs[0].stopped.resolve('Kept text.');
      await flush();
      expect(t.saved.map((e) => e.text)).toEqual(['Kept text.']);
      expect(t.runs[0].failures).toEqual([refused]);
      expect(t.runs[0].confirmed).toEqual([]);
      expect(t.view()).toMatchObject({ captureState: 'error', lastText: 'Kept text.', lastTextSaved: true });
      expect(t.status()).toBe(en.dictation.insertFailed);
      expect(t.overlay.slice(-2)).toEqual(['error: Ready to copy in QuillNote', 'ready after 2200']);
      expect(t.completed).toEqual([]);
    });

    it('a history save failure still types the text, warns, and leaves the backup pending', async () => {
      const t = setup();
      t.state.saveFails = true;
      t.press('Pressed');
      t.runs[0].capture();
      t.press('Released');
      t.runs[0].stopped.resolve('Unsaved.');
      await flush();
      expect(t.calls).toContain('inject Unsaved.');
      expect(t.view()).toMatchObject({ captureState: 'done', lastTextSaved: false });
      expect(resolveMessage(t.view().historyWarning, en)).toBe(en.dictation.saveFailed);
      expect(t.runs[0].confirmed).toEqual([]);
    });
  });

  it.each([
    { where: 'without live insertion (onboarding)', live: false, nativeShell: true, status: en.dictation.testPassed, inserted: false, typed: false },
    { where: 'in the browser preview', live: true, nativeShell: false, status: en.dictation.copiedPreview, inserted: false, typed: true },
  ])('$where', async ({ live, nativeShell, status, inserted, typed }) => {
    const t = setup({ live, nativeShell });
    void t.controller.startDictation();
    t.runs[0].capture();
    t.controller.releaseDictation();
    t.runs[0].stopped.resolve('Test sentence.');
    await flush();
    expect(t.status()).toBe(status);
    expect(t.completed).toEqual([inserted]);
    expect(t.calls.includes('inject Test sentence.')).toBe(typed);
    if (!live) expect(t.overlay).toEqual([]);
    expect(t.saved).toHaveLength(1);
  });

  describe('reinsert', () => {
    const reinsert = (t: ReturnType<typeof setup>, state: 'Pressed' | 'Released') =>
      t.controller.reinsertShortcut({ shortcut: 'CommandOrControl+Alt+V', id: 2, state });

    it('pastes the last text 45 ms after the release; nothing without a text or during a dictation', async () => {
      const t = setup();
      reinsert(t, 'Pressed');
      reinsert(t, 'Released');
      await vi.advanceTimersByTimeAsync(100);
      expect(t.calls).toEqual(['remember']);

      t.state.history = [{ id: 'h', userId: 'u1', createdAt: '2026-12-01T10:00:00.000Z', durationSeconds: 1, text: 'From history.' }];
      await t.controller.refreshHistory();
      reinsert(t, 'Pressed');
      reinsert(t, 'Released');
      await vi.advanceTimersByTimeAsync(44);
      expect(t.calls.at(-1)).toBe('remember');
      await vi.advanceTimersByTimeAsync(1);
      expect(t.calls.at(-1)).toBe('inject From history.');
      expect(t.overlay).toEqual(['processing: Pasting last…', 'done: Pasted', 'ready after 1100']);

      t.calls.length = 0;
      t.press('Pressed');
      reinsert(t, 'Pressed');
      reinsert(t, 'Released');
      await vi.advanceTimersByTimeAsync(100);
      expect(t.calls.filter((c) => c.startsWith('inject'))).toEqual([]);
    });

    it('a failed paste shows "Could not insert"; a withdrawal before the paste drops it', async () => {
      const t = setup();
      t.controller.releaseDictation();
      t.state.history = [{ id: 'h', userId: 'u1', createdAt: '2026-12-01T10:00:00.000Z', durationSeconds: 1, text: 'Again.' }];
      await t.controller.refreshHistory();
      t.state.injectFails = new Error('No target.');
      reinsert(t, 'Pressed');
      reinsert(t, 'Released');
      await vi.advanceTimersByTimeAsync(45);
      expect(t.overlay.slice(-2)).toEqual(['error: Could not insert', 'ready after 2000']);

      reinsert(t, 'Pressed');
      reinsert(t, 'Released');
      t.controller.reinsertWithdrawn();
      await vi.advanceTimersByTimeAsync(100);
      expect(t.calls.filter((c) => c.startsWith('inject'))).toHaveLength(1);
      t.press('Pressed'); // not blocked by a reinsert that never ran
      expect(t.runs).toHaveLength(1);
    });
  });

  it('a history refresh that began before a save still shows the new dictation', async () => {
    const t = setup();
    const read = deferred<QuickDictation[]>();
    const older: QuickDictation = { id: 'old', userId: 'u1', createdAt: '2026-01-01T00:00:00.000Z', durationSeconds: 1, text: 'Old.' };
    t.state.history = [older];
    await t.controller.refreshHistory();
    vi.setSystemTime(new Date('2026-12-17T10:00:00.000Z'));

    // A read that began before the save answers without it.
    t.state.read = () => read.promise;
    const refreshing = t.controller.refreshHistory();
    await vi.advanceTimersByTimeAsync(10);
    t.press('Pressed');
    t.runs[0].capture();
    t.press('Released');
    t.runs[0].stopped.resolve('New.');
    await flush();
    read.resolve([older]);
    await refreshing;
    expect(t.view().history.map((e) => e.text)).toEqual(['New.', 'Old.']);

    // One that began after it shows what the store returned.
    await vi.advanceTimersByTimeAsync(10);
    t.state.read = async () => [older];
    await t.controller.refreshHistory();
    expect(t.view().history.map((e) => e.text)).toEqual(['Old.']);
  });
});
