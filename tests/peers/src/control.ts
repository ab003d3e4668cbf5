// The tests' own routes under /__control: set up accounts and rows, script faults and speech answers,
// move jobs on, and read the call log, the mailbox, stored objects and speech sessions.
import { createHash } from 'node:crypto';
import { json, empty, isObject, readJson, type Incoming, type Reply } from './http.ts';
import type { Context } from './context.ts';
import { State, type Settings } from './state.ts';
import { TABLE_BY_NAME } from './db/schema.ts';
import { createUser, issueSession } from './auth/sessions.ts';
import { updateJob } from './functions/transcription.ts';
import type { FaultSpec } from './faults.ts';
import type { SpeechStep } from './speech/log.ts';

export const CONTROL_PREFIX = '/__control';

type Route = (ctx: Context, req: Incoming, rest: string) => Promise<Reply> | Reply;

function objectBody(req: Incoming): Record<string, unknown> {
  const value = readJson(req) ?? {};
  if (!isObject(value)) throw new Error('Expected a JSON object.');
  return value;
}

function setDropped(ctx: Context, args: Record<string, unknown>): Reply {
  const db = ctx.state.db;
  if (args.restore === true) db.dropped.clear();
  const transcriptions = TABLE_BY_NAME.get('transcriptions')!;
  const names = args.dropOptional === true ? transcriptions.optional ?? [] : (args.dropColumns as string[] | undefined) ?? [];
  for (const name of names) {
    const qualified = name.includes('.') ? name : `transcriptions.${name}`;
    const [table, column] = qualified.split('.');
    const def = TABLE_BY_NAME.get(table);
    if (!def?.optional?.includes(column)) throw new Error(`${qualified} is not an optional column.`);
    db.dropped.add(qualified);
  }
  return json(200, { dropped: [...db.dropped] });
}

