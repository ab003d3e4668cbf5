// @vitest-environment node
// Dictation sessions and usage settlement against the backend and speech stand-ins, with real WebM/Opus
// audio from a recorder that hands it over in pieces: the queued stream, the key, the service's answers,
// the failures and what they leave behind, and the settlement queue's runs.
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';

import { createBackendClient } from '../../../src/backend/client';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { DictationSession, type CaptureEndReason, type SessionServices } from '../../../src/speech/dictationSession';
import type { OpenSocket, SocketLike } from '../../../src/speech/speechConnection';
import { supabaseSpeechBackend, type SpeechBackend } from '../../../src/speech/speechBackend';
import { UsageSettlement, USAGE_PREFIX } from '../../../src/speech/usageSettlement';
import { startStandIn } from '../standIn';
import { FakeRecorder } from './fakes';
import { MemoryDictationBackups } from '../../../src/speech/dictationBackups';

const en = CATALOGS.en.errors;
const SUFFIX = ' The audio is saved under Local audio recovery.';

interface Peers {
  backendUrl: string;
  speechUrl: string;
  anonKey: string;
  tls: { ca: string };
  control: {
    fetch: typeof fetch;
    createUser(email: string): Promise<{ user: { id: string }; session: { access_token: string; refresh_token: string } }>;
    fault(spec: Record<string, unknown>): Promise<unknown>;
    clearFaults(): Promise<unknown>;
    speechScript(steps: unknown[]): Promise<unknown>;
    speechSessions(): Promise<{ apiKey?: string; config?: Record<string, unknown>; binaryFrames: number; audioBytes: number; endReceived: boolean; framesAfterEnd: number }[]>;
    rows(table: string): Promise<Record<string, unknown>[]>;
  };
  close(): Promise<void>;
}

const PEERS = resolve(process.cwd(), '../tests/peers');
let peers: Peers;
let openSocket: OpenSocket;
let chunks: Uint8Array[];

beforeAll(async () => {
  peers = (await startStandIn()) as unknown as Peers;
  const ws = await import(/* @vite-ignore */ pathToFileURL(`${PEERS}/node_modules/ws/wrapper.mjs`).href);
  if (!('WebSocket' in globalThis)) Object.assign(globalThis, { WebSocket: ws.WebSocket });
  // The web view's WebSocket, trusting the stand-ins' CA as the test build's web view does.
  openSocket = (url, protocols) => new ws.WebSocket(url, protocols, { ca: peers.tls.ca }) as unknown as SocketLike;
  // Two seconds of a tone as WebM/Opus, cut into pieces the size of 60 ms recorder chunks.
  const webm = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libopus', '-b:a', '64k', '-f', 'webm', '-'], { maxBuffer: 1 << 24 });
  chunks = [];
  for (let i = 0; i < webm.length; i += 480) chunks.push(new Uint8Array(webm.subarray(i, i + 480)));
}, 60_000);

afterAll(async () => {
  await peers?.close();
});

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    get length() {
      return items.size;
    },
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

let serial = 0;
async function signedIn(): Promise<{ client: SupabaseClient; userId: string; backend: SpeechBackend }> {
  const { user, session } = await peers.control.createUser(`speech.${process.pid}.${++serial}@quillnote.test`);
  const client = createBackendClient({ url: peers.backendUrl, anonKey: peers.anonKey, storage: memoryStorage(), fetch: peers.control.fetch });
  client.auth.stopAutoRefresh();
  const { error } = await client.auth.setSession(session);
  if (error) throw error;
  return { client, userId: user.id, backend: supabaseSpeechBackend(() => client) };
}

async function dictation() {
  const { userId, backend } = await signedIn();
  const recorder = new FakeRecorder();
  const backups = new MemoryDictationBackups();
  const storage = memoryStorage();
  const settlement = new UsageSettlement({ storage, backend, dispatch: () => true });
  const services: SessionServices = {
    backend, backups, settlement, openSocket,
    warmUp: { noteUsed: () => undefined },
    createRecorder: () => ({ recorder, resolvedInputId: () => '' }),
    speechUrl: peers.speechUrl,
    languageHints: () => ['en'],
  };
  const ended: CaptureEndReason[] = [];
  const session = new DictationSession(services, { userId, onCaptureEnded: (r) => ended.push(r) });
  return { session, recorder, backups, settlement, userId, ended, storage };
}

const failureOf = (promise: Promise<unknown>) => promise.then(() => 'no failure', (e: Error) => e.message);
const until = async (check: () => Promise<boolean>) => {
  for (let i = 0; i < 100 && !(await check()); i++) await new Promise((r) => setTimeout(r, 20));
};

