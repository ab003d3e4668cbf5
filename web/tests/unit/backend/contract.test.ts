// @vitest-environment node
// The pinned backend client, configured as the pages configure it, against the backend stand-in: the
// headers it sends, how a function's failure reaches the caller, and the exact request shapes of every
// kind of call the pages make, so a client upgrade that changes the wire fails here first.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { FunctionsHttpError, type SupabaseClient } from '@supabase/supabase-js';

import { createBackendClient } from '../../../src/backend/client';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { translateMessage } from '../../../src/i18n/messages';
import { memoryStorage, startStandIn } from '../standIn';

// Each case signs in and sends many requests to the stand-in over TLS: seconds, not milliseconds, on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

/** What these tests use of the stand-ins (tests/peers), loaded at run time from their own npm tree. */
interface CallRecord { method: string; path: string; queryPairs: [string, string][]; headers: Record<string, string>; json?: unknown }
interface Peers {
  backendUrl: string;
  anonKey: string;
  control: {
    fetch: typeof fetch;
    createUser(email: string): Promise<{ user: { id: string }; session: { access_token: string; refresh_token: string } }>;
    insertRows(table: string, rows: Record<string, unknown>[]): Promise<Record<string, unknown>[]>;
    calls(filter?: { since?: number }): Promise<(CallRecord & { seq: number })[]>;
  };
  close(): Promise<void>;
}

let peers: Peers;

beforeAll(async () => {
  peers = (await startStandIn()) as unknown as Peers;
}, 60_000);

afterAll(async () => {
  await peers?.close();
});

function pageClient(): SupabaseClient {
  const client = createBackendClient({ url: peers.backendUrl, anonKey: peers.anonKey, storage: memoryStorage(), fetch: peers.control.fetch });
  client.auth.stopAutoRefresh(); // no ticker left running after the test
  return client;
}

let serial = 0;
async function signedIn(): Promise<{ client: SupabaseClient; userId: string; accessToken: string }> {
  const { user, session } = await peers.control.createUser(`contract.${process.pid}.${++serial}@quillnote.test`);
  const client = pageClient();
  const { data, error } = await client.auth.setSession(session);
  if (error) throw error;
  return { client, userId: user.id, accessToken: data.session!.access_token };
}

/** The calls made while `work` ran. */
async function callsDuring(work: () => Promise<unknown>): Promise<CallRecord[]> {
  const before = (await peers.control.calls()).at(-1)?.seq ?? 0;
  await work();
  return (await peers.control.calls({ since: before })).filter((c) => c.method !== 'OPTIONS');
}

describe('headers', () => {
  it('carries the anonymous key, and the session\'s token once signed in, to tables, procedures and functions', async () => {
    const signedOut = pageClient();
    const anonymous = await callsDuring(async () => {
      await signedOut.rpc('get_public_product_feedback', { p_sort: 'top', p_status: null, p_limit: 50, p_offset: 0 });
      await signedOut.functions.invoke('calendar-oauth', { body: { action: 'status' } });
    });
    expect(anonymous.map((c) => [c.path, c.headers.apikey, c.headers.authorization])).toEqual([
      ['/rest/v1/rpc/get_public_product_feedback', peers.anonKey, `Bearer ${peers.anonKey}`],
      ['/functions/v1/calendar-oauth', peers.anonKey, `Bearer ${peers.anonKey}`],
    ]);

    const { client, accessToken } = await signedIn();
    expect(accessToken).not.toBe(peers.anonKey);
    const user = await callsDuring(async () => {
      await client.from('users').select('smart_notes_language,created_at');
      await client.functions.invoke('calendar-oauth', { body: { action: 'status' } });
    });
    expect(user.map((c) => [c.path, c.headers.apikey, c.headers.authorization])).toEqual([
      ['/rest/v1/users', peers.anonKey, `Bearer ${accessToken}`],
      ['/functions/v1/calendar-oauth', peers.anonKey, `Bearer ${accessToken}`],
    ]);
  });
});

describe('a function\'s failure', () => {
  it('reaches the caller as an HTTP error whose response still holds the readable JSON error code', async () => {
    const { client } = await signedIn();
    const { data, error } = await client.functions.invoke('calendar-events', {
      body: { provider: 'google', range: { start: '2026-03-02T09:00:00.000Z', end: '2026-03-02T11:00:00.000Z' } },
    });
    expect(data).toBeNull();
    expect(error).toBeInstanceOf(FunctionsHttpError);
    expect(error.message).toBe('Edge Function returned a non-2xx status code');
    const response = error.context as Response;
    expect(response.status).toBe(400);
    expect(await response.json()).toMatchObject({ error: 'not_connected' });
  });
});

