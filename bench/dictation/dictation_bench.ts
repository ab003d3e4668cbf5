// Dictation on the road a person takes, in the optimised program: a signed-in person holds Ctrl+Shift+Space
// (XTEST) in another program's editor for 3 s while speech plays into the virtual microphone, and lets go;
// the speech stand-in answers at once. 30 dictations (after one that warms the microphone stream):
// - press → first audio captured (the recorder's first chunk starts the listening state), beside parec's
//   start → first bytes of the same microphone;
// - release → text complete in the editor, beside `xdotool type` of the same text into the same editor as the
//   floor for insertion; "our own time" leaves out what the stand-in spent between the end of audio and its
//   finished answer (it decodes the whole recording first);
// - where the release's time goes: the session's own marks, as medians.
// Goals: press → first audio ≤ 100 ms; release → text ≤ 250 ms p50 of our own time.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { play, speechFile } from '../../web/tests/app/dictationAudio';
import { AppDriver } from '../../web/tests/app/appDriver';
import { dictationView, signInForDictation, startFixedPeers } from '../../web/tests/app/dictatingUser';
import { openEditor, until } from '../../web/tests/app/insertTarget';

const RUNS = 30;
const HOLD = 'ctrl+shift+space';
const HOLD_MS = 3000;
const TEXT = 'Hello from QuillNote.';

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const now = () => performance.timeOrigin + performance.now();
const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
};

