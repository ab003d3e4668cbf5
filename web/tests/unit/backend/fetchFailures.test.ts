// A request that never reaches the server fails with the engine's own text (WebKit "Load failed", Chromium
// "Failed to fetch"); whatever the backend client makes of it for each kind of call must show as the
// network message, never as the raw text or the generic fallback.
import { describe, expect, it } from 'vitest';

import { createBackendClient } from '../../../src/backend/client';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { translateMessage } from '../../../src/i18n/messages';

const ENGINES = [
  ['WebKit', 'Load failed'],
  ['Chromium', 'Failed to fetch'],
] as const;

function offlineClient(text: string) {
  const client = createBackendClient({
    url: 'https://backend.invalid',
    anonKey: 'anon',
    storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
    fetch: async () => {
      throw new TypeError(text);
    },
  });
  client.auth.stopAutoRefresh();
  return client;
}

/** The message each kind of call hands its caller. */
const CALLS: [string, (client: ReturnType<typeof offlineClient>) => Promise<string | undefined>][] = [
  // A read tries three times over some seconds before it answers; the answer is the same without the waits.
  ['table read', async (client) => (await client.from('transcriptions').select('id').limit(1).retry(false)).error?.message],
  ['procedure', async (client) => (await client.rpc('get_usage_summary', {})).error?.message],
  ['function', async (client) => (await client.functions.invoke('create-dictation-session', { body: {} })).error?.message],
  ['sign-in', async (client) => (await client.auth.signInWithPassword({ email: 'a@b.test', password: 'pw' })).error?.message],
  ['storage', async (client) => (await client.storage.from('audio').download('a/b.ogg')).error?.message],
];

describe.each(ENGINES)('%s fetch failure', (_engine, text) => {
  const client = offlineClient(text);

  it.each(CALLS)('%s shows the network message', async (_kind, call) => {
    const message = await call(client);
    expect(message).toBeTruthy();
    expect(translateMessage(message!, CATALOGS.en), message).toBe(CATALOGS.en.runtimeErrors.offline);
  });
});
