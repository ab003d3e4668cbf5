// History keys for AI tools, and the one-time language change of a transcript's notes.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { json, type Incoming, type Reply } from '../http.ts';
import type { Context } from '../context.ts';
import type { Row } from '../db/query.ts';
import { body, fail, requireUser, text } from './common.ts';

const KEY_LIFETIMES = [7, 30, 90];
const MAX_ACTIVE_KEYS = 10;
const TOKEN_PREFIX = 'qnh_';

function isActive(key: Row): boolean {
  return !key.revoked_at && Date.parse(String(key.expires_at)) > Date.now();
}

/** A key as the pages see it: never its token or the token's hash. */
function publicKey(key: Row): Row {
  return { id: key.id, name: key.name, token_prefix: key.token_prefix, expires_at: key.expires_at, revoked_at: key.revoked_at, created_at: key.created_at };
}

export async function historyApiKeys(ctx: Context, req: Incoming): Promise<Reply> {
  const user = await requireUser(ctx, req);
  const mine = ctx.state.historyKeys.filter((k) => k.user_id === user.id);
  if (req.method === 'GET') {
    const keys = [...mine].sort((a, b) => String(b.created_at).localeCompare(String(a.created_at))).map(publicKey);
    return json(200, { keys });
  }
  const args = body(req);
  if (args.action === 'create') {
    const name = typeof args.name === 'string' ? args.name.trim() : '';
    if (!name || name.length > 80) fail(400, 'invalid_name', 'A key needs a name of at most 80 characters.');
    if (!KEY_LIFETIMES.includes(Number(args.expires_in_days))) fail(400, 'invalid_expiry', 'Keys last 7, 30 or 90 days.');
    if (mine.filter(isActive).length >= MAX_ACTIVE_KEYS) fail(400, 'key_limit_reached', 'At most 10 keys can be active.');
    const token = TOKEN_PREFIX + randomBytes(32).toString('hex');
    const key: Row = {
      id: randomUUID(), user_id: user.id, name, token_prefix: token.slice(0, 12),
      token_sha256: createHash('sha256').update(token).digest('hex'),
      expires_at: new Date(Date.now() + Number(args.expires_in_days) * 86_400_000).toISOString(),
      revoked_at: null, created_at: new Date().toISOString(),
    };
    ctx.state.historyKeys.push(key);
    return json(200, { key: publicKey(key), token });
  }
  if (args.action === 'revoke') {
    const id = text(args.id, 'id', 100);
    const key = mine.find((k) => k.id === id);
    if (!key) fail(404, 'not_found', 'No such key.');
    key.revoked_at ??= new Date().toISOString();
    return json(200, { key: publicKey(key) });
  }
  fail(400, 'invalid_request', 'Unknown action.');
}

const IN_PROGRESS = new Set(['pending', 'queued', 'processing', 'generating']);

export async function retryTranscriptInsights(ctx: Context, req: Incoming): Promise<Reply> {
  const user = await requireUser(ctx, req);
  const args = body(req);
  const id = text(args.transcriptionId, 'transcriptionId', 100);
  const language = text(args.targetLanguage, 'targetLanguage', 3);
  if (!/^[a-z]{2,3}$/.test(language)) fail(400, 'invalid_language', 'targetLanguage must be a language code.');
  const row = ctx.state.db.find('transcriptions', (r) => r.id === id && r.user_id === user.id);
  if (!row) fail(404, 'not_found', 'No such transcript.');
  if (IN_PROGRESS.has(String(row.ai_insights_status))) fail(409, 'insights_in_progress', 'The notes are being generated.');
  if (Number(row.ai_insights_language_regenerations ?? 0) >= 1) fail(409, 'language_change_used', 'The language was changed already.');
  Object.assign(row, {
    ai_insights_status: 'pending', ai_insights_language: language,
    ai_insights_language_regenerations: Number(row.ai_insights_language_regenerations ?? 0) + 1,
  });
  return json(200, { ok: true, transcriptionId: id, status: 'pending' });
}