/** The work's answer, or a failure saying why it did not come within `ms` (a bench must not wait for ever). */
async function within<T>(work: Promise<T>, ms: number, why: () => Promise<string>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => (timer = setTimeout(() => void why().then((text) => fail(new Error(text))), ms)));
  try {
    return await Promise.race([work, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** parec started: ms until its first bytes of the microphone. */
async function parecFirstBytes(): Promise<number> {
  const began = now();
  const parec = spawn('parec', ['--device=virtmic', '--rate=48000', '--channels=1', '--format=float32le', '--raw']);
  const first = await new Promise<number>((done) => parec.stdout.once('data', () => done(now() - began)));
  parec.kill();
  await new Promise((done) => parec.once('exit', done));
  return first;
}

async function main(): Promise<void> {
  const dir = mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? tmpdir(), 'dictation-bench-'));
  const speech = speechFile(dir, 'Hello from QuillNote');
  const peers = await startFixedPeers();
  const { session } = await peers.control.createUser('dictation.bench@quillnote.test');
  const app = new AppDriver();
  await app.start();
  await signInForDictation(app, session);
  const { editor } = await openEditor();
  try {
    // The page's clock at each capture state, and each dictation's own timing line.
    await app.eval('main', `
      const m = await window.__quillnoteModules;
      window.__benchStates = [];
      window.__benchTimings = [];
      window.__benchStarts = [];
      window.__benchPresses = [];
      const controller = m.mainDictation().controller;
      // The page has the press: the controller starts the dictation in this call (its view's watchers hear
      // of it a turn later). The recorder's start steps count from here.
      const onShortcut = controller.dictationShortcut.bind(controller);
      controller.dictationShortcut = (event) => {
        if (event.state === 'Pressed') {
          window.__benchPresses.push(performance.timeOrigin + performance.now());
          window.__benchStarts.push(m.openStartTimeline(performance.now()));
        }
        return onShortcut(event);
      };
      controller.subscribe((view) => {
        const last = window.__benchStates.at(-1);
        if (last?.state !== view.captureState) window.__benchStates.push({ state: view.captureState, at: performance.timeOrigin + performance.now() });
        if (view.captureState !== 'starting') m.closeStartTimeline();
      });
      const info = console.info.bind(console);
      console.info = (...args) => {
        if (String(args[0]).startsWith('[QuillNote] dictation timing')) window.__benchTimings.push(args[1]);
        info(...args);
      };`);

    const dictate = async () => {
      await editor.ask('clear');
      await app.eval('main', 'window.__benchStates.length = 0; window.__benchPresses.length = 0;');
      // Times are taken before each xdotool call, as for the floor: its own start-up counts against us.
      const pressed = now();
      execFileSync('xdotool', ['keydown', HOLD]);
      const player = play(speech);
      await sleep(HOLD_MS);
      const complete = editor.ask(`await-length ${TEXT.length}`);
      const released = now();
      execFileSync('xdotool', ['keyup', HOLD]);
      const textAt = Number(await within(complete, 30_000, async () => {
        const view = await dictationView(app);
        return `no text in the editor 30 s after the release: ${view.captureState}, "${view.status}"`;
      }));
      player.kill();
      const states = await app.eval<{ state: string; at: number }[]>('main', 'return window.__benchStates;');
      const pressAt = (await app.eval<number[]>('main', 'return window.__benchPresses;'))[0]!;
      const listening = states.find((s) => s.state === 'listening');
      const processing = states.find((s) => s.state === 'processing');
      const heard = (await peers.control.speechSessions()).at(-1)!;
      const standIn = Number(heard.finishedAt) - Number(heard.endAt);
      if ((await editor.text()) !== TEXT) throw new Error(`the editor holds ${JSON.stringify(await editor.text())}`);
      // The next press waits until this one's clipboard is back and the state is idle again.
      await until('the dictation is idle again', () => dictationView(app), (v) => v.captureState === 'idle', 30_000);
      return {
        pressSeen: pressAt - pressed,
        firstAudio: listening!.at - pressed,
        releaseSeen: processing!.at - released,
        text: textAt - released,
        own: textAt - released - standIn,
        standIn,
      };
    };

    const cold = await dictate();
    const runs = [];
    for (let run = 0; run < RUNS; run++) runs.push(await dictate());

    const floor: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await editor.ask('clear');
      const complete = editor.ask(`await-length ${TEXT.length}`);
      const began = now();
      execFileSync('xdotool', ['type', TEXT]);
      floor.push(Number(await within(complete, 30_000, async () => 'xdotool type never completed the text')) - began);
    }
    const parec: number[] = [];
    for (let run = 0; run < 10; run++) parec.push(await parecFirstBytes());

    const timings = await app.eval<Record<string, number>[]>('main', 'return window.__benchTimings.slice(1);');
    const starts = await app.eval<Record<string, number>[]>('main', 'return window.__benchStarts.slice(1);');
    const figures = (values: number[]) => ({ p50: quantile(values, 0.5), p95: quantile(values, 0.95) });
    const row = (name: string, ours: number[], reference: number[], referenceName: string) => {
      const a = figures(ours);
      const b = figures(reference);
      console.log(
        `${name.padEnd(40)} p50 ${a.p50.toFixed(0).padStart(5)} ms  p95 ${a.p95.toFixed(0).padStart(5)} ms   ` +
          `${referenceName.padEnd(22)} p50 ${b.p50.toFixed(0).padStart(5)} ms  p95 ${b.p95.toFixed(0).padStart(5)} ms   ` +
          `ratio p50 ${(a.p50 / Math.max(b.p50, 1)).toFixed(2)}`,
      );
    };
    // Every figure here waits on processes of its own (xdotool, the web processes, the stand-in): a busy
    // machine stretches them all, so the load stands beside them.
    console.log(`dictation bench: ${RUNS} dictations of ${HOLD_MS / 1000} s, "${TEXT}"; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    row('press → first audio', runs.map((r) => r.firstAudio), parec, 'parec first bytes');
    row('release → text in the editor', runs.map((r) => r.text), floor, 'xdotool type');
    row('release → text, our own time', runs.map((r) => r.own), floor, 'xdotool type');
    console.log(`the first dictation (cold microphone stream): press → first audio ${cold.firstAudio.toFixed(0)} ms`);
    console.log(`stand-in, end of audio → finished answer: p50 ${figures(runs.map((r) => r.standIn)).p50.toFixed(0)} ms`);
    console.log(`goals: press → first audio ≤ 100 ms (p50 ${figures(runs.map((r) => r.firstAudio)).p50.toFixed(0)}); ` +
      `release → text ≤ 250 ms p50 of our own time (${figures(runs.map((r) => r.own)).p50.toFixed(0)})`);
    console.log(`where the press goes (p50): the page starts the dictation ${figures(runs.map((r) => r.pressSeen)).p50.toFixed(0)} ms ` +
      `after the key went down, its first audio ${figures(runs.map((r) => r.firstAudio - r.pressSeen)).p50.toFixed(0)} ms after that`);
    const steps = [...new Set(starts.flatMap((start) => Object.keys(start)))];
    const stepP50s = steps.map((name) => [name, figures(starts.map((s) => s[name]).filter((v) => v !== undefined)).p50] as const);
    console.log(`the recorder's start steps after that (p50): ${stepP50s.sort((a, b) => a[1] - b[1]).map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ')}`);
    console.log(`where the release goes (p50): the page sees it ${figures(runs.map((r) => r.releaseSeen)).p50.toFixed(0)} ms after the key went up; ` +
      'its own marks after that:');
    const marks = Object.keys(timings[0] ?? {}).filter((name) => name !== 'release');
    const p50s = marks.map((name) => [name, figures(timings.map((t) => t[name]).filter((v) => v !== undefined)).p50] as const);
    for (const [name, value] of p50s.sort((a, b) => a[1] - b[1])) console.log(`  ${name.padEnd(18)} ${value.toFixed(0).padStart(5)}`);
  } finally {
    execFileSync('xdotool', ['keyup', HOLD]);
    editor.kill();
    await app.stop();
    await peers.close();
  }
}

await main();
