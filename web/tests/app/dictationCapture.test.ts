import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { AppDriver } from './appDriver';
import { decode, decodeChunks, play, RATE, alignReference, speechFile } from './dictationAudio';

interface Capture {
  startedMs: number;
  stopRequestedMs: number;
  chunks: { atMs: number; base64: string }[];
  errors: string[];
  mimeType: string;
  diagnostics: { warm: boolean; attempts: number };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let app: AppDriver;
let target: ChildProcess;
let targetXid: string;
let dir: string;

/** A GTK window of another program, given the keyboard focus: dictation happens while it is in front. */
async function focusTarget(): Promise<void> {
  const binary = process.env.QUILLNOTE_INSERT_TARGET;
  if (!binary) throw new Error('QUILLNOTE_INSERT_TARGET must name the insert_target program');
  target = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: target.stdout! });
  const xid = await new Promise<string>((resolve) =>
    lines.on('line', (line) => line.startsWith('ready ') && resolve(line.slice(6).trim())),
  );
  execFileSync('xdotool', ['windowactivate', '--sync', xid]);
  targetXid = xid;
}

/**
 * heldMs: from the running recorder to the stop request; sinceCallMs: from the start call to the stop request
 * (both as the page saw them: the automation round trips and the stop's own work do not count).
 */
async function dictate(
  holdMs: number,
  speech?: string,
): Promise<{ capture: Capture; heldMs: number; sinceCallMs: number }> {
  await app.eval('main', 'const m = await window.__quillnoteModules; return m.startDictationCapture("");');
  const player = speech ? play(speech) : undefined;
  await sleep(holdMs);
  const capture = await app.eval<Capture>('main', 'const m = await window.__quillnoteModules; return m.stopDictationCapture();');
  player?.kill();
  return { capture, heldMs: capture.stopRequestedMs - capture.startedMs, sinceCallMs: capture.stopRequestedMs };
}

beforeAll(async () => {
  dir = mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? '/tmp', 'dictation-'));
  app = new AppDriver();
  await app.start();
  await app.eval('main', 'await window.__QUILLNOTE__.currentWindow().hide();');
  await focusTarget();
});

afterAll(async () => {
  target?.kill();
  await app?.stop();
});

describe('dictation capture in the real program, main window hidden and another window in front', () => {
  it('the main window is hidden and the target has the focus', async () => {
    const main = (await app.windows()).find((window) => window.label === 'main');
    expect(main?.visible).toBe(false);
    expect(await app.eval('main', 'return document.hasFocus();')).toBe(false);
  });

  it('a cold start delivers 60 ms WebM chunks that decode to the held duration', async () => {
    const { capture, heldMs, sinceCallMs } = await dictate(2000);
    expect(capture.errors).toEqual([]);
    expect(capture.mimeType).toMatch(/^audio\/webm/);
    const audio = decodeChunks(dir, capture.chunks);
    const audioMs = (audio.length / RATE) * 1000;
    // Nothing is lost once the start has answered; nothing comes from before the start was asked for.
    // (The slack covers the encoder's last partial packet and the capture latency.)
    expect(audioMs).toBeGreaterThan(heldMs - 150);
    expect(audioMs).toBeLessThan(sinceCallMs + 150);
    // Chunks come per 60 ms of audio; the rig's null sink delivers in bursts, so the count is the measure.
    expect(audioMs / capture.chunks.length).toBeGreaterThan(50);
    expect(audioMs / capture.chunks.length).toBeLessThan(70);
  });

  it('a warm start keeps the first spoken word', async () => {
    const speech = speechFile(dir, 'Seven quiet rivers bend toward the northern sea.');
    const reference = decode(speech);
    // The cold start above captured audio and left its stream held: the second dictation after launch is
    // warm, although the native rate found meanwhile is now asked for first.
    const { capture, heldMs, sinceCallMs } = await dictate((reference.length / RATE) * 1000 + 800, speech);
    expect(capture.errors).toEqual([]);
    expect(capture.diagnostics.warm).toBe(true);
    const audio = decodeChunks(dir, capture.chunks);
    const audioMs = (audio.length / RATE) * 1000;
    expect(audioMs).toBeGreaterThan(heldMs - 150);
    expect(audioMs).toBeLessThan(sinceCallMs + 150);
    // The played speech is found in the capture, and its first sound is there from its start.
    // The envelopes of the played speech and of what came back through the null sink's bursts and Opus
    // correlated from 0.78 upwards in our runs.
    const { missingMs, correlation, offsetMs } = alignReference(audio, reference);
    expect(correlation).toBeGreaterThan(0.7);
    expect(missingMs).toBeLessThanOrEqual(100);
    // Its end is there too: the capture does not begin with audio held back from before the press (that
    // would push the speech later and cut its end off at the stop; the hold lasts 800 ms past the speech).
    expect(offsetMs + (reference.length / RATE) * 1000).toBeLessThanOrEqual(audioMs + 300);
  });

  it('the starts left the main window hidden and the focus where it was', async () => {
    const main = (await app.windows()).find((window) => window.label === 'main');
    expect(main?.visible).toBe(false);
    expect(Number(execFileSync('xdotool', ['getactivewindow']).toString())).toBe(Number(targetXid));
  });
});
