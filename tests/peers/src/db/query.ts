// The query-string subset of the REST gateway the pages use: select lists, column filters (eq, neq,
// lt, lte, gt, gte, is, in, like, ilike and their not. forms), or=(…) groups, order, limit and offset.
import { restErrors } from './errors.ts';

export type Row = Record<string, unknown>;

export interface Condition {
  column: string;
  op: string;
  value: string | string[];
  negate: boolean;
}

/** A conjunction of terms; a term is one condition or a disjunction of conditions. */
export type Term = { all: Condition } | { any: Condition[] };

export interface OrderKey {
  column: string;
  descending: boolean;
  nullsFirst: boolean;
}

const OPERATORS = new Set(['eq', 'neq', 'lt', 'lte', 'gt', 'gte', 'is', 'in', 'like', 'ilike']);
const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'or', 'and', 'on_conflict', 'columns']);

export function parseSelect(select: string | null): string[] | '*' {
  if (select === null || select.trim() === '' || select.trim() === '*') return '*';
  return select.split(',').map((part) => {
    const name = part.trim();
    if (!/^[a-z_][a-z0-9_]*$/.test(name)) throw restErrors.parse(`select (${name})`);
    return name;
  });
}

/** Splits on top-level commas, honouring double quotes (with backslash escapes) and parentheses. */
function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let current = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '\\' && i + 1 < text.length) {
        current += ch + text[++i];
        continue;
      }
      if (ch === '"') quoted = false;
      current += ch;
      continue;
    }
    if (ch === '"') quoted = true;
    else if (ch === '(') depth++;
    else if (ch === ')') depth--;
    if (ch === ',' && depth === 0) {
      parts.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  if (quoted || depth !== 0) throw restErrors.parse(`logic tree (${text})`);
  parts.push(current);
  return parts;
}

function unquote(value: string): string {
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, '$1');
  }
  return value;
}

/** "eq.x", "not.in.(a,b)", "is.null" for one column. */
export function parseCondition(column: string, expression: string, inList: boolean): Condition {
  let rest = expression;
  let negate = false;
  if (rest.startsWith('not.')) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf('.');
  const op = dot < 0 ? rest : rest.slice(0, dot);
  if (!OPERATORS.has(op)) throw restErrors.parse(`filter (${expression})`);
  const raw = dot < 0 ? '' : rest.slice(dot + 1);
  if (op === 'in') {
    if (!raw.startsWith('(') || !raw.endsWith(')')) throw restErrors.parse(`filter (${expression})`);
    const inner = raw.slice(1, -1);
    const values = inner === '' ? [] : splitTopLevel(inner).map((v) => unquote(v.trim()));
    return { column, op, value: values, negate };
  }
  return { column, op, value: inList ? unquote(raw) : raw, negate };
}

export function parseOr(text: string): Condition[] {
  if (!text.startsWith('(') || !text.endsWith(')')) throw restErrors.parse(`logic tree (${text})`);
  return splitTopLevel(text.slice(1, -1)).map((item) => {
    const trimmed = item.trim();
    const dot = trimmed.indexOf('.');
    if (dot <= 0) throw restErrors.parse(`logic tree (${text})`);
    return parseCondition(trimmed.slice(0, dot), trimmed.slice(dot + 1), true);
  });
}

export function parseTerms(query: URLSearchParams): Term[] {
  const terms: Term[] = [];
  for (const [key, value] of query) {
    if (key === 'or') terms.push({ any: parseOr(value) });
    else if (key === 'and') throw restErrors.parse('logic tree (and is not supported here)');
    else if (!RESERVED.has(key)) terms.push({ all: parseCondition(key, value, false) });
  }
  return terms;
}

export function termColumns(terms: Term[]): string[] {
  return terms.flatMap((t) => ('all' in t ? [t.all.column] : t.any.map((c) => c.column)));
}

