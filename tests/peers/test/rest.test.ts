// Tables and remote procedures through the pinned client library, with the query shapes the pages use;
// row ownership; the missing-column switch.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, signedIn, usePeers } from './support.ts';

const ctx = usePeers();
const LIST = 'id,title,language,duration_seconds,source,status,created_at,speaker_labels,ai_insights_status,ai_insights_language,original_filename';
const TIMES = ',recording_started_at,recording_ended_at,recording_time_source';

function transcript(userId: string, n: number, extra: Record<string, unknown> = {}) {
  return {
    user_id: userId, title: `Meeting ${n}`, transcript: `Discussed budget item ${n}`, language: 'en', duration_seconds: 60 + n,
    source: 'recording', status: 'completed', created_at: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(), ...extra,
  };
}

describe('library queries', () => {
  test('list, search, page and count only the caller\'s visible rows', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'lib');
    const b = await signedIn(peers, 'other');
    await peers.control.insertRows('transcriptions', [
      ...Array.from({ length: 5 }, (_, i) => transcript(a.userId, i)),
      transcript(a.userId, 9, { title: '50% "done" review', desktop_only: true }),
      transcript(b.userId, 7, { title: 'Budget of someone else' }),
    ]);
    const first = await a.client.from('transcriptions').select(LIST + TIMES, { count: 'exact' })
      .eq('user_id', a.userId).eq('desktop_only', false).order('created_at', { ascending: false }).limit(3);
    assert.equal(first.error, null);
    assert.equal(first.count, 5);
    assert.deepEqual(first.data!.map((r: any) => r.title), ['Meeting 4', 'Meeting 3', 'Meeting 2']);
    assert.deepEqual(Object.keys(first.data![0]), (LIST + TIMES).split(','), 'columns come back as selected, in order');

    const older = await a.client.from('transcriptions').select(LIST).eq('user_id', a.userId).eq('desktop_only', false)
      .lt('created_at', (first.data![2] as any).created_at).order('created_at', { ascending: false }).limit(101);
    assert.deepEqual(older.data!.map((r: any) => r.title), ['Meeting 1', 'Meeting 0']);

    const pattern = '"%budget ITEM 3%"';
    const search = await a.client.from('transcriptions').select(LIST).eq('user_id', a.userId).eq('desktop_only', false)
      .or(`title.ilike.${pattern},transcript.ilike.${pattern}`).order('created_at', { ascending: false });
    assert.deepEqual(search.data!.map((r: any) => r.title), ['Meeting 3']);

    const everyone = await b.client.from('transcriptions').select('id,title').ilike('transcript', '%budget%');
    assert.deepEqual(everyone.data!.map((r: any) => r.title), ['Budget of someone else'], 'a filter never reaches other users\' rows');
  });

  test('single row reads and the not-exactly-one answer', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'single');
    const me = await a.client.from('users').select('smart_notes_language,created_at').eq('id', a.userId).single();
    assert.equal(me.error, null);
    assert.equal(me.data!.smart_notes_language, null);
    const none = await a.client.from('transcriptions').select('id').eq('id', '00000000-0000-0000-0000-000000000000').single();
    assert.equal(none.error?.code, 'PGRST116');
    assert.equal(none.status, 406);
    const maybe = await a.client.from('transcription_jobs').select('id,status').eq('request_id', 'desktop-meeting-x-0').limit(1).maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
  });
});

