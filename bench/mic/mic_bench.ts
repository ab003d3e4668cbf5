// Dictation microphone capture in the real program, main window hidden and another window in front, beside
// a plain PulseAudio recording of the same virtual microphone (parec) measured in the same run:
// - press → first chunk, cold (first capture of the process) and warm (the held stream), beside parec's
//   start → first bytes;
// - audio lost at the start: speech played into the microphone at the press, found again in the capture;
//   how much of its first sound is missing, beside parec started at the same moment;
// - CPU of the program (all its processes) per minute of dictation above idle, beside ffmpeg encoding the
//   same microphone to Opus at 64 kbit/s; the program's idle CPU with a held stream and with none;
// - where each start's time went: the steps of the start, in ms after the press.
// Goals: warm press → first audio ≤ 100 ms; nothing lost at the start.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { AppDriver } from '../../web/tests/app/appDriver';
import { alignReference, decode, decodeChunks, play, speechFile } from '../../web/tests/app/dictationAudio';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;
const dir = mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? tmpdir(), 'mic-bench-'));

interface Capture {
  startedMs: number;
  stopRequestedMs: number;
  chunks: { atMs: number; base64: string }[];
  startSteps: Record<string, number>;
}

/** CPU seconds used so far by a process and all its descendants (utime + stime from /proc). */
function cpuSeconds(root: number): number {
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n');
  const pairs = rows.map((line) => line.trim().split(/\s+/).map(Number) as [number, number]);
  const members = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of pairs) {
      if (members.has(ppid) && !members.has(pid)) {
        members.add(pid);
        grew = true;
      }
    }
  }
  let total = 0;
  for (const pid of members) {
    try {
      // Fields after the command name's closing parenthesis; utime and stime are the 12th and 13th.
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch {
      // A helper process that ended meanwhile.
    }
  }
  return total;
}

/** CPU seconds of ffmpeg encoding the virtual microphone to Opus 64 kbit/s for `seconds`. */
function ffmpegCpuSeconds(seconds: number): number {
  const out = execFileSync('bash', [
    '-c',
    `TIMEFORMAT='%U %S'; { time ffmpeg -v error -f pulse -i virtmic -ac 1 -c:a libopus -b:a 64k -t ${seconds} -f webm -y ${join(dir, 'ref.webm')} ; } 2>&1`,
  ]).toString().trim().split('\n').at(-1)!.split(' ').map(Number);
  return out[0]! + out[1]!;
}

/** The window in front while dictating; it must end with the bench, or Node waits for it for ever. */
let target: ChildProcess | undefined;

async function focusTarget(): Promise<void> {
  const child = spawn(process.env.QUILLNOTE_INSERT_TARGET!, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  target = child;
  const xid = await new Promise<string>((resolve) =>
    createInterface({ input: child.stdout! }).on('line', (line) => line.startsWith('ready ') && resolve(line.slice(6))),
  );
  execFileSync('xdotool', ['windowactivate', '--sync', xid.trim()]);
}

async function dictate(
  app: AppDriver,
  holdMs: number,
  speech?: string,
): Promise<{ firstMs: number; missingMs?: number; steps: Record<string, number>; shortMs: number }> {
  const player = speech ? play(speech) : undefined;
  await app.eval('main', 'const m = await window.__quillnoteModules; return m.startDictationCapture("");');
  await sleep(holdMs);
  const capture = await app.eval<Capture>('main', 'const m = await window.__quillnoteModules; return m.stopDictationCapture();');
  player?.kill();
  const firstMs = capture.chunks[0]?.atMs ?? Infinity;
  const steps = capture.startSteps;
  const audio = decodeChunks(dir, capture.chunks);
  // Held time (running recorder → stop request) the capture lacks.
  const shortMs = capture.stopRequestedMs - capture.startedMs - (audio.length / 48000) * 1000;
  if (!speech) return { firstMs, steps, shortMs };
  return { firstMs, steps, shortMs, missingMs: alignReference(audio, decode(speech)).missingMs };
}

/** parec started at the press: ms to its first bytes, and how much of the speech it lacks. */
async function parecRun(holdMs: number, speech: string): Promise<{ firstMs: number; missingMs: number }> {
  const player = play(speech);
  const began = performance.now();
  const parec = spawn('parec', ['--device=virtmic', '--rate=48000', '--channels=1', '--format=float32le', '--raw']);
  const parts: Buffer[] = [];
  let firstMs = Infinity;
  parec.stdout.on('data', (part: Buffer) => {
    if (parts.length === 0) firstMs = performance.now() - began;
    parts.push(part);
  });
  await sleep(holdMs);
  parec.kill();
  player.kill();
  await new Promise((resolve) => parec.once('exit', resolve));
  const raw = join(dir, `parec-${Date.now()}.f32`);
  writeFileSync(raw, Buffer.concat(parts));
  const wav = `${raw}.wav`;
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'f32le', '-ar', '48000', '-ac', '1', '-i', raw, wav]);
  return { firstMs, missingMs: alignReference(decode(wav), decode(speech)).missingMs };
}

