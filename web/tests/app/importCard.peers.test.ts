// The import card in the real program against the backend stand-in, the way a person uses it: signed in,
// the capture page's "Upload audio" mode, files dropped on the card, the split accepted, the upload started
// with the card's own buttons. A short WebM/Opus file
// goes up as it is; a 70-minute file is copied to the native side, compressed into parts with progress
// and each part stored byte for byte; a file removed while it compresses leaves no import folder; an HTML
// file dropped beside the card changes nothing.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startFixedPeers } from './dictatingUser';
import { AppDriver } from './appDriver';

interface StoredObject {
  key: string;
  bytes: number;
  contentType: string;
  sha256: string;
}

interface Peers {
  backendUrl: string;
  control: {
    fetch: typeof fetch;
    createUser(email: string): Promise<{ user: { id: string }; session: { access_token: string; refresh_token: string } }>;
  };
  close(): Promise<void>;
}

let peers: Peers;
let app: AppDriver;

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

async function storedObjects(): Promise<StoredObject[]> {
  const answer = await peers.control.fetch(`${peers.backendUrl}/__control/storage`);
  return ((await answer.json()) as { objects: StoredObject[] }).objects;
}

/** The import folders of the program, wherever under its cache folder their root lies. */
function importFolders(): string[] {
  const cache = join(app.home, 'cache');
  if (!existsSync(cache)) return [];
  const root = readdirSync(cache, { recursive: true, encoding: 'utf8' }).find((path) => path.endsWith('audio-import'));
  return root ? readdirSync(join(cache, root)).map((name) => join(cache, root, name)) : [];
}

// Page helpers: a drop of files on an element as the web view delivers it, and the card's rows.
const PAGE = `
  const card = document.querySelector('.import-card');
  const drop = (target, files) => {
    const data = new DataTransfer();
    for (const file of files) data.items.add(file);
    const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const rows = () => [...document.querySelectorAll('.import-file-row')].map((row) => ({
    name: row.querySelector('.import-file-name').textContent,
    status: row.className.replace('import-file-row ', ''),
    message: row.querySelector('.import-file-message').textContent,
  }));
  const row = (name) => [...document.querySelectorAll('.import-file-row')].find((r) => r.querySelector('.import-file-name').textContent === name);
  const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.startsWith(text));
`;

/** A 70-minute mono WAV of 8-bit samples at 8 kHz (33.6 MB: over the duration bound, under the size bound). */
const LONG_WAV = `
  const makeLongWav = (name) => {
    const frames = 70 * 60 * 8000;
    const bytes = new Uint8Array(44 + frames);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
    text(0, 'RIFF'); view.setUint32(4, 36 + frames, true); text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
    view.setUint32(24, 8000, true); view.setUint32(28, 8000, true); view.setUint16(32, 1, true);
    view.setUint16(34, 8, true); text(36, 'data'); view.setUint32(40, frames, true);
    for (let i = 0; i < frames; i++) bytes[44 + i] = 128 + Math.round(60 * Math.sin(i * 0.35) * Math.sin(i / 40000));
    return new File([bytes], name, { type: 'audio/wav', lastModified: 1 });
  };
`;

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
  const { session } = await peers.control.createUser(`import.${process.pid}@quillnote.test`);
  app = new AppDriver();
  await app.start();
  await app.eval('main', `
    const m = await window.__quillnoteModules;
    const { error } = await m.backend().auth.setSession(${JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token })});
    if (error) throw error;`);
  // Signed in, the capture page shows; its mode switch brings up the card.
  await app.waitFor('main', `return document.querySelector('.capture-mode-switch') !== null`, 30_000);
  await app.eval('main', `[...document.querySelectorAll('.capture-mode-switch button')].find((b) => b.textContent === 'Upload audio').click();`);
  await app.waitFor('main', `const card = document.querySelector('.import-card'); return card !== null && card.offsetParent !== null`);
}, 320_000);

afterAll(async () => {
  await app?.stop();
  await peers?.close();
});