const CALLBACK = 'quillnote://auth/callback';
const TRANSCRIPT = '11111111-1111-4111-8111-111111111111';
const JOB = '22222222-2222-4222-8222-222222222222';
const FEEDBACK = '33333333-3333-4333-8333-333333333333';
const DICTATIONS = ['44444444-4444-4444-8444-444444444444', '55555555-5555-4555-8555-555555555555'];
const AT = '2026-03-01T00:00:00.000Z';
const LIST = 'id,title,language,duration_seconds,source,status,created_at,speaker_labels,ai_insights_status,ai_insights_language,original_filename';
const TIMES = ',recording_started_at,recording_ended_at,recording_time_source';
const DETAIL = 'id,title,transcript,language,duration_seconds,source,status,created_at,speaker_segments,speaker_labels,ai_insights_status,ai_insights,ai_insights_language,ai_insights_language_regenerations,original_filename' + TIMES + ',source_activity,word_timestamps,transcript_edited_at';

type Call = (client: SupabaseClient, userId: string) => PromiseLike<{ error: unknown }>;

/** Every kind of call the pages make, as they make it. */
const CALLS: [string, Call][] = [
  ['library first page', (c, u) => c.from('transcriptions').select(LIST + TIMES, { count: 'exact' }).eq('user_id', u)
    .eq('desktop_only', false).order('created_at', { ascending: false }).limit(100)],
  ['library search page', (c, u) => c.from('transcriptions').select(LIST + TIMES).eq('user_id', u).eq('desktop_only', false)
    .or('title.ilike."%budget 50%%",transcript.ilike."%budget 50%%"').lt('created_at', AT).order('created_at', { ascending: false }).limit(101)],
  ['transcript detail', (c, u) => c.from('transcriptions').select(DETAIL).eq('id', TRANSCRIPT).eq('user_id', u).single()],
  ['title save', (c, u) => c.from('transcriptions').update({ title: 'Renamed', title_user_edited: true }).eq('id', TRANSCRIPT).eq('user_id', u)],
  ['recording time save', (c, u) => c.from('transcriptions').update({ recording_started_at: AT, recording_ended_at: AT, recording_time_source: 'capture' })
    .eq('id', TRANSCRIPT).eq('user_id', u).is('recording_started_at', null)],
  ['job by id', (c) => c.from('transcription_jobs').select('status,transcription_id,error_code,error_detail').eq('id', JOB).maybeSingle()],
  ['job by request id', (c) => c.from('transcription_jobs').select('id,status').eq('request_id', 'desktop-meeting-m1-0').limit(1).maybeSingle()],
  ['quick dictation upsert', (c, u) => c.from('quick_dictations').upsert(DICTATIONS.map((id) => ({
    user_id: u, id, created_at: AT, duration_seconds: 2.5, text: 'Hello.' })), { onConflict: 'user_id,id' })],
  ['quick dictation batch delete', (c, u) => c.from('quick_dictations').delete().eq('user_id', u).in('id', DICTATIONS)],
  ['quick dictation delete all', (c, u) => c.from('quick_dictations').delete().eq('user_id', u)],
  ['account row', (c, u) => c.from('users').select('smart_notes_language,created_at').eq('id', u).single()],
  ['dictation usage', (c, u) => c.from('desktop_dictation_sessions').select('actual_duration_seconds').eq('user_id', u)
    .eq('status', 'completed').gte('created_at', '2026-03-01T00:00:00.000Z').lt('created_at', '2026-03-31T00:00:00.000Z')],
  ['acquisition survey', (c) => c.from('acquisition_survey').upsert({ source: 'friend', source_detail: null, other_text: null,
    platform: 'linux', placement: 'desktop_onboarding', option_order: ['friend'], locale: 'en', app_version: '0.4.33' },
  { onConflict: 'user_id', ignoreDuplicates: true })],
  ['sign-up attribution', (c) => c.from('signup_attribution').upsert({ platform: 'linux', app_version: '0.4.33', signup_method: 'email',
    device_locale: 'en-US', region: 'US' }, { onConflict: 'user_id', ignoreDuplicates: true })],
  ['feedback post', (c, u) => c.from('product_feedback').insert({ user_id: u, kind: 'feature', title: 'Idea', message: 'Words',
    is_public: true, platform: 'linux', app_version: '0.4.33' })],
  ['track events', (c) => c.rpc('track_events', { p_events: [{ event: 'desktop_first_dictation', occurred_at: AT, platform: 'linux', props: {} }] })],
  ['survey answered', (c) => c.rpc('acquisition_survey_answered')],
  ['recovery transcripts', (c) => c.rpc('get_desktop_recovery_transcriptions', { p_limit: 100 })],
  ['recovery result', (c) => c.rpc('get_desktop_recovery_result', { p_job_id: JOB })],
  ['feedback board', (c) => c.rpc('get_public_product_feedback', { p_sort: 'top', p_status: null, p_limit: 50, p_offset: 0 })],
  ['feedback vote', (c) => c.rpc('toggle_product_feedback_vote', { p_feedback_id: FEEDBACK })],
  ['function call', (c) => c.functions.invoke('calendar-oauth', { body: { action: 'status' } })],
  ['function warm-up', (c) => c.functions.invoke('create-dictation-session', { method: 'GET' })],
  ['function list', (c) => c.functions.invoke('history-api-keys', { method: 'GET' })],
];

