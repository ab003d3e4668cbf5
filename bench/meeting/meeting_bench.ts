// A long meeting from stop to queued in the optimised program, against the backend stand-in. The recording
// is left as a recording cut short leaves it (two 16 kHz tracks and the manifest in the recovery folder),
// so its length costs no waiting: signing in rebuilds it (the merge a stop does), and Continue in the
// meeting recordings panel runs what a stop runs after the merge — AAC preparation, the transcription
// job, the upload — until the card says queued. Reference, same run: `ffmpeg -c:a aac -b:a 32k` of the
// merged WAV, plus `curl` putting ffmpeg's file to a signed upload address of the same stand-in.
// Goal: preparation and upload ≤ 1.1 × (ffmpeg's encode + curl's upload).
import { execFile, execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { AppDriver, newAppHome } from '../../web/tests/app/appDriver';
import { CONTINUE, signInToMeetings } from '../../web/tests/app/meetingPages';

const repo = resolve(import.meta.dirname, '../..');
const minutes = Number(process.env.QUILLNOTE_BENCH_MINUTES ?? 60);
const caDir = process.env.QUILLNOTE_TEST_CA_DIR!;
const RATE = 16_000;
const seconds = (ms: number) => (ms / 1000).toFixed(1);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;

/** Wall time of a command, in milliseconds; run without blocking, as the stand-in answers from this process. */
async function timed(command: string, args: string[]): Promise<number> {
  const started = performance.now();
  await promisify(execFile)(command, args);
  return performance.now() - started;
}

async function threeTimes(command: string, args: string[]): Promise<number> {
  const runs: number[] = [];
  for (let i = 0; i < 3; i += 1) runs.push(await timed(command, args));
  return median(runs);
}

/**
 * One track in the recorder's format as a crash leaves it: the canonical 44-byte header with both size
 * fields still 0, then `minutes` of 16-bit samples (speech looped over a quiet noise floor).
 */
function writeTrack(path: string, sentence: string, scratch: string): void {
  const speech = join(scratch, `${randomUUID()}.wav`);
  execFileSync('espeak-ng', ['-w', speech, sentence]);
  const loop = execFileSync('sox', [speech, '-t', 'raw', '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed', '-', 'pad', '0', '0.7']);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  const fd = openSync(path, 'w', 0o600);
  try {
    writeSync(fd, header);
    let left = minutes * 60 * RATE * 2;
    let round = 0;
    while (left > 0) {
      // A little change each round, so no two minutes are the same bytes.
      const block = Buffer.from(loop);
      for (let i = 0; i + 1 < block.length; i += 2) block.writeInt16LE(Math.max(-32768, Math.min(32767, block.readInt16LE(i) + ((i * 7919 + round * 104729) % 97) - 48)), i);
      const part = block.subarray(0, Math.min(block.length, left));
      writeSync(fd, part);
      left -= part.length;
      round += 1;
    }
  } finally {
    closeSync(fd);
  }
}

/** CPU seconds used so far by each thread name of `pid` and of its child processes (the web views'). */
function cpuByThread(pid: number): Map<string, number> {
  const times = new Map<string, number>();
  const tick = 100; // USER_HZ
  const add = (process: number, label: (comm: string) => string) => {
    let tasks: string[] = [];
    try {
      tasks = readdirSync(`/proc/${process}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      try {
        const stat = readFileSync(`/proc/${process}/task/${task}/stat`, 'utf8');
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = label(comm);
        times.set(key, (times.get(key) ?? 0) + (Number(fields[11]) + Number(fields[12])) / tick);
      } catch {
        // the thread ended
      }
    }
  };
  add(pid, (comm) => `program ${comm}`);
  // Threads that ended meanwhile (the AAC encoders) are gone from the list above; the process's own total
  // still counts them.
  const own = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ownFields = own.slice(own.lastIndexOf(')') + 2).split(' ');
  times.set('program (all threads, ended ones too)', (Number(ownFields[11]) + Number(ownFields[12])) / tick);
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)], { encoding: 'utf8' }).trim().split('\n');
  for (const line of children) {
    const [child, name] = line.trim().split(/\s+/);
    // Each web view is its own process (main, overlay): kept apart by id. Numbered worker threads are summed
    // under their pool's name, so a software GL rasteriser ("llvmpipe-N") shows as one figure.
    if (child) add(Number(child), (comm) => `${name}/${child} ${comm.replace(/-\d+$/, '')}`);
  }
  return times;
}

function cpuSpent(before: Map<string, number>, after: Map<string, number>): string {
  return [...after]
    .map(([key, value]) => [key, value - (before.get(key) ?? 0)] as const)
    .filter(([, spent]) => spent >= 0.5)
    .sort((a, b) => b[1] - a[1])
    .map(([key, spent]) => `${key} ${spent.toFixed(1)} s`)
    .join(', ');
}

const { startPeers, FIXED_PORTS } = await import(pathToFileURL(`${repo}/tests/peers/src/index.ts`).href);
const peers = await startPeers({ backendPort: FIXED_PORTS.backend, speechPort: FIXED_PORTS.speech, caDir, portWaitMs: 120_000 });
let app: AppDriver | undefined;
try {
  const { user, session } = await peers.control.createUser(`meeting.bench.${process.pid}@quillnote.test`);
  await peers.control.request('PATCH', '/settings', { maxObjectBytes: 500 * 1024 * 1024 });
  // The reference's own upload address, asked for before the program runs.
  const job = await peers.control.fetch(`${peers.backendUrl}/functions/v1/prepare-transcription`, {
    method: 'POST',
    headers: { apikey: peers.anonKey, authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
    body: JSON.stringify({
      requestId: `desktop-meeting-bench-${process.pid}`, language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false,
      durationSeconds: minutes * 60, source: 'recording', mimeType: 'audio/mp4', originalFilename: 'QuillNote Desktop meeting reference.mp4',
    }),
  });
  const { uploadUrl } = (await job.json()) as { uploadUrl: string };
  const home = newAppHome();
  app = new AppDriver({ home });
  await app.start();
  // The program has made its data folder; the recording goes where the recorder would have left it.
  const [appFolder] = readdirSync(join(home, 'data'));
  const folder = join(home, 'data', appFolder!, 'meeting-recovery');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const id = randomUUID();
  const started = Date.now() - minutes * 60_000 - 5_000;
  console.log(`[bench] ${minutes}-minute meeting, stop to queued, in the optimised program against the stand-in`);
  writeTrack(join(folder, `${id}-microphone.wav`), 'We agreed to ship the meeting notes on Friday and to review the budget with the team next week.', home);
  writeTrack(join(folder, `${id}-system.wav`), 'Thanks everyone. Can you hear me? Let us go through the plan, then the open questions.', home);
  writeFileSync(
    join(folder, `${id}.json`),
    JSON.stringify({
      id,
      userId: user.id,
      createdAtEpochMs: started,
      recordingStartedAtEpochMs: started,
      microphoneName: 'Microphone',
      systemAudioName: 'Computer audio',
      microphonePath: join(folder, `${id}-microphone.wav`),
      systemPath: join(folder, `${id}-system.wav`),
      outputPath: join(folder, `${id}.wav`),
    }),
    { mode: 0o600 },
  );

  // The merge a stop does, asked of the native side directly so that it is timed alone; the page's own
  // recovery at sign-in then finds the finished recording and offers it.
  const merged = await app.eval<number>('main', `
    const began = performance.now();
    await window.__QUILLNOTE__.invoke('recover_interrupted_meetings', { userId: ${JSON.stringify(user.id)} });
    return performance.now() - began;`);
  await signInToMeetings(app, session);
  await app.waitFor('main', `return document.querySelector('.meeting-recovery-row') !== null`, 60_000);
  const wav = join(folder, `${id}.wav`);

  // The reference's encodes come one before and two after the program's run, so a machine that gets
  // busier or quieter during the run moves both sides alike.
  const m4a = join(home, 'reference.m4a');
  const ffmpeg = ['-v', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '32k', m4a];
  const encodes = [await timed('ffmpeg', ffmpeg)];

  // What a stop does after the merge — AAC preparation, the job, the upload — until the card says queued.
  const cpuBefore = cpuByThread(app.pid());
  const { seq: lastCall = 0 } = (await peers.control.calls()).at(-1) ?? {};
  const continuedAt = Date.now();
  const continued = performance.now();
  await app.eval('main', CONTINUE);
  await app.waitFor('main', `return document.querySelector('.native-preview.meeting-queued') !== null`, 1_800_000);
  const ours = performance.now() - continued;
  const queuedAt = Date.now();
  console.log(`  merge of the two tracks (what a stop does first): ${seconds(merged)} s`);
  console.log(`  Continue → queued (AAC preparation + job + upload): ${seconds(ours)} s`);
  // Where the time went, from the moments the stand-in received each request (its log runs in this process):
  // the job request ends the preparation, the first storage request ends the job call, the completion ends
  // the upload, and the rest is the page showing queued.
  const calls = await peers.control.calls({ since: lastCall });
  const receivedAt = (match: (path: string) => boolean) => {
    const call = calls.find((c: { path: string }) => match(c.path));
    if (!call) throw new Error('the stand-in saw no such request');
    return Date.parse(call.at);
  };
  const jobAt = receivedAt((path) => path.endsWith('/prepare-transcription'));
  const storageAt = receivedAt((path) => path.startsWith('/storage/'));
  const submittedAt = receivedAt((path) => path.endsWith('/submit-transcription'));
  const steps = calls.filter((c: { path: string }) => c.path.startsWith('/storage/')).map((c: { method: string }) => c.method).join(' ');
  console.log(`    preparation ${seconds(jobAt - continuedAt)} s, job ${seconds(storageAt - jobAt)} s, upload ${seconds(submittedAt - storageAt)} s (${steps}), queued shown ${seconds(queuedAt - submittedAt)} s`);
  console.log(`    CPU meanwhile: ${cpuSpent(cpuBefore, cpuByThread(app.pid()))}`);
  const [object] = await peers.control.objects(`transcription-audio/${user.id}/`);
  if (!object) throw new Error('the stand-in stored no upload');
  await app.stop();
  app = undefined;

  // The reference: ffmpeg's encode of the same merged WAV (median of three), then curl's upload of that file.
  encodes.push(await timed('ffmpeg', ffmpeg), await timed('ffmpeg', ffmpeg));
  const encode = median(encodes);
  const upload = await threeTimes('curl', ['-sf', '--cacert', join(caDir, 'ca.pem'), '-H', 'content-type: audio/mp4', '-H', 'x-upsert: true', '--upload-file', m4a, uploadUrl]);
  const reference = encode + upload;

  const mib = (bytes: number) => (bytes / 1048576).toFixed(1);
  console.log(`  recording: ${mib(statSync(wav).size)} MiB merged WAV; uploaded ${object.contentType} of ${mib(object.bytes)} MiB (ffmpeg's ${mib(statSync(m4a).size)} MiB)`);
  console.log(`  reference: ffmpeg -c:a aac -b:a 32k ${seconds(encode)} s + curl upload ${seconds(upload)} s = ${seconds(reference)} s`);
  console.log(`  ratio ${(ours / reference).toFixed(2)} (goal ≤ 1.1); stop → queued with the merge ${seconds(ours + merged)} s, ratio ${((ours + merged) / reference).toFixed(2)}`);
  // Figures of a loaded machine are not comparable with quiet ones: the load is printed with them.
  console.log(`  machine load ${loadavg()[0]!.toFixed(1)}`);
  rmSync(m4a, { force: true });
} finally {
  await app?.stop();
  await peers.close();
}
