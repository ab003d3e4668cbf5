// The library page in the real program over 5,000 rows of the backend stand-in. Prints, beside a reference
// measured in the same run:
// - first page: the first 100 rows painted after the backend's answer, beside the same rows written as
//   plain list items (goal ≤ 300 ms);
// - typing into the search box: each keystroke's handling, beside a bare input (goal under one frame,
//   16.7 ms);
// - search: matching rows painted after the 450 ms wait, beside the backend's own answer to that search.
import { loadavg } from 'node:os';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

import { AppDriver } from '../../web/tests/app/appDriver';

const ROWS = 5000;
const TERM = 'budget';
const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;
const max = (values: number[]) => Math.max(...values);

const repo = join(process.cwd(), '..');
const { startPeers, FIXED_PORTS } = await import(pathToFileURL(`${repo}/tests/peers/src/index.ts`).href);
const peers = await startPeers({
  backendPort: FIXED_PORTS.backend, speechPort: FIXED_PORTS.speech, caDir: process.env.QUILLNOTE_TEST_CA_DIR, portWaitMs: 300_000,
});
const app = new AppDriver();
try {
  const { user, session } = await peers.control.createUser('library.bench@quillnote.test');
  const rows = Array.from({ length: ROWS }, (_, n) => ({
    user_id: user.id,
    title: n % 10 === 0 ? `Budget review ${n}` : `Meeting ${n}`,
    transcript: `Notes of meeting ${n}: ${'we talked about the plan and the next steps. '.repeat(20)}`,
    language: 'en', duration_seconds: 600 + n, source: n % 3 ? 'recording' : 'import', status: 'completed',
    ai_insights_status: n % 7 ? 'completed' : 'failed',
    created_at: new Date(Date.UTC(2026, 0, 1) + Math.floor(n / 3) * 60_000).toISOString(),
  }));
  await peers.control.insertRows('transcriptions', rows);

  await app.start();
  await app.eval('main', `localStorage.setItem('sb-localhost-auth-token', ${JSON.stringify(JSON.stringify(session))}); setTimeout(() => location.reload(), 0);`);
  // Evaluations fail while the page reloads; keep asking until the signed-in view and the test modules are there.
  const deadline = Date.now() + 30_000;
  while (!(await app.eval<boolean>('main', `return document.querySelector('[data-view="signed-in"]') !== null && window.__quillnoteModules !== undefined`).catch(() => false))) {
    if (Date.now() > deadline) throw new Error(`the signed-in view never appeared\n${app.log()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const runs = [];
  for (let i = 0; i < 5; i++) {
    runs.push(await app.request({ op: 'eval', window: 'main', script: `const m = await window.__quillnoteModules; return m.benchLibraryPage(${JSON.stringify(user.id)}, ${JSON.stringify(TERM)});` }, 120_000).then((a) => {
      if (!a.ok) throw new Error(String(a.error));
      return a.value as {
      answerMs: number; paintMs: number; renderMs: number; referencePaintMs: number; keystrokeMs: number[]; referenceKeystrokeMs: number[];
      searchShownMs: number; searchAnswerMs: number; rows: number; matches: number;
      };
    }));
  }
  const paint = median(runs.map((r) => r.paintMs));
  const paintRef = median(runs.map((r) => r.referencePaintMs));
  const render = median(runs.map((r) => r.renderMs));
  const keys = max(runs.flatMap((r) => r.keystrokeMs));
  const keysRef = max(runs.flatMap((r) => r.referenceKeystrokeMs));
  const shown = median(runs.map((r) => r.searchShownMs));
  const answer = median(runs.map((r) => r.searchAnswerMs));
  const f = (ms: number) => `${ms.toFixed(1)} ms`;
  // Figures of a loaded machine are not comparable with quiet ones: the load is printed with them.
  console.log(`library of ${runs[0].rows} rows, ${runs[0].matches} search matches on the first page; medians of ${runs.length} runs; machine load ${loadavg()[0]!.toFixed(1)}`);
  console.log(`first page painted after the answer  ${f(paint)}   plain list ${f(paintRef)}   ratio ${(paint / paintRef).toFixed(2)}   goal ≤ 300 ms: ${paint <= 300 ? 'met' : 'MISSED'}`);
  console.log(`  of which the page's rendering (React render and commit)  ${f(render)}`);
  const keysMedian = median(runs.flatMap((r) => r.keystrokeMs));
  console.log(`keystrokes in the search box  median ${f(keysMedian)}, slowest ${f(keys)}   bare input slowest ${f(keysRef)}   goal < 16.7 ms each: ${keys < 16.7 ? 'met' : 'MISSED'}`);
  console.log(`search rows painted after the wait   ${f(shown)}   backend answer ${f(answer)}   ratio ${(shown / answer).toFixed(2)}`);
} finally {
  await app.stop();
  await peers.close();
}