const U = '<user>';
/** What each call sends: "METHOD path?query", then its Prefer and Accept headers when it has them. */
const GOLDEN: Record<string, string> = {
  'library first page': `GET /rest/v1/transcriptions?select=${LIST}${TIMES}&user_id=eq.${U}&desktop_only=eq.false&order=created_at.desc&limit=100 | Prefer: count=exact`,
  'library search page': `GET /rest/v1/transcriptions?select=${LIST}${TIMES}&user_id=eq.${U}&desktop_only=eq.false&or=(title.ilike."%budget 50%%",transcript.ilike."%budget 50%%")&created_at=lt.${AT}&order=created_at.desc&limit=101`,
  'transcript detail': `GET /rest/v1/transcriptions?select=${DETAIL}&id=eq.${TRANSCRIPT}&user_id=eq.${U} | Accept: application/vnd.pgrst.object+json`,
  'title save': `PATCH /rest/v1/transcriptions?id=eq.${TRANSCRIPT}&user_id=eq.${U}`,
  'recording time save': `PATCH /rest/v1/transcriptions?id=eq.${TRANSCRIPT}&user_id=eq.${U}&recording_started_at=is.null`,
  'job by id': `GET /rest/v1/transcription_jobs?select=status,transcription_id,error_code,error_detail&id=eq.${JOB}`,
  'job by request id': 'GET /rest/v1/transcription_jobs?select=id,status&request_id=eq.desktop-meeting-m1-0&limit=1',
  'quick dictation upsert': 'POST /rest/v1/quick_dictations?on_conflict=user_id,id&columns="user_id","id","created_at","duration_seconds","text" | Prefer: resolution=merge-duplicates',
  'quick dictation batch delete': `DELETE /rest/v1/quick_dictations?user_id=eq.${U}&id=in.(${DICTATIONS.join(',')})`,
  'quick dictation delete all': `DELETE /rest/v1/quick_dictations?user_id=eq.${U}`,
  'account row': `GET /rest/v1/users?select=smart_notes_language,created_at&id=eq.${U} | Accept: application/vnd.pgrst.object+json`,
  'dictation usage': `GET /rest/v1/desktop_dictation_sessions?select=actual_duration_seconds&user_id=eq.${U}&status=eq.completed&created_at=gte.2026-03-01T00:00:00.000Z&created_at=lt.2026-03-31T00:00:00.000Z`,
  'acquisition survey': 'POST /rest/v1/acquisition_survey?on_conflict=user_id | Prefer: resolution=ignore-duplicates',
  'sign-up attribution': 'POST /rest/v1/signup_attribution?on_conflict=user_id | Prefer: resolution=ignore-duplicates',
  'feedback post': 'POST /rest/v1/product_feedback',
  'track events': 'POST /rest/v1/rpc/track_events',
  'survey answered': 'POST /rest/v1/rpc/acquisition_survey_answered',
  'recovery transcripts': 'POST /rest/v1/rpc/get_desktop_recovery_transcriptions',
  'recovery result': 'POST /rest/v1/rpc/get_desktop_recovery_result',
  'feedback board': 'POST /rest/v1/rpc/get_public_product_feedback',
  'feedback vote': 'POST /rest/v1/rpc/toggle_product_feedback_vote',
  'function call': 'POST /functions/v1/calendar-oauth',
  'function warm-up': 'GET /functions/v1/create-dictation-session',
  'function list': 'GET /functions/v1/history-api-keys',
};

function shape(call: CallRecord, userId: string): string {
  const query = call.queryPairs.map(([k, v]) => `${k}=${v}`).join('&');
  const accept = call.headers.accept?.includes('vnd.pgrst') ? call.headers.accept : undefined;
  return [
    `${call.method} ${call.path}${query ? `?${query}` : ''}`.replaceAll(userId, U),
    call.headers.prefer && `Prefer: ${call.headers.prefer}`,
    accept && `Accept: ${accept}`,
  ].filter(Boolean).join(' | ');
}

