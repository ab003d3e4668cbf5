// The REST gateway over the tables: reads, inserts and upserts, updates and deletes, always limited to
// the caller's own rows. A row the caller does not own is invisible: it is never listed, counted,
// changed or deleted, and a write that would create or take over one is refused.
import { header, json, empty, type Incoming, type Reply } from '../http.ts';
import { apiKeyProblem, identifyOrReply, isReply, type Caller, type Context } from '../context.ts';
import { TABLE_BY_NAME, type Grant, type TableDef } from './schema.ts';
import { RestError, restErrors } from './errors.ts';
import { matches, parseOrder, parseSelect, parseTerms, project, sortRows, termColumns, type Row } from './query.ts';
import { callRpc } from './rpc.ts';

const GRANT_OF: Record<string, Grant> = { GET: 'select', HEAD: 'select', POST: 'insert', PATCH: 'update', DELETE: 'delete' };

function preferences(req: Incoming): Set<string> {
  return new Set((header(req, 'prefer') ?? '').split(',').map((p) => p.trim()).filter(Boolean));
}

function wantsObject(req: Incoming): boolean {
  return (header(req, 'accept') ?? '').includes('application/vnd.pgrst.object+json');
}

function checkColumns(ctx: Context, def: TableDef, columns: string[]): void {
  for (const column of columns) if (!ctx.state.db.has(def, column)) throw restErrors.missingColumn(def.name, column);
}

function ownRows(ctx: Context, def: TableDef, caller: Caller): Row[] {
  if (caller.kind !== 'user') return [];
  return ctx.state.db.all(def.name).filter((row) => row[def.owner] === caller.user.id);
}

function representation(ctx: Context, def: TableDef, req: Incoming): string[] {
  const selected = parseSelect(req.query.get('select'));
  if (selected === '*') return ctx.state.db.columns(def);
  checkColumns(ctx, def, selected);
  return selected;
}

function rowsReply(req: Incoming, rows: Row[], status: number, extra: Record<string, string> = {}): Reply {
  if (wantsObject(req)) {
    if (rows.length !== 1) throw restErrors.notSingular(rows.length);
    return json(status, rows[0], extra);
  }
  return json(status, rows, extra);
}

function readBody(req: Incoming): Row[] {
  let value: unknown;
  try {
    value = req.body.length ? JSON.parse(req.body.toString('utf8')) : undefined;
  } catch {
    throw restErrors.invalidBody('Empty or invalid json');
  }
  const rows = Array.isArray(value) ? value : [value];
  if (rows.length === 0 || rows.some((r) => typeof r !== 'object' || r === null || Array.isArray(r))) {
    throw restErrors.invalidBody('Empty or invalid json');
  }
  return rows as Row[];
}

function bodyColumns(ctx: Context, def: TableDef, req: Incoming, rows: Row[]): string[] {
  const listed = req.query.get('columns');
  const columns = listed
    ? listed.split(',').map((c) => c.trim().replace(/^"|"$/g, ''))
    : [...new Set(rows.flatMap((r) => Object.keys(r)))];
  for (const column of columns) if (!ctx.state.db.has(def, column)) throw restErrors.unknownBodyColumn(def.name, column);
  return columns;
}

function select(ctx: Context, def: TableDef, caller: Caller, req: Incoming): Reply {
  const selected = parseSelect(req.query.get('select'));
  const columns = selected === '*' ? ctx.state.db.columns(def) : selected;
  const terms = parseTerms(req.query);
  const order = parseOrder(req.query.get('order'));
  checkColumns(ctx, def, [...columns, ...termColumns(terms), ...order.map((o) => o.column)]);
  const found = sortRows(ownRows(ctx, def, caller).filter((row) => matches(terms, row)), order);
  const offset = Number(req.query.get('offset') ?? 0) || 0;
  const limitText = req.query.get('limit');
  const limit = limitText === null ? Infinity : Math.max(0, Number(limitText) || 0);
  const page = found.slice(offset, offset + limit).map((row) => project(row, columns));
  const exact = preferences(req).has('count=exact');
  const range = page.length ? `${offset}-${offset + page.length - 1}` : '*';
  const headers = { 'content-range': `${range}/${exact ? found.length : '*'}` };
  if (req.method === 'HEAD') return empty(200, headers);
  return rowsReply(req, page, 200, headers);
}

function keyOf(def: TableDef, onConflict: string | null): string[] {
  return onConflict ? onConflict.split(',').map((c) => c.trim()) : def.key;
}