describe('a dictation against the stand-ins', { timeout: 30_000 }, () => {
  it('released before the socket opened: the queued chunks follow the configuration, then the end frame, and the whole text comes back', async () => {
    const { session, recorder, settlement, userId } = await dictation();
    session.start();
    for (const chunk of chunks) recorder.deliver(chunk);
    const text = await session.stop();
    expect(text).toBe('Hello from QuillNote.');

    const record = (await peers.control.speechSessions()).at(-1)!;
    expect(record.config).toEqual({ model: 'stt-rt-v6', audio_format: 'auto', language_hints: ['en'], enable_language_identification: true, enable_endpoint_detection: false });
    expect(record.apiKey).toMatch(/^temp_/);
    expect([record.binaryFrames, record.audioBytes, record.endReceived, record.framesAfterEnd]).toEqual([chunks.length, chunks.reduce((n, c) => n + c.length, 0), true, 0]);
    // Usage settles in the background, once.
    await settlement.settle(userId);
    const rows = (await peers.control.rows('desktop_dictation_sessions')).filter((r) => r.user_id === userId);
    expect(rows.map((r) => r.status)).toEqual(['completed']);
  });

  it('a key answer without apiKey stops the recorder at once; the stop says why and the kept audio is marked failed', async () => {
    await peers.control.fault({ method: 'POST', path: '/functions/v1/create-dictation-session', status: 200, body: { sessionId: 'no-key' } });
    const { session, recorder, backups, ended } = await dictation();
    session.start();
    recorder.deliver(chunks[0]);
    await until(async () => ended.length > 0);
    expect(ended).toEqual(['error']);
    expect(recorder.stops).toBe(1);
    expect(await failureOf(session.stop())).toBe(en.dictationSessionFailed + SUFFIX);
    expect([...backups.items.values()].map((b) => [b.status, b.error])).toEqual([['failed', en.dictationSessionFailed + SUFFIX]]);
  });

  it('a close after the end frame without finished is a lost connection, and the backend session is abandoned', async () => {
    await peers.control.speechScript([{ on: 'end', close: { code: 1000 } }]);
    const { session, recorder, userId } = await dictation();
    session.start();
    for (const chunk of chunks) recorder.deliver(chunk);
    expect(await failureOf(session.stop())).toBe(en.connectionLost + SUFFIX);
    await until(async () => (await peers.control.rows('desktop_dictation_sessions')).some((r) => r.user_id === userId && r.status === 'failed'));
    const rows = (await peers.control.rows('desktop_dictation_sessions')).filter((r) => r.user_id === userId);
    expect(rows.map((r) => r.status)).toEqual(['failed']);
  });

  it('final pieces Hel and lo with the end marker give Hello', async () => {
    const hel = { text: 'Hel', is_final: true, start_ms: 0, end_ms: 300, language: 'en' };
    const lo = { text: 'lo', is_final: true, start_ms: 300, end_ms: 600, language: 'en' };
    await peers.control.speechScript([
      { on: 'audio', afterFrames: 3, send: { tokens: [{ text: 'Hel', is_final: false }], total_audio_proc_ms: 200 } },
      { on: 'end', send: { tokens: [hel, lo, { text: '<end>', is_final: true }], final_audio_proc_ms: 'audio', total_audio_proc_ms: 'audio', finished: true } },
      { on: 'end', close: { code: 1000 } },
    ]);
    const { session, recorder } = await dictation();
    session.start();
    for (const chunk of chunks) recorder.deliver(chunk);
    expect(await session.stop()).toBe('Hello');
  });
});

describe('usage settlement', { timeout: 30_000 }, () => {
  async function grants(backend: SpeechBackend, n: number): Promise<string[]> {
    const ids: string[] = [];
    for (let i = 0; i < n; i++) ids.push((await backend.createDictationSession()).sessionId!);
    return ids;
  }

  it('a 500 stops the run and keeps that entry and the rest for the next run; 404 and 409 drop an entry', async () => {
    const { userId, backend } = await signedIn();
    const storage = memoryStorage();
    const settled: unknown[] = [];
    const settlement = new UsageSettlement({ storage, backend, dispatch: (e) => (settled.push((e as CustomEvent).detail), true) });
    const ids = await grants(backend, 4);
    await backend.completeDictationSession({ sessionId: ids[3], failed: true }, 8000); // closed: 409
    const write = (sessionId: string, owner = userId) => storage.setItem(USAGE_PREFIX + sessionId, JSON.stringify({ userId: owner, sessionId, durationSeconds: 2.5 }));
    write(ids[0]);
    write(ids[1]);
    storage.setItem(`${USAGE_PREFIX}broken`, '{');
    write('99999999-9999-4999-8999-999999999999', 'someone-else');

    await peers.control.fault({ method: 'POST', path: '/functions/v1/complete-dictation-session', status: 500, body: { error: 'internal', message: 'down' } });
    await settlement.settle(userId);
    expect([...storage.items.keys()]).toHaveLength(4);
    expect(settled).toEqual([]);

    write('00000000-0000-4000-8000-000000000000'); // unknown: 404
    write(ids[3]);
    write(ids[2]);
    const first = settlement.settle(userId);
    expect(settlement.settle(userId)).toBe(first); // one run per user at a time
    await first;
    expect([...storage.items.keys()].sort()).toEqual([`${USAGE_PREFIX}99999999-9999-4999-8999-999999999999`, `${USAGE_PREFIX}broken`]);
    expect(settled).toEqual([userId]);
    const rows = (await peers.control.rows('desktop_dictation_sessions')).filter((r) => r.user_id === userId);
    expect(rows.map((r) => r.status).sort()).toEqual(['completed', 'completed', 'completed', 'failed']);
  });
});