describe('request shapes', () => {
  it('every kind of call the pages make goes out exactly as recorded, and the stand-in accepts it', async () => {
    const { client, userId } = await signedIn();
    await peers.control.insertRows('transcriptions', [{ id: TRANSCRIPT, user_id: userId, title: 'Budget 50%', transcript: 'Words.' }]);
    await peers.control.insertRows('transcription_jobs', [{ id: JOB, user_id: userId, request_id: 'desktop-meeting-m1-0', status: 'completed', transcription_id: TRANSCRIPT }]);
    await peers.control.insertRows('product_feedback', [{ id: FEEDBACK, user_id: userId, kind: 'feature', title: 'Idea', message: 'Words' }]);
    const seen: Record<string, string> = {};
    for (const [name, run] of CALLS) {
      let outcome: { error: unknown } = { error: null };
      const calls = await callsDuring(async () => { outcome = await run(client, userId); });
      expect(outcome.error, name).toBeNull();
      expect(calls, name).toHaveLength(1);
      seen[name] = shape(calls[0], userId);
    }
    expect(seen).toEqual(GOLDEN);
  });

  it('sign-in starts, the code exchange, refresh, the user record and local sign-out go out as recorded', async () => {
    const client = pageClient();
    const { data } = await client.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    const authorize = new URL(data.url!);
    expect(authorize.pathname).toBe('/auth/v1/authorize');
    expect([...authorize.searchParams].map(([k, v]) => (k === 'code_challenge' ? [k, v.length] : [k, v]))).toEqual([
      ['provider', 'google'], ['redirect_to', CALLBACK], ['code_challenge', 43], ['code_challenge_method', 's256'],
    ]);
    let next = authorize.href;
    while (!next.startsWith(CALLBACK)) {
      next = (await peers.control.fetch(next, { redirect: 'manual' })).headers.get('location')!;
    }
    const code = new URL(next).searchParams.get('code')!;
    const seen = await callsDuring(async () => {
      for (const step of [
        () => client.auth.exchangeCodeForSession(code),
        () => client.auth.refreshSession(),
        () => client.auth.getUser(),
        () => client.auth.signOut({ scope: 'local' }),
        () => client.auth.signInWithOtp({ email: `link.${process.pid}@quillnote.test`, options: { emailRedirectTo: CALLBACK } }),
      ]) {
        expect((await step()).error).toBeNull();
      }
    });
    expect(seen.map((c) => shape(c, U))).toEqual([
      'POST /auth/v1/token?grant_type=pkce',
      'POST /auth/v1/token?grant_type=refresh_token',
      'GET /auth/v1/user',
      'POST /auth/v1/logout?scope=local',
      `POST /auth/v1/otp?redirect_to=${CALLBACK}`,
    ]);
    expect(seen.at(-1)!.json).toMatchObject({ code_challenge_method: 's256' });
  });
});

describe('a request that never reaches the backend', () => {
  // What fetch throws in each engine when the network is down: WebKit (the program), Chromium (previews).
  const ENGINES = [['WebKit', 'Load failed'], ['Chromium', 'Failed to fetch']] as const;
  // [call, how many times the client tries it]: reads are retried three times, 1 + 2 + 4 s apart.
  const CALLS_THAT_FAIL: [string, number, (client: SupabaseClient) => PromiseLike<{ error: { message: string } | null }>][] = [
    ['table read', 4, (c) => c.from('transcriptions').select('id').eq('desktop_only', false)],
    ['table write', 1, (c) => c.from('product_feedback').insert({ kind: 'feature', title: 'Idea', message: 'Words' })],
    ['procedure', 1, (c) => c.rpc('acquisition_survey_answered')],
    ['function', 1, (c) => c.functions.invoke('calendar-oauth', { body: { action: 'status' } })],
  ];

  /** Runs the client's retry pauses on a fake clock instead of sleeping through them. */
  async function withoutWaiting<T>(work: PromiseLike<T>): Promise<T> {
    vi.useFakeTimers();
    try {
      let settled = false;
      const result = Promise.resolve(work).finally(() => { settled = true; });
      while (!settled) await vi.advanceTimersByTimeAsync(500);
      return await result;
    } finally {
      vi.useRealTimers();
    }
  }

  it.each(ENGINES)('in %s, the client\'s error text maps to the offline message', async (_engine, thrown) => {
    let tries = 0;
    const client = createBackendClient({
      url: peers.backendUrl, anonKey: peers.anonKey, storage: memoryStorage(),
      fetch: () => {
        tries++;
        return Promise.reject(new TypeError(thrown));
      },
    });
    client.auth.stopAutoRefresh();
    for (const [name, expectedTries, run] of CALLS_THAT_FAIL) {
      tries = 0;
      const { error } = await withoutWaiting(run(client));
      expect(error, name).not.toBeNull();
      expect(tries, name).toBe(expectedTries);
      expect(translateMessage(error!.message, CATALOGS.en), `${name}: ${error!.message}`).toBe(CATALOGS.en.runtimeErrors.offline);
    }
  });
});
