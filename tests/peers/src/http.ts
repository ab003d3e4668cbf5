// Request and reply values shared by every route. Handlers never touch the socket: they get the whole
// request and return a reply, so the fault layer can delay, cut or replace any answer uniformly.
import type { IncomingHttpHeaders } from 'node:http';

export interface Incoming {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  body: Buffer;
  /** Origin of this server as the client addressed it, e.g. https://localhost:47801 */
  origin: string;
}

export interface Reply {
  status: number;
  headers?: Record<string, string>;
  body?: Buffer | string;
}

export type Handler = (req: Incoming) => Promise<Reply> | Reply;

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Reply {
  return {
    status,
    headers: { 'content-type': 'application/json; charset=utf-8', ...headers },
    body: JSON.stringify(value),
  };
}

export function empty(status: number, headers: Record<string, string> = {}): Reply {
  return { status, headers };
}

export function header(req: Incoming, name: string): string | undefined {
  const value = req.headers[name.toLowerCase()];
  return Array.isArray(value) ? value[0] : value;
}

/** The bearer token of the Authorization header, if any. */
export function bearer(req: Incoming): string | undefined {
  const auth = header(req, 'authorization');
  const match = auth?.match(/^Bearer\s+(.+)$/i);
  return match?.[1]?.trim();
}

export class BadJson extends Error {}

/** The body as JSON; an empty body reads as undefined. */
export function readJson(req: Incoming): unknown {
  if (req.body.length === 0) return undefined;
  try {
    return JSON.parse(req.body.toString('utf8'));
  } catch {
    throw new BadJson('Request body is not valid JSON.');
  }
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Everything the SDK, the pages' own uploads and the resumable protocol send. A preflight for any
// other header fails, as it would against the real gateway.
const ALLOWED_HEADERS = [
  'authorization', 'x-client-info', 'apikey', 'content-type', 'x-retry-count', 'traceparent', 'tracestate',
  'baggage', 'prefer', 'range', 'accept', 'accept-profile', 'content-profile', 'x-supabase-api-version',
  'x-region', 'cache-control', 'x-upsert', 'x-quillnote-job-token', 'x-signature', 'tus-resumable',
  'upload-length', 'upload-offset', 'upload-metadata', 'upload-defer-length', 'upload-concat',
].join(', ');
const EXPOSED_HEADERS = [
  'content-range', 'content-length', 'location', 'upload-offset', 'upload-length', 'upload-metadata',
  'tus-resumable', 'tus-version', 'tus-extension', 'tus-max-size', 'x-supabase-api-version', 'x-relay-error',
].join(', ');

export function corsHeaders(origin: string | undefined): Record<string, string> {
  return {
    'access-control-allow-origin': origin ?? '*',
    'access-control-expose-headers': EXPOSED_HEADERS,
    vary: 'Origin',
  };
}

export function preflight(origin: string | undefined): Reply {
  return empty(204, {
    ...corsHeaders(origin),
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
    'access-control-allow-headers': ALLOWED_HEADERS,
    'access-control-max-age': '86400',
  });
}