export function parseOrder(order: string | null): OrderKey[] {
  if (!order) return [];
  return order.split(',').map((part) => {
    const [column, ...modifiers] = part.trim().split('.');
    const descending = modifiers.includes('desc');
    const nullsFirst = modifiers.includes('nullsfirst') ? true : modifiers.includes('nullslast') ? false : descending;
    if (!column || modifiers.some((m) => !['asc', 'desc', 'nullsfirst', 'nullslast'].includes(m))) {
      throw restErrors.parse(`order (${part})`);
    }
    return { column, descending, nullsFirst };
  });
}

function isTimestampColumn(column: string): boolean {
  return column.endsWith('_at');
}

/** Orders two stored values the way the database would for that column. */
export function compareValues(column: string, a: unknown, b: unknown): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b);
  if (isTimestampColumn(column)) {
    const ta = Date.parse(String(a));
    const tb = Date.parse(String(b));
    if (Number.isFinite(ta) && Number.isFinite(tb)) return ta - tb;
  }
  const sa = typeof a === 'string' ? a : JSON.stringify(a);
  const sb = typeof b === 'string' ? b : JSON.stringify(b);
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

/** Converts a filter's text to the stored value's type before comparing. */
function coerce(stored: unknown, text: string): unknown {
  if (typeof stored === 'number') return Number(text);
  if (typeof stored === 'boolean') return text === 'true' ? true : text === 'false' ? false : text;
  return text;
}

function likeToRegExp(pattern: string, caseInsensitive: boolean): RegExp {
  let source = '';
  for (let i = 0; i < pattern.length; i++) {
    const ch = pattern[i];
    if (ch === '\\' && i + 1 < pattern.length) source += pattern[++i].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    else if (ch === '%' || ch === '*') source += '.*';
    else if (ch === '_') source += '.';
    else source += ch.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`, caseInsensitive ? 'is' : 's');
}

function test(cond: Condition, row: Row): boolean {
  const stored = row[cond.column] ?? null;
  const value = cond.value;
  switch (cond.op) {
    case 'is':
      if (value === 'null') return stored === null;
      if (value === 'true') return stored === true;
      if (value === 'false') return stored === false;
      throw restErrors.parse(`filter (is.${value})`);
    case 'in':
      return stored !== null && (value as string[]).some((v) => compareValues(cond.column, stored, coerce(stored, v)) === 0);
    case 'like':
    case 'ilike':
      return typeof stored === 'string' && likeToRegExp(value as string, cond.op === 'ilike').test(stored);
    default: {
      if (stored === null) return false; // comparisons with NULL are never true
      const order = compareValues(cond.column, stored, coerce(stored, value as string));
      switch (cond.op) {
        case 'eq': return order === 0;
        case 'neq': return order !== 0;
        case 'lt': return order < 0;
        case 'lte': return order <= 0;
        case 'gt': return order > 0;
        default: return order >= 0;
      }
    }
  }
}

function holds(cond: Condition, row: Row): boolean {
  const result = test(cond, row);
  return cond.negate ? !result : result;
}

export function matches(terms: Term[], row: Row): boolean {
  return terms.every((t) => ('all' in t ? holds(t.all, row) : t.any.some((c) => holds(c, row))));
}

export function sortRows(rows: Row[], order: OrderKey[]): Row[] {
  if (order.length === 0) return rows;
  return [...rows].sort((a, b) => {
    for (const key of order) {
      const va = a[key.column] ?? null;
      const vb = b[key.column] ?? null;
      if (va === null || vb === null) {
        if (va === vb) continue;
        return (va === null) === key.nullsFirst ? -1 : 1;
      }
      const c = compareValues(key.column, va, vb);
      if (c !== 0) return key.descending ? -c : c;
    }
    return 0;
  });
}

export function project(row: Row, columns: string[]): Row {
  const out: Row = {};
  for (const c of columns) out[c] = row[c] ?? null;
  return out;
}
