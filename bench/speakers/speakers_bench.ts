// Which side each speaker was on, for the longest recording (24 hours: 172,800 half-second windows) with
// 50,000 timed words of four speakers, in the program's own web view. Beside it, in the same page, one
// plain pass over the activity string counting its characters: the least any evidence needs. Goal: < 50 ms.
import { loadavg } from 'node:os';

import { AppDriver } from '../../web/tests/app/appDriver';

const app = new AppDriver();
try {
  await app.start();
  const result = await app.eval<{ ours: number; reference: number; speakers: number }>('main', `
    const m = await window.__quillnoteModules;
    const windows = 172800;
    let bins = '';
    for (let i = 0; i < windows; i += 1) bins += 'm0sb'[(i >> 6) % 4];
    const activity = { version: 1, windowMs: 500, bins };
    const words = [];
    const step = (windows * 500) / 50000;
    for (let i = 0; i < 50000; i += 1) words.push({ text: 'w', speaker: String(i % 4), startMs: i * step, endMs: i * step + step * 0.8 });
    const runs = [];
    let speakers = 0;
    for (let r = 0; r < 7; r += 1) {
      const started = performance.now();
      speakers = m.speakerSourceHints(activity, words, windows / 2).size;
      runs.push(performance.now() - started);
    }
    const plain = [];
    for (let r = 0; r < 7; r += 1) {
      const started = performance.now();
      const counts = { 0: 0, m: 0, s: 0, b: 0 };
      for (let i = 0; i < bins.length; i += 1) counts[bins[i]] += 1;
      plain.push(performance.now() - started);
    }
    const mid = (v) => v.sort((a, b) => a - b)[3];
    return { ours: mid(runs), reference: mid(plain), speakers };`);
  console.log(`speaker evidence, 24 h / 50,000 words, ${result.speakers} speakers (median of 7, program's web view; machine load ${loadavg()[0]!.toFixed(1)}):`);
  console.log(`  ${result.ours.toFixed(1)} ms (goal < 50) · one pass over the activity ${result.reference.toFixed(1)} ms · ratio ${(result.ours / Math.max(result.reference, 0.001)).toFixed(2)}`);
} finally {
  await app.stop();
}
