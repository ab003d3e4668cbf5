// Shared by the contract tests: stand-ins on free ports (with the per-run CA when the test session made
// one), supabase-js clients that trust it, and signed-in users.
import { after, before } from 'node:test';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { startPeers, type Peers, type Session } from '../src/index.ts';

export function usePeers(): { peers: Peers } {
  const holder = {} as { peers: Peers };
  before(async () => {
    holder.peers = await startPeers({ caDir: process.env.QUILLNOTE_TEST_CA_DIR });
  });
  after(async () => {
    await holder.peers?.close();
  });
  return holder;
}

/** Page storage for one client, as the web view's local storage would hold it. */
export function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

/** A client configured as the pages configure theirs. */
export function pageClient(peers: Peers, storage = memoryStorage()): SupabaseClient {
  return createClient(peers.backendUrl, peers.anonKey, {
    auth: { flowType: 'pkce', persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, storage },
    global: { fetch: peers.control.fetch },
    // Node 20 has no WebSocket of its own; realtime is never connected here, but the client wants one.
    realtime: { transport: WebSocket as never },
  });
}

let serial = 0;

export async function signedIn(peers: Peers, name = 'user'): Promise<{ client: SupabaseClient; userId: string; session: Session }> {
  const { user, session } = await peers.control.createUser(`${name}.${process.pid}.${++serial}@quillnote.test`);
  const client = pageClient(peers);
  const { error } = await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  if (error) throw error;
  return { client, userId: user.id, session };
}

/** A raw request to the stand-in, trusting its CA. */
export function call(peers: Peers, path: string, init: RequestInit & { token?: string } = {}) {
  const headers = new Headers(init.headers);
  if (init.token) headers.set('authorization', `Bearer ${init.token}`);
  return peers.control.fetch(path.startsWith('http') ? path : `${peers.backendUrl}${path}`, { ...init, headers });
}
