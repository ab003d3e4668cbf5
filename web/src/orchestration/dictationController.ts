// The main page's one dictation controller: every way of asking for a dictation becomes one run of a speech
// session, and the finished text is saved, inserted at the remembered application's cursor or copied.
// Everything runs on the page's event loop; three rules keep the interleaved steps apart: the dictation
// number makes late callbacks of an older run (or of a run before a reset) do nothing, a run has at most one
// finish task, and the press number makes a late release answer of an earlier press do nothing.
import type { Catalog } from '../i18n/catalog';
import { formatTemplate } from '../i18n/context';
import { catalogRef, type MessageValue } from '../i18n/messages';
import type { QuickDictation } from '../history/localHistory';
import type { OverlayStateName } from '../overlay/model';
import type { ShortcutEvent } from '../shortcuts/globalShortcut';
import { shortcutLabels } from '../shortcuts/accelerator';
import { mergeHistory, type RecentCommit } from './historyMerge';
import type { CaptureState, ControllerDeps, DictationView, RunSession } from './ports';

export const TOGGLE_DEBOUNCE_MS = 400;
export const TARGET_POLL_MS = 400;
export const DONE_TO_IDLE_MS = 1500;
export const REINSERT_DELAY_MS = 45;

const ref = (select: (c: Catalog) => string): MessageValue => catalogRef(select);

/** A failure's own sentence when it is an error object with one. */
function failureMessage(error: unknown): string | undefined {
  return error instanceof Error && error.message ? error.message : undefined;
}

export class DictationController {
  private view: DictationView = {
    captureState: 'idle',
    status: ref((c) => c.dictation.idle),
    handsFreeActive: false,
    lastText: '',
    lastTextSaved: false,
    sessionDictations: [],
    history: [],
    historyWarning: null,
  };
  private readonly listeners = new Set<(view: DictationView) => void>();

  private session?: RunSession;
  private startTask?: Promise<void>;
  private finishTask?: Promise<void>;
  private dictationNumber = 0;
  private releaseRequested = false;
  private handsFreeNumber?: number;
  private targetKnown = false;
  private lastToggle = Number.NEGATIVE_INFINITY;
  private targetPoll?: ReturnType<typeof setInterval>;
  private shortcutHeld = false;
  private pressNumber = 0;
  private reinsertPressed = false;
  private reinsertRunning = false;
  private reinsertTimer?: ReturnType<typeof setTimeout>;
  private readonly recentCommits = new Map<string, RecentCommit>();

  constructor(private readonly deps: ControllerDeps) {}

  getView(): DictationView {
    return this.view;
  }