describe('the import card in the real program', () => {
  it('uploads a short WebM/Opus file as it is, without a native import', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'qn-import-'));
    const path = join(folder, 'memo.webm');
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-ac', '1', '-c:a', 'libopus', '-b:a', '32k', path]);
    const bytes = readFileSync(path);
    await app.eval('main', `${PAGE}
      const bytes = Uint8Array.from(atob(${JSON.stringify(bytes.toString('base64'))}), (c) => c.charCodeAt(0));
      drop(card, [new File([bytes], 'memo.webm', { lastModified: 2 })]);`);
    await app.waitFor('main', `${PAGE} return rows()[0]?.status === 'ready'`, 20_000);
    expect(await app.eval('main', `${PAGE} return rows()`)).toEqual([{ name: 'memo.webm', status: 'ready', message: 'Ready to upload' }]);
    await app.eval('main', `${PAGE} button(card, 'Upload and transcribe').click();`);
    await app.waitFor('main', `${PAGE} return rows()[0].status === 'queued'`, 30_000);

    const stored = (await storedObjects()).filter((object) => object.key.endsWith('.webm'));
    expect(stored).toEqual([expect.objectContaining({ bytes: bytes.length, contentType: 'audio/webm', sha256: sha256(bytes) })]);
    expect(importFolders()).toEqual([]);
  });

  it('a file removed while it compresses leaves no import folder behind', async () => {
    await app.eval('main', `${PAGE} ${LONG_WAV} drop(card, [makeLongWav('Removed.wav')]);`);
    await app.waitFor('main', `${PAGE} return row('Removed.wav')?.classList.contains('needsSplit')`, 30_000);
    await app.eval('main', `${PAGE} button(row('Removed.wav'), 'Split into').click();`);
    await app.waitFor('main', `${PAGE} return !button(card, 'Upload and transcribe').disabled`);
    await app.eval('main', `${PAGE} button(card, 'Upload and transcribe').click();`);
    await app.waitFor('main', `${PAGE} return /^Compressing/.test(row('Removed.wav')?.querySelector('.import-file-message').textContent ?? '')`, 60_000);
    expect(importFolders()).toHaveLength(1);
    await app.eval('main', `${PAGE} row('Removed.wav').querySelector('button[aria-label="Remove Removed.wav"]').click();`);
    await expect.poll(importFolders, { timeout: 20_000, interval: 100 }).toEqual([]);
    await app.waitFor('main', `${PAGE} return !row('Removed.wav') && !card.querySelector('.import-zone-icon .spinner')`, 30_000);
  }, 120_000);

  it('compresses a 70-minute file into parts with progress and stores each part byte for byte', async () => {
    const before = (await storedObjects()).length;
    await app.eval('main', `${PAGE} ${LONG_WAV}
      window.__importTexts = new Set();
      new MutationObserver(() => rows().forEach((r) => window.__importTexts.add(r.message)))
        .observe(card, { subtree: true, childList: true, characterData: true });
      drop(card, [makeLongWav('Board meeting.wav')]);`);
    await app.waitFor('main', `${PAGE} return row('Board meeting.wav')?.classList.contains('needsSplit')`, 30_000);
    expect(await app.eval('main', `${PAGE} return row('Board meeting.wav').querySelector('.import-file-message').textContent`)).toBe(
      'Longer than 60 minutes – it can be split into 2 parts.',
    );
    await app.eval('main', `${PAGE} button(row('Board meeting.wav'), 'Split into 2 parts').click();`);
    await app.waitFor('main', `${PAGE} return !button(card, 'Upload').disabled`);
    await app.eval('main', `${PAGE} button(card, 'Upload').click();`);
    await app.waitFor('main', `${PAGE} return row('Board meeting.wav').classList.contains('queued')`, 240_000);

    const texts = await app.eval<string[]>('main', `return [...window.__importTexts]`);
    const percents = texts.flatMap((text) => /^Compressing… (\d+) %$/.exec(text)?.[1] ?? []).map(Number);
    expect(percents.some((percent) => percent > 0 && percent < 100)).toBe(true);
    expect(texts).toEqual(expect.arrayContaining(['Uploading part 1 of 2…', 'Uploading part 2 of 2…']));

    // The parts stay in their import folder while they transcribe.
    const [folder, ...others] = importFolders();
    expect(others).toEqual([]);
    const parts = readdirSync(folder!).filter((name) => name.endsWith('.ogg')).sort().map((name) => readFileSync(join(folder!, name)));
    expect(parts).toHaveLength(2);
    const stored = (await storedObjects()).slice(before);
    expect(stored.map((object) => object.contentType)).toEqual(['audio/ogg', 'audio/ogg']);
    expect(stored.map((object) => object.sha256)).toEqual(parts.map(sha256));
  }, 300_000);

  it('an HTML file dropped beside the card changes nothing, and the window does not open it', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'qn-drop-'));
    const page = join(folder, 'page.html');
    execFileSync('sh', ['-c', `printf '<title>dropped</title>' > '${page}'`]);
    const result = await app.eval<{ prevented: boolean; rows: number }>('main', `${PAGE}
      window.__stillHere = true;
      const before = rows().length;
      const prevented = drop(document.body, [new File(['<title>dropped</title>'], 'page.html', { type: 'text/html' })]);
      return { prevented, rows: rows().length - before };`);
    expect(result).toEqual({ prevented: true, rows: 0 });
    // What the web view does with a drop the page leaves alone: it navigates to the file. The shell refuses.
    await app.eval('main', `setTimeout(() => { location.href = ${JSON.stringify(pathToFileURL(page).href)}; }, 0);`);
    // Nothing announces a refused navigation; a second round trip through the page shows it is still ours.
    await new Promise((done) => setTimeout(done, 1_000));
    expect(await app.eval('main', `return [window.__stillHere === true, location.protocol, document.title]`)).toEqual([
      true,
      'quillnote-app:',
      expect.not.stringMatching(/dropped/),
    ]);
  });
});