const ROUTES: Record<string, Route> = {
  'GET /health': () => json(200, { ok: true }),
  'POST /reset': (ctx) => {
    ctx.state = new State();
    ctx.faults.clear();
    ctx.calls.clear();
    ctx.speechLog.clear();
    return empty(204);
  },
  'GET /calls': (ctx, req) =>
    json(200, { calls: ctx.calls.list({ path: req.query.get('path') ?? undefined, method: req.query.get('method') ?? undefined, since: Number(req.query.get('since') ?? 0) }) }),
  'DELETE /calls': (ctx) => (ctx.calls.clear(), empty(204)),
  'POST /faults': (ctx, req) => {
    const value = readJson(req);
    const specs = (Array.isArray(value) ? value : [value]) as FaultSpec[];
    return json(200, { faults: specs.map((spec) => ctx.faults.add(spec)) });
  },
  'GET /faults': (ctx) => json(200, { faults: ctx.faults.list() }),
  'DELETE /faults': (ctx) => (ctx.faults.clear(), empty(204)),
  'POST /users': async (ctx, req) => {
    const args = objectBody(req);
    const user = createUser(ctx, {
      email: String(args.email ?? ''), provider: args.provider as string | undefined,
      createdAt: args.createdAt as string | undefined, userMetadata: args.userMetadata as Record<string, unknown> | undefined,
    });
    return json(200, { user, session: await issueSession(ctx, user) });
  },
  'POST /sessions': async (ctx, req) => {
    const user = ctx.state.users.get(String(objectBody(req).userId));
    if (!user) return json(404, { error: 'no such user' });
    return json(200, { session: await issueSession(ctx, user) });
  },
  'POST /auth/provider': (ctx, req) => {
    const args = objectBody(req);
    const outcome = typeof args.error === 'string' ? `error:${args.error}` : String(args.email ?? '');
    ctx.state.providerUsers.set(String(args.provider), outcome);
    return empty(204);
  },
  'GET /mailbox': (ctx, req) => {
    const to = req.query.get('to')?.toLowerCase();
    return json(200, { messages: ctx.state.mailbox.filter((m) => !to || m.to === to) });
  },
  'PATCH /settings': (ctx, req) => {
    Object.assign(ctx.state.settings, objectBody(req) as Partial<Settings>);
    return json(200, { settings: ctx.state.settings });
  },
  'POST /schema': (ctx, req) => setDropped(ctx, objectBody(req)),
  'GET /rows': (ctx, _req, table) => {
    if (!TABLE_BY_NAME.has(table)) return json(404, { error: `no table ${table}` });
    return json(200, { rows: ctx.state.db.all(table) });
  },
  'POST /rows': (ctx, req, table) => {
    if (!TABLE_BY_NAME.has(table)) return json(404, { error: `no table ${table}` });
    const value = readJson(req);
    const rows = (Array.isArray(value) ? value : [value]) as Record<string, unknown>[];
    return json(200, { rows: rows.map((row) => ctx.state.db.insert(table, row)) });
  },
  'POST /jobs': (ctx, req, id) => {
    const job = ctx.state.db.find('transcription_jobs', (j) => j.id === id);
    if (!job) return json(404, { error: `no job ${id}` });
    updateJob(ctx, job, objectBody(req));
    const transcription = job.transcription_id ? ctx.state.db.find('transcriptions', (t) => t.id === job.transcription_id) : null;
    return json(200, { job, transcription });
  },
  'GET /storage': (ctx, req, key) => {
    if (key) {
      const object = ctx.state.objects.get(key);
      if (!object) return json(404, { error: `no object ${key}` });
      return { status: 200, headers: { 'content-type': object.contentType, 'x-cache-control': object.cacheControl ?? '' }, body: object.bytes };
    }
    const prefix = req.query.get('prefix') ?? '';
    const objects = [...ctx.state.objects].filter(([k]) => k.startsWith(prefix)).map(([k, o]) => ({
      key: k, bytes: o.bytes.length, contentType: o.contentType, sha256: createHash('sha256').update(o.bytes).digest('hex'),
    }));
    return json(200, { objects });
  },
  'PUT /storage': (ctx, req, key) => {
    ctx.state.objects.set(key, {
      bytes: req.body, contentType: String(req.headers['content-type'] ?? 'application/octet-stream'), updatedAt: new Date().toISOString(),
    });
    return empty(204);
  },
  'POST /calendar': (ctx, req) => {
    const args = objectBody(req);
    const userId = String(args.userId);
    const provider = args.provider as 'google' | 'microsoft';
    const connections = (ctx.state.calendarConnections.get(userId) ?? []).filter((c) => c.provider !== provider);
    if (args.connected !== false) connections.push({ provider, email: args.email as string | undefined, connected_at: new Date().toISOString() });
    ctx.state.calendarConnections.set(userId, connections);
    if (Array.isArray(args.events)) ctx.state.calendarEvents.set(`${userId}:${provider}`, { events: args.events, truncated: args.truncated === true });
    return empty(204);
  },
  'POST /speech/scripts': (ctx, req) => {
    const args = objectBody(req);
    ctx.speechLog.queue(args.steps as SpeechStep[], args.sticky === true);
    return empty(204);
  },
  'GET /speech/sessions': (ctx) => json(200, { sessions: ctx.speechLog.sessions }),
  'GET /speech/audio': (ctx, _req, id) => {
    const audio = ctx.speechLog.audioOf(Number(id));
    if (!audio) return json(404, { error: `no speech session ${id}` });
    return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: audio };
  },
  'GET /events': (ctx) => json(200, { events: ctx.state.trackedEvents }),
};

export async function handleControl(ctx: Context, req: Incoming): Promise<Reply> {
  const rest = req.path.slice(CONTROL_PREFIX.length);
  const [, first = '', ...tail] = rest.split('/');
  const second = tail[0] ?? '';
  // Routes are one or two words long; what follows names a table, a job or an object.
  const two = `${req.method} /${first}/${second}`;
  const route = ROUTES[two] ? { fn: ROUTES[two], arg: tail.slice(1).join('/') } : { fn: ROUTES[`${req.method} /${first}`], arg: tail.join('/') };
  if (!route.fn) return json(404, { error: `no control route ${req.method} ${req.path}` });
  try {
    return await route.fn(ctx, req, decodeURIComponent(route.arg));
  } catch (error) {
    return json(400, { error: (error as Error).message });
  }
}