  subscribe(listener: (view: DictationView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A session exists or a reinsert is pasting (a meeting must not start then). */
  busy(): boolean {
    return this.session !== undefined || this.reinsertRunning;
  }

  /** `later`: those watching hear of it on the next turn (see `startDictation`); the view itself changes now. */
  private update(changes: Partial<DictationView>, later = false): void {
    this.view = { ...this.view, ...changes };
    if (later) setTimeout(() => this.notify(), 0);
    else this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener(this.view);
  }

  private live(): boolean {
    return this.deps.page.liveInsertion();
  }

  private overlay(state: OverlayStateName, message: (c: Catalog) => string, options?: { newRecording?: boolean }): void {
    this.deps.overlay.setOverlayState({ state, message: message(this.deps.page.catalog()) }, options);
  }

  private pasteKeys(): string {
    return this.deps.page.mac() ? 'Cmd+V' : 'Ctrl+V';
  }

  private labels(kind: 'dictation' | 'handsFree'): string {
    return shortcutLabels(this.deps.page.shortcut(kind), this.deps.page.mac()).join('+');
  }

  // ---------- Start ----------

  async startDictation(handsFree = false): Promise<void> {
    const { page } = this.deps;
    if (page.updateInstalling() || this.reinsertRunning || page.meetingBusy() || this.session) return;
    if (!['idle', 'done', 'error'].includes(this.view.captureState)) return;
    const n = ++this.dictationNumber;
    this.releaseRequested = false;
    this.handsFreeNumber = handsFree ? n : undefined;

    const userId = page.userId() ?? undefined;
    const microphoneDeviceId = page.microphoneDeviceId() || undefined;
    const session = this.deps.createSession({
      ...(userId ? { userId } : {}),
      ...(microphoneDeviceId ? { microphoneDeviceId } : {}),
      removeFillerWords: page.removeFillerWords(),
      onCaptureEnded: () => void this.finishDictation(n),
      onPhaseChange: (phase) => {
        if (n !== this.dictationNumber || this.releaseRequested) return;
        if (phase !== 'capturing' && phase !== 'connecting' && phase !== 'streaming') return;
        const handsFreeRun = this.handsFreeNumber === n;
        if (phase === 'capturing' && this.live()) {
          this.overlay('listening', (c) => (handsFreeRun ? c.overlayMessages.handsFree : c.overlayMessages.speakNow));
        }
        const shortcut = this.labels('handsFree');
        this.update({
          captureState: 'listening',
          status: handsFreeRun
            ? ref((c) => formatTemplate(c.dictation.handsFreeListening, { shortcut }))
            : ref((c) => c.dictation.listening),
        });
      },
    });
    this.session = session;
    // The microphone first: the recorder's start runs up to its first wait on the engine before anything
    // else, and the page's render of the new state (a task of its own) waits for that.
    const startTask = (async () => session.start())();
    this.startTask = startTask;
    this.setHandsFreeActive(handsFree);
    this.update({ captureState: 'starting', status: ref((c) => c.dictation.startingMic) }, true);
    if (this.live()) this.overlay('processing', (c) => c.overlayMessages.openingMic, { newRecording: true });
    try {
      await startTask;
      if (this.releaseRequested && n === this.dictationNumber) await this.finishDictation(n);
    } catch (error) {
      // A finish that has begun reports the failure itself.
      if (n !== this.dictationNumber || this.finishTask) return;
      session.cancel();
      this.session = undefined;
      this.startTask = undefined;
      if (this.handsFreeNumber === n) {
        this.handsFreeNumber = undefined;
        this.setHandsFreeActive(false);
      }
      const message = failureMessage(error);
      this.update({ captureState: 'error', status: message ?? ref((c) => c.dictation.couldNotStart) });
      if (this.live()) {
        this.overlay('error', (c) => c.overlayMessages.micFailed);
        this.deps.overlay.resetOverlayAfter(2200);
      }
    }
  }

  releaseDictation(): void {
    this.releaseRequested = true;
    if (this.session) void this.finishDictation(this.dictationNumber);
  }

  /** The overlay's stop: ends a hands-free run the way its shortcut does, else releases. */
  stopDictation(): void {
    if (this.session && this.handsFreeNumber === this.dictationNumber) void this.stopHandsFree();
    else this.releaseDictation();
  }

  // ---------- Finish ----------

  finishDictation(n: number): Promise<void> | undefined {
    if (this.finishTask || !this.session || n !== this.dictationNumber) return this.finishTask;
    const session = this.session;
    const handsFree = this.handsFreeNumber === n;
    if (handsFree) this.setHandsFreeActive(false);
    session.markTiming('release');
    this.releaseRequested = true;
    this.update({ captureState: 'processing', status: ref((c) => c.dictation.finishing) });
    if (this.live()) this.overlay('processing', (c) => c.overlayMessages.finishing);
    this.finishTask = this.runFinish(n, session, handsFree);
    return this.finishTask;
  }

  private async runFinish(n: number, session: RunSession, handsFree: boolean): Promise<void> {
    const current = () => n === this.dictationNumber;
    try {
      await this.startTask;
      if (!current() || this.session !== session) return;
      const text = await session.stop();
      if (!current()) return;
      await this.deliver(n, session, handsFree, text);
    } catch (error) {
      if (!current()) return;
      session.cancel();
      this.update({ captureState: 'error', status: failureMessage(error) ?? ref((c) => c.dictation.couldNotComplete) });
      if (this.live()) {
        this.overlay('error', (c) => c.overlayMessages.nothingInserted);
        this.deps.overlay.resetOverlayAfter(2200);
      }
    } finally {
      if (this.handsFreeNumber === n) this.handsFreeNumber = undefined;
      if (current()) {
        this.session = undefined;
        this.startTask = undefined;
        this.finishTask = undefined;
        this.releaseRequested = false;
      }
      this.deps.events.reloadBackups();
      session.logTimings();
    }
  }

  private async deliver(n: number, session: RunSession, handsFree: boolean, text: string): Promise<void> {
    const live = this.live();
    if (text === '') {
      this.update({ captureState: 'idle', status: ref((c) => c.dictation.noSpeech) });
      if (live) {
        this.overlay('error', (c) => c.overlayMessages.noSpeech);
        this.deps.overlay.resetOverlayAfter(1600);
      }
      return;
    }
    this.update({ lastText: text, lastTextSaved: false });
    const userId = this.deps.page.userId();
    let entry: QuickDictation | undefined;
    let saved: Promise<boolean> = Promise.resolve(false);
    if (userId) {
      entry = {
        id: this.deps.randomId(),
        userId,
        createdAt: this.deps.isoNow(),
        durationSeconds: session.getDurationSeconds(),
        text,
      };
      this.update({ sessionDictations: [entry, ...this.view.sessionDictations] });
      saved = this.saveToHistory(entry, session);
    }

    let copied = false;
    if (live) {
      try {
        copied = await this.insert(n, session, handsFree, text);
      } catch (error) {
        await saved;
        await session.recordInsertionFailure(error).catch(() => undefined);
        if (n !== this.dictationNumber) return;
        this.update({ captureState: 'error', status: ref((c) => c.dictation.insertFailed) });
        this.overlay('error', (c) => c.overlayMessages.readyToCopy);
        this.deps.overlay.resetOverlayAfter(2200);
        this.deps.events.refreshAccount();
        return;
      }
      if (n !== this.dictationNumber || this.session !== session) return;
    }

    // Only once the entry is in the history may the backup go; otherwise the audio stays recoverable.
    if (entry && (await saved)) {
      await session.confirmSuccessfulCompletion({ id: entry.id, userId: entry.userId }).catch(() => undefined);
    }
    if (n !== this.dictationNumber) return;

    const nativeShell = this.deps.page.nativeShell();
    this.update({ captureState: 'done' });
    this.deps.events.completed(live && nativeShell && !copied);
    if (userId) this.deps.events.firstDictation(userId);
    const keys = this.pasteKeys();
    let status: MessageValue;
    if (copied) status = ref((c) => formatTemplate(c.dictation.handsFreeCopied, { keys }));
    else if (!live) status = ref((c) => c.dictation.testPassed);
    else if (nativeShell) status = ref((c) => c.dictation.typed);
    else status = ref((c) => c.dictation.copiedPreview);
    this.update({ status });
    if (live) {
      if (copied) this.overlay('done', (c) => formatTemplate(c.overlayMessages.copiedPaste, { keys }));
      else this.overlay('done', (c) => c.overlayMessages.typed);
      this.deps.overlay.resetOverlayAfter(copied ? 3200 : 1200);
    }
    setTimeout(() => {
      if (n === this.dictationNumber) this.update({ captureState: 'idle', status: ref((c) => c.dictation.idle) });
    }, DONE_TO_IDLE_MS);
    this.deps.events.refreshAccount();
  }

  /** Puts the text where the user wants it; answers whether it was copied instead of typed. */
  private async insert(n: number, session: RunSession, handsFree: boolean, text: string): Promise<boolean> {
    const { commands } = this.deps;
    if (session.didReachCaptureLimit() && !handsFree) {
      // The limit ended the capture while the keys are still down: the text goes in once they are up.
      this.update({ status: ref((c) => c.dictation.limitReached) });
      this.overlay('processing', (c) => c.overlayMessages.releaseToInsert);
      await commands.waitForShortcutRelease(this.deps.page.shortcut('dictation'));
      if (n !== this.dictationNumber || this.session !== session) return false;
    }
    session.markTiming('pasteStart');
    let copied = false;
    if (handsFree && !this.targetKnown) {
      await commands.copyText(text);
      copied = true;
    } else if (handsFree) {
      await Promise.all([
        commands.waitForShortcutRelease(this.deps.page.shortcut('handsFree')),
        commands.waitForShortcutRelease(this.deps.page.shortcut('dictation')),
      ]);
      try {
        await commands.injectText(text);
      } catch {
        // Hands-free prefers the clipboard to failing.
        await commands.copyText(text);
        copied = true;
      }
    } else {
      await commands.injectText(text);
    }
    session.markTiming('pasteDone');
    return copied;
  }

  private saveToHistory(entry: QuickDictation, session: RunSession): Promise<boolean> {
    return this.deps.history.put(entry).then(
      () => {
        session.markTiming('historySaved');
        this.recentCommits.set(entry.id, { entry, at: this.deps.now() });
        const shown = this.view.history.some((e) => e.id === entry.id) || this.deps.page.userId() !== entry.userId;
        this.update({
          lastTextSaved: this.view.lastText === entry.text ? true : this.view.lastTextSaved,
          historyWarning: null,
          ...(shown ? {} : { history: [entry, ...this.view.history] }),
        });
        return true;
      },
      () => {
        this.update({ historyWarning: ref((c) => c.dictation.saveFailed) });
        return false;
      },
    );
  }

  // ---------- Hands-free ----------

  async stopHandsFree(): Promise<void> {
    const n = this.dictationNumber;
    if (!this.session || this.handsFreeNumber !== n || this.finishTask) return;
    try {
      this.targetKnown = await this.deps.commands.followInsertionTarget(false);
    } catch {
      // The last known answer stands.
    }
    if (n === this.dictationNumber) this.releaseDictation();
  }

  toggleHandsFree(): void {
    const now = this.deps.now();
    if (now - this.lastToggle < TOGGLE_DEBOUNCE_MS) return;
    this.lastToggle = now;
    if (this.session) {
      void this.stopHandsFree();
      return;
    }
    this.targetKnown = false;
    this.deps.commands.followInsertionTarget(true).then(
      (known) => (this.targetKnown = known),
      () => undefined,
    );
    void this.startDictation(true);
  }

  private setHandsFreeActive(active: boolean): void {
    const changed = this.view.handsFreeActive !== active;
    if (changed) this.update({ handsFreeActive: active });
    if (active && this.targetPoll === undefined) {
      // The target follows the application the user moves to while speaking.
      this.targetPoll = setInterval(() => {
        this.deps.commands.followInsertionTarget(false).then(
          (known) => {
            if (this.view.handsFreeActive) this.targetKnown = known;
          },
          () => undefined,
        );
      }, TARGET_POLL_MS);
    } else if (!active && this.targetPoll !== undefined) {
      clearInterval(this.targetPoll);
      this.targetPoll = undefined;
    }
    if (changed) this.sendTrayLabel();
  }

  /** The tray's hands-free item: start or stop, with the shortcut in parentheses. */
  sendTrayLabel(): void {
    if (!this.deps.page.nativeShell()) return;
    const c = this.deps.page.catalog();
    const text = this.view.handsFreeActive ? c.tray.handsFreeStop : c.tray.handsFreeStart;
    this.deps.commands.setTrayHandsFree(`${text} (${this.labels('handsFree')})`).catch(() => undefined);
  }

  // ---------- Shortcut events ----------

  /** The dictation shortcut (or Fn), delivered only while it is armed. */
  dictationShortcut(event: ShortcutEvent): void {
    const { commands } = this.deps;
    if (event.state === 'Released') {
      const held = this.shortcutHeld;
      this.shortcutHeld = false;
      this.pressNumber += 1;
      if (held) this.releaseDictation();
      return;
    }
    if (this.session && this.handsFreeNumber === this.dictationNumber) {
      void this.stopHandsFree();
      return;
    }
    if (this.shortcutHeld || this.reinsertRunning) return;
    this.shortcutHeld = true;
    const p = ++this.pressNumber;
    commands.rememberInsertionTarget().catch(() => undefined);
    void this.startDictation(false);
    // A release the add-on missed (the keys came up while the grab moved) still ends the run.
    commands.waitForShortcutRelease(this.deps.page.shortcut('dictation')).then(
      (up) => {
        if (up && p === this.pressNumber && this.shortcutHeld) {
          this.shortcutHeld = false;
          this.releaseDictation();
        }
      },
      () => undefined,
    );
  }

  /** The registration of the dictation shortcut was withdrawn or made again. */
  clearHeld(): void {
    this.shortcutHeld = false;
  }

  reinsertShortcut(event: ShortcutEvent): void {
    if (this.reinsertRunning || this.session || this.deps.page.meetingBusy()) {
      this.reinsertPressed = false;
      return;
    }
    if (event.state === 'Pressed') {
      if (!this.reinsertPressed) {
        this.reinsertPressed = true;
        this.deps.commands.rememberInsertionTarget().catch(() => undefined);
      }
      return;
    }
    if (!this.reinsertPressed) return;
    this.reinsertPressed = false;
    const text = this.view.lastText || this.view.history[0]?.text || '';
    if (!text) return;
    this.reinsertRunning = true;
    this.reinsertTimer = setTimeout(() => {
      this.reinsertTimer = undefined;
      void this.pasteAgain(text);
    }, REINSERT_DELAY_MS);
  }

  private async pasteAgain(text: string): Promise<void> {
    try {
      this.overlay('processing', (c) => c.overlayMessages.pastingLast);
      await this.deps.commands.injectText(text);
      this.overlay('done', (c) => c.overlayMessages.pasted);
      this.deps.overlay.resetOverlayAfter(1100);
    } catch {
      this.overlay('error', (c) => c.overlayMessages.couldNotInsert);
      this.deps.overlay.resetOverlayAfter(2000);
    } finally {
      this.reinsertRunning = false;
    }
  }

  /** The reinsert registration was withdrawn: a press in progress and a paste not yet begun are dropped. */
  reinsertWithdrawn(): void {
    this.reinsertPressed = false;
    if (this.reinsertTimer !== undefined) {
      clearTimeout(this.reinsertTimer);
      this.reinsertTimer = undefined;
      this.reinsertRunning = false;
    }
  }

  // ---------- Reset and history ----------

  resetDictation(): void {
    this.dictationNumber += 1;
    this.pressNumber += 1;
    this.session?.cancel();
    this.session = undefined;
    this.startTask = undefined;
    this.finishTask = undefined;
    this.releaseRequested = false;
    this.shortcutHeld = false;
    this.handsFreeNumber = undefined;
    this.setHandsFreeActive(false);
    this.update({ captureState: 'idle', status: ref((c) => c.dictation.idle) });
  }

  /** Reads the signed-in user's history again, keeping entries this page saved after the read began. */
  async refreshHistory(): Promise<void> {
    const userId = this.deps.page.userId();
    if (!userId) {
      this.update({ history: [] });
      return;
    }
    const began = this.deps.now();
    let read: QuickDictation[];
    try {
      read = await this.deps.history.list(userId);
    } catch {
      this.update({ historyWarning: ref((c) => c.dictation.refreshFailed) });
      return;
    }
    for (const [id, commit] of this.recentCommits) if (commit.at < began) this.recentCommits.delete(id);
    if (this.deps.page.userId() !== userId) return;
    this.update({ history: mergeHistory(read, [...this.recentCommits.values()], userId), historyWarning: null });
  }

  /** The page is going away: no poll or timer of ours outlives it. */
  dispose(): void {
    this.resetDictation();
    this.reinsertWithdrawn();
    this.listeners.clear();
  }
}

export type { CaptureState, DictationView };