function insert(ctx: Context, def: TableDef, caller: Caller, req: Incoming): Reply {
  if (caller.kind !== 'user') throw restErrors.rowSecurity(true, def.name);
  const payload = readBody(req);
  const columns = bodyColumns(ctx, def, req, payload);
  const prefer = preferences(req);
  const key = keyOf(def, req.query.get('on_conflict'));
  checkColumns(ctx, def, key);
  const written: Row[] = [];
  for (const item of payload) {
    const values: Row = {};
    for (const column of columns) if (column in item) values[column] = item[column];
    // The owner column defaults to the caller, as a column default of the signed-in user's id would.
    if (values[def.owner] === undefined || values[def.owner] === null) values[def.owner] = caller.user.id;
    if (values[def.owner] !== caller.user.id) throw restErrors.rowSecurity(false, def.name);
    const all = ctx.state.db.all(def.name);
    const existing = all.find((row) => key.every((k) => row[k] === (values[k] ?? def.defaults[k]?.() ?? null)));
    if (existing) {
      if (prefer.has('resolution=ignore-duplicates')) continue;
      if (!prefer.has('resolution=merge-duplicates')) throw restErrors.duplicate(def.name, key, key.map((k) => existing[k]));
      if (existing[def.owner] !== caller.user.id) throw restErrors.rowSecurity(false, def.name);
      Object.assign(existing, values);
      written.push(existing);
    } else {
      written.push(ctx.state.db.insert(def.name, values));
    }
  }
  if (!prefer.has('return=representation')) return empty(201);
  const out = representation(ctx, def, req);
  return rowsReply(req, written.map((row) => project(row, out)), 201);
}

function update(ctx: Context, def: TableDef, caller: Caller, req: Incoming): Reply {
  if (caller.kind !== 'user') throw restErrors.permissionDenied(true, `table ${def.name}`);
  const [values] = readBody(req);
  bodyColumns(ctx, def, req, [values]);
  if (def.owner in values && values[def.owner] !== caller.user.id) throw restErrors.rowSecurity(false, def.name);
  const terms = parseTerms(req.query);
  checkColumns(ctx, def, termColumns(terms));
  const changed = ownRows(ctx, def, caller).filter((row) => matches(terms, row));
  for (const row of changed) Object.assign(row, values);
  if (!preferences(req).has('return=representation')) return empty(204);
  const out = representation(ctx, def, req);
  return rowsReply(req, changed.map((row) => project(row, out)), 200);
}

function remove(ctx: Context, def: TableDef, caller: Caller, req: Incoming): Reply {
  if (caller.kind !== 'user') throw restErrors.permissionDenied(true, `table ${def.name}`);
  const terms = parseTerms(req.query);
  checkColumns(ctx, def, termColumns(terms));
  const doomed = new Set(ownRows(ctx, def, caller).filter((row) => matches(terms, row)));
  const all = ctx.state.db.all(def.name);
  const kept = all.filter((row) => !doomed.has(row));
  all.splice(0, all.length, ...kept);
  if (!preferences(req).has('return=representation')) return empty(204);
  const out = representation(ctx, def, req);
  return rowsReply(req, [...doomed].map((row) => project(row, out)), 200);
}

export async function handleRest(ctx: Context, req: Incoming): Promise<Reply> {
  const keyProblem = apiKeyProblem(ctx, req);
  if (keyProblem) return keyProblem;
  const caller = await identifyOrReply(ctx, req);
  if (isReply(caller)) return caller;
  const name = req.path.slice('/rest/v1/'.length);
  try {
    if (name.startsWith('rpc/')) return await callRpc(ctx, caller, name.slice(4), req);
    const def = TABLE_BY_NAME.get(name);
    if (!def) throw restErrors.unknownTable(name);
    const grant = GRANT_OF[req.method];
    if (!grant) return json(405, { code: 'PGRST117', details: null, hint: null, message: `Unsupported HTTP method: ${req.method}` });
    if (!def.grants.includes(grant)) throw restErrors.permissionDenied(caller.kind === 'anon', `table ${def.name}`);
    switch (grant) {
      case 'select': return select(ctx, def, caller, req);
      case 'insert': return insert(ctx, def, caller, req);
      case 'update': return update(ctx, def, caller, req);
      default: return remove(ctx, def, caller, req);
    }
  } catch (error) {
    if (error instanceof RestError) return error.reply();
    throw error;
  }
}
