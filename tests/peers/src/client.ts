// A client of the control routes for tests written in TypeScript, and a fetch that trusts the
// stand-ins' CA (for supabase-js and for direct requests).
import { Agent, fetch as undiciFetch } from 'undici';
import type { FaultSpec, CallRecord, Fault } from './faults.ts';
import type { SpeechSessionRecord, SpeechStep } from './speech/log.ts';
import type { Session } from './auth/sessions.ts';
import type { Settings, User, Mail } from './state.ts';

export type TrustingFetch = typeof globalThis.fetch;

/** fetch with the given CA as the only trusted root. */
export function trustingFetch(ca: string): TrustingFetch {
  const dispatcher = new Agent({ connect: { ca } });
  return ((input: Parameters<TrustingFetch>[0], init?: RequestInit) =>
    undiciFetch(input as never, { ...(init as object), dispatcher } as never)) as unknown as TrustingFetch;
}

export class PeersControl {
  readonly fetch: TrustingFetch;

  constructor(readonly backendUrl: string, ca: string) {
    this.fetch = trustingFetch(ca);
  }

  async request<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await this.fetch(`${this.backendUrl}/__control${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  }

  reset() { return this.request('POST', '/reset'); }
  createUser(email: string, extra: { provider?: string; createdAt?: string; userMetadata?: Record<string, unknown> } = {}) {
    return this.request<{ user: User; session: Session }>('POST', '/users', { email, ...extra });
  }
  newSession(userId: string) { return this.request<{ session: Session }>('POST', '/sessions', { userId }).then((r) => r.session); }
  providerSignsInAs(provider: string, outcome: { email: string } | { error: string }) {
    return this.request('POST', '/auth/provider', { provider, ...outcome });
  }
  mailbox(to?: string) {
    return this.request<{ messages: Mail[] }>('GET', `/mailbox${to ? `?to=${encodeURIComponent(to)}` : ''}`).then((r) => r.messages);
  }
  fault(spec: FaultSpec) { return this.request<{ faults: Fault[] }>('POST', '/faults', spec).then((r) => r.faults[0]); }
  clearFaults() { return this.request('DELETE', '/faults'); }
  calls(filter: { path?: string; method?: string; since?: number } = {}) {
    const query = new URLSearchParams(Object.entries(filter).map(([k, v]) => [k, String(v)]));
    return this.request<{ calls: CallRecord[] }>('GET', `/calls?${query}`).then((r) => r.calls);
  }
  clearCalls() { return this.request('DELETE', '/calls'); }
  settings(change: Partial<Settings>) { return this.request<{ settings: Settings }>('PATCH', '/settings', change); }
  schema(change: { dropColumns?: string[]; dropOptional?: boolean; restore?: boolean }) { return this.request('POST', '/schema', change); }
  rows<T = Record<string, unknown>>(table: string) { return this.request<{ rows: T[] }>('GET', `/rows/${table}`).then((r) => r.rows); }
  insertRows(table: string, rows: Record<string, unknown>[]) {
    return this.request<{ rows: Record<string, unknown>[] }>('POST', `/rows/${table}`, rows).then((r) => r.rows);
  }
  job(id: string, change: Record<string, unknown>) {
    return this.request<{ job: Record<string, unknown>; transcription: Record<string, unknown> | null }>('POST', `/jobs/${id}`, change);
  }
  objects(prefix = '') {
    return this.request<{ objects: { key: string; bytes: number; contentType: string; sha256: string }[] }>('GET', `/storage?prefix=${encodeURIComponent(prefix)}`).then((r) => r.objects);
  }
  async object(key: string): Promise<{ bytes: Buffer; contentType: string } | undefined> {
    const response = await this.fetch(`${this.backendUrl}/__control/storage/${key}`);
    if (response.status === 404) return undefined;
    return { bytes: Buffer.from(await response.arrayBuffer()), contentType: response.headers.get('content-type') ?? '' };
  }
  async putObject(key: string, bytes: Buffer | string, contentType: string) {
    await this.fetch(`${this.backendUrl}/__control/storage/${key}`, { method: 'PUT', headers: { 'content-type': contentType }, body: typeof bytes === 'string' ? bytes : new Uint8Array(bytes) });
  }
  calendar(spec: { userId: string; provider: 'google' | 'microsoft'; email?: string; connected?: boolean; events?: unknown[]; truncated?: boolean }) {
    return this.request('POST', '/calendar', spec);
  }
  speechScript(steps: SpeechStep[], sticky = false) { return this.request('POST', '/speech/scripts', { steps, sticky }); }
  speechSessions() { return this.request<{ sessions: SpeechSessionRecord[] }>('GET', '/speech/sessions').then((r) => r.sessions); }
  /** The audio a speech connection received (its frames joined, as sent: WebM/Opus from the program). */
  async speechAudio(id: number): Promise<Buffer> {
    const response = await this.fetch(`${this.backendUrl}/__control/speech/audio/${id}`);
    if (!response.ok) throw new Error(`control GET /speech/audio/${id}: ${response.status}`);
    return Buffer.from(await response.arrayBuffer());
  }
  trackedEvents() { return this.request<{ events: { userId: string; event: unknown }[] }>('GET', '/events').then((r) => r.events); }
}