describe('writes', () => {
  test('quick dictation upserts on (user_id, id) and deletes in batches', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'quick');
    const rows = Array.from({ length: 3 }, (_, i) => ({
      user_id: a.userId, id: `q-${i}`, created_at: new Date().toISOString(), duration_seconds: 1.5, text: `text ${i}`,
    }));
    assert.equal((await a.client.from('quick_dictations').upsert(rows, { onConflict: 'user_id,id' })).error, null);
    rows[1].text = 'edited';
    assert.equal((await a.client.from('quick_dictations').upsert(rows, { onConflict: 'user_id,id' })).error, null);
    const plain = await a.client.from('quick_dictations').insert(rows[0]);
    assert.equal(plain.error?.code, '23505', 'without an upsert a repeated key conflicts');
    assert.equal((await a.client.from('quick_dictations').delete().eq('user_id', a.userId).in('id', ['q-0', 'q-2'])).error, null);
    const left = await a.client.from('quick_dictations').select('id,text').eq('user_id', a.userId);
    assert.deepEqual(left.data, [{ id: 'q-1', text: 'edited' }]);
  });

  test('one-row-per-user tables fill in the caller and ignore a repeat', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'survey');
    assert.equal((await a.client.rpc('acquisition_survey_answered')).data, false);
    const row = { source: 'friend', source_detail: null, other_text: null, platform: 'linux', placement: 'desktop_onboarding', option_order: ['friend'], locale: 'en', app_version: '0.4.33' };
    assert.equal((await a.client.from('acquisition_survey').upsert(row, { onConflict: 'user_id', ignoreDuplicates: true })).error, null);
    assert.equal((await a.client.from('acquisition_survey').upsert({ ...row, source: 'other' }, { onConflict: 'user_id', ignoreDuplicates: true })).error, null);
    const stored = (await peers.control.rows('acquisition_survey')).filter((r) => r.user_id === a.userId);
    assert.deepEqual(stored.map((r) => r.source), ['friend']);
    assert.equal((await a.client.rpc('acquisition_survey_answered')).data, true);
    const attribution = await a.client.from('signup_attribution').upsert(
      { platform: 'linux', app_version: '0.4.33', signup_method: 'email', device_locale: 'nb-NO', region: 'NO' },
      { onConflict: 'user_id', ignoreDuplicates: true });
    assert.equal(attribution.error, null);
  });

  test('updates return what they changed; job rows are read-only', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'update');
    const [row] = await peers.control.insertRows('transcriptions', [transcript(a.userId, 1)]);
    const saved = await a.client.from('transcriptions').update({ title: 'Renamed', title_user_edited: true }).eq('id', row.id).select('id,title').single();
    assert.deepEqual(saved.data, { id: row.id, title: 'Renamed' });
    const job = await a.client.from('transcription_jobs').insert({ request_id: 'forged', status: 'completed' });
    assert.equal(job.error?.code, '42501');
  });
});

describe('ownership', () => {
  test('another user\'s token never sees or changes a row', async () => {
    const { peers } = ctx;
    const owner = await signedIn(peers, 'owner');
    const intruder = await signedIn(peers, 'intruder');
    const [row] = await peers.control.insertRows('transcriptions', [transcript(owner.userId, 1)]);
    await owner.client.from('quick_dictations').insert({ user_id: owner.userId, id: 'mine', created_at: new Date().toISOString(), duration_seconds: 1, text: 'private' });

    const attempts: [string, PromiseLike<{ error: any; data: any; count?: number | null }>][] = [
      ['read by id', intruder.client.from('transcriptions').select('*').eq('id', row.id)],
      ['read by owner filter', intruder.client.from('quick_dictations').select('*', { count: 'exact' }).eq('user_id', owner.userId)],
      ['update by id', intruder.client.from('transcriptions').update({ title: 'pwned' }).eq('id', row.id).select()],
      ['delete by id', intruder.client.from('transcriptions').delete().eq('id', row.id).select()],
      ['delete by owner', intruder.client.from('quick_dictations').delete().eq('user_id', owner.userId).select()],
    ];
    for (const [name, attempt] of attempts) {
      const result = await attempt;
      assert.equal(result.error, null, name);
      assert.deepEqual(result.data, [], name);
    }
    const insertAs = await intruder.client.from('quick_dictations').insert({ user_id: owner.userId, id: 'planted', created_at: new Date().toISOString(), duration_seconds: 1, text: 'x' });
    assert.equal(insertAs.error?.code, '42501');
    const upsertOver = await intruder.client.from('quick_dictations').upsert({ user_id: owner.userId, id: 'mine', created_at: new Date().toISOString(), duration_seconds: 1, text: 'overwritten' }, { onConflict: 'user_id,id' });
    assert.equal(upsertOver.error?.code, '42501');
    const takeOver = await intruder.client.from('transcriptions').update({ user_id: intruder.userId }).eq('id', row.id);
    assert.ok(takeOver.error || (await peers.control.rows('transcriptions')).find((r) => r.id === row.id)!.user_id === owner.userId);

    const rows = await peers.control.rows('transcriptions');
    assert.equal(rows.find((r) => r.id === row.id)!.title, 'Meeting 1');
    const dictations = await owner.client.from('quick_dictations').select('id,text');
    assert.deepEqual(dictations.data, [{ id: 'mine', text: 'private' }]);

    const anonymous = await call(peers, `/rest/v1/transcriptions?select=id&id=eq.${row.id}`, { headers: { apikey: peers.anonKey } });
    assert.deepEqual(await anonymous.json(), []);
  });

  test('procedures act for the caller only', async () => {
    const { peers } = ctx;
    const owner = await signedIn(peers, 'rpc-owner');
    const intruder = await signedIn(peers, 'rpc-intruder');
    const [recovered] = await peers.control.insertRows('transcriptions', [transcript(owner.userId, 2, { desktop_only: true, transcript: 'recovered words' })]);
    const [job] = await peers.control.insertRows('transcription_jobs', [{ user_id: owner.userId, request_id: 'desktop-recovery-a-0', status: 'completed', transcription_id: recovered.id }]);

    const mine = await owner.client.rpc('get_desktop_recovery_transcriptions', { p_limit: 100 });
    assert.deepEqual(mine.data.map((r: any) => r.transcript), ['recovered words']);
    assert.deepEqual((await intruder.client.rpc('get_desktop_recovery_transcriptions', { p_limit: 100 })).data, []);
    assert.equal((await owner.client.rpc('get_desktop_recovery_result', { p_job_id: job.id })).data[0].transcript, 'recovered words');
    assert.deepEqual((await intruder.client.rpc('get_desktop_recovery_result', { p_job_id: job.id })).data, []);

    const events = [{ event: 'desktop_first_dictation', occurred_at: new Date().toISOString(), platform: 'linux', props: {} }];
    assert.equal((await owner.client.rpc('track_events', { p_events: events })).error, null);
    assert.deepEqual((await peers.control.trackedEvents()).filter((e) => e.userId === owner.userId).map((e) => (e.event as any).event), ['desktop_first_dictation']);
    const anonymous = await call(peers, '/rest/v1/rpc/track_events', {
      method: 'POST', headers: { apikey: peers.anonKey, 'content-type': 'application/json' }, body: JSON.stringify({ p_events: events }),
    });
    assert.equal(anonymous.status, 401);
    const missing = await owner.client.rpc('no_such_procedure');
    assert.equal(missing.error?.code, 'PGRST202');
  });
});