async function main(): Promise<void> {
  const speech = speechFile(dir, 'Seven quiet rivers bend toward the northern sea.');
  const speechMs = (decode(speech).length / 48000) * 1000;
  const app = new AppDriver();
  await app.start();
  try {
    await app.eval('main', 'await window.__QUILLNOTE__.currentWindow().hide();');
    await focusTarget();

    type Run = Awaited<ReturnType<typeof dictate>>;
    const cold: Run[] = [];
    const warm: Run[] = [];
    for (let run = 0; run < 3; run++) {
      await app.eval('main', 'const m = await window.__quillnoteModules; m.warmStreamPool.flush();');
      await sleep(500);
      cold.push(await dictate(app, speechMs + 800, speech));
      warm.push(await dictate(app, speechMs + 800, speech));
    }
    // Where each start's time went (ms after the press), what of the speech is missing at its start, and
    // how much shorter than the held time the capture is.
    const steps = (run: Run) =>
      Object.entries(run.steps)
        .sort((a, b) => a[1] - b[1])
        .map(([name, ms]) => `${name} ${ms.toFixed(0)}`)
        .join(', ');
    for (const [name, runs] of [['cold', cold], ['warm', warm]] as const) {
      for (const run of runs) {
        console.log(`${name}: missing ${run.missingMs?.toFixed(0)} ms, short ${run.shortMs.toFixed(0)} ms; ${steps(run)}`);
      }
    }
    const reference: { firstMs: number; missingMs: number }[] = [];
    for (let run = 0; run < 3; run++) reference.push(await parecRun(speechMs + 800, speech));

    // CPU: 20 s idle with the last dictation's stream held, 20 s of dictation, 20 s of ffmpeg encoding the
    // same microphone, 20 s idle with nothing held.
    const pid = app.pid();
    if (!(await app.eval<boolean>('main', 'const m = await window.__quillnoteModules; return m.warmStreamPool.isHolding;'))) {
      throw new Error('The last dictation left no stream held');
    }
    const idleStart = cpuSeconds(pid);
    await sleep(20_000);
    const idle = cpuSeconds(pid) - idleStart;
    const busyStart = cpuSeconds(pid);
    await dictate(app, 20_000);
    const busy = cpuSeconds(pid) - busyStart - idle;
    const ffmpegCpu = ffmpegCpuSeconds(20);
    await app.eval('main', 'const m = await window.__quillnoteModules; m.warmStreamPool.flush();');
    await sleep(1000);
    const restStart = cpuSeconds(pid);
    await sleep(20_000);
    const rest = cpuSeconds(pid) - restStart;

    const row = (name: string, ours: number, ref: number) =>
      console.log(`${name.padEnd(44)} ${ours.toFixed(0).padStart(7)} ms   reference ${ref.toFixed(0).padStart(6)} ms   ratio ${(ours / Math.max(ref, 1)).toFixed(2)}`);
    const refFirst = median(reference.map((run) => run.firstMs));
    const refMissing = median(reference.map((run) => run.missingMs));
    row('press → first chunk, cold (median of 3)', median(cold.map((run) => run.firstMs)), refFirst);
    row('press → first chunk, warm (median of 3)', median(warm.map((run) => run.firstMs)), refFirst);
    row('audio lost at the start, cold', median(cold.map((run) => run.missingMs!)), refMissing);
    row('audio lost at the start, warm', median(warm.map((run) => run.missingMs!)), refMissing);
    console.log(
      `idle CPU (program, all processes): stream held ${(idle * 5).toFixed(1)} % of a core, ` +
        `nothing held ${(rest * 5).toFixed(1)} % of a core`,
    );
    console.log(
      `CPU per minute of dictation above idle (program, all processes) ${(busy * 3).toFixed(2)} s   ` +
        `reference (ffmpeg libopus) ${(ffmpegCpu * 3).toFixed(2)} s   ratio ${(busy / Math.max(ffmpegCpu, 0.01)).toFixed(2)}`,
    );
  } finally {
    target?.kill();
    await app.stop();
  }
}

await main();