describe('feedback board', () => {
  test('publish, list by votes or date, and toggle a vote', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'fb-a');
    const b = await signedIn(peers, 'fb-b');
    const base = { kind: 'feature', is_public: true, platform: 'linux', app_version: '0.4.33' };
    assert.equal((await a.client.from('product_feedback').insert({ ...base, user_id: a.userId, title: 'Older idea', message: 'Please add this thing.' })).error, null);
    await new Promise((resolve) => setTimeout(resolve, 5));
    assert.equal((await b.client.from('product_feedback').insert({ ...base, user_id: b.userId, title: 'Newer idea', message: 'And this other thing.' })).error, null);
    const forged = await b.client.from('product_feedback').insert({ ...base, user_id: a.userId, title: 'In your name', message: 'Not written by a.' });
    assert.equal(forged.error?.code, '42501');

    const board = async (client = a.client, sort = 'top') =>
      (await client.rpc('get_public_product_feedback', { p_sort: sort, p_status: null, p_limit: 50, p_offset: 0 })).data as any[];
    const older = (await board()).find((i) => i.title === 'Older idea');
    assert.equal((await b.client.rpc('toggle_product_feedback_vote', { p_feedback_id: older.id })).error, null);
    assert.deepEqual((await board()).map((i) => [i.title, i.vote_count]), [['Older idea', 1], ['Newer idea', 0]]);
    assert.deepEqual((await board(a.client, 'new')).map((i) => i.title), ['Newer idea', 'Older idea']);
    assert.equal((await board(b.client)).find((i) => i.title === 'Older idea').has_voted, true);
    assert.equal((await board(a.client)).find((i) => i.title === 'Older idea').has_voted, false);
    await b.client.rpc('toggle_product_feedback_vote', { p_feedback_id: older.id });
    assert.equal((await board()).find((i) => i.title === 'Older idea').vote_count, 0);
  });
});

describe('missing-column switch', () => {
  test('optional columns answer 42703 on reads and PGRST204 on writes until restored', async () => {
    const { peers } = ctx;
    const a = await signedIn(peers, 'columns');
    const [row] = await peers.control.insertRows('transcriptions', [transcript(a.userId, 1)]);
    await peers.control.schema({ dropColumns: ['transcript_edited_at', 'recording_started_at'] });
    try {
      const list = await a.client.from('transcriptions').select(LIST + TIMES).eq('user_id', a.userId);
      assert.equal(list.error?.code, '42703');
      assert.match(list.error!.message, /recording_started_at/);
      assert.equal((await a.client.from('transcriptions').select(LIST).eq('user_id', a.userId)).error, null, 'without the group the list works');

      const save = await a.client.from('transcriptions').update({ transcript: 'fixed', transcript_edited_at: new Date().toISOString() }).eq('id', row.id).eq('user_id', a.userId);
      assert.equal(save.error?.code, 'PGRST204');
      assert.match(save.error!.message, /'transcript_edited_at' column of 'transcriptions'/);
      const filter = await a.client.from('transcriptions').update({ recording_time_source: 'manual' }).eq('id', row.id).is('recording_started_at', null);
      assert.equal(filter.error?.code, '42703');
    } finally {
      await peers.control.schema({ restore: true });
    }
    assert.equal((await a.client.from('transcriptions').select(LIST + TIMES).eq('user_id', a.userId)).error, null);
  });
});
