// Calendar connections and events. The provider's consent page is outside the test: a test connects a
// calendar through the control routes, as if the user had finished in the browser.
import { randomBytes } from 'node:crypto';
import { json, type Incoming, type Reply } from '../http.ts';
import type { Context } from '../context.ts';
import { body, fail, requireUser } from './common.ts';

const PROVIDERS = ['google', 'microsoft'] as const;
type Provider = (typeof PROVIDERS)[number];

function provider(value: unknown): Provider {
  if (!PROVIDERS.includes(value as Provider)) fail(400, 'provider_not_configured', 'This calendar provider is not available.');
  return value as Provider;
}

export async function calendarOauth(ctx: Context, req: Incoming): Promise<Reply> {
  const user = await requireUser(ctx, req);
  const args = body(req);
  const connections = ctx.state.calendarConnections.get(user.id) ?? [];
  switch (args.action) {
    case 'status':
      return json(200, { connections });
    case 'begin': {
      const which = provider(args.provider);
      const host = ctx.state.settings.calendarHosts[which];
      const path = which === 'google' ? '/o/oauth2/v2/auth' : '/common/oauth2/v2.0/authorize';
      const state = randomBytes(16).toString('base64url');
      const query = new URLSearchParams({ client_id: 'quillnote-test', response_type: 'code', access_type: 'offline', state });
      return json(200, { authorizationUrl: `https://${host}${path}?${query}` });
    }
    case 'disconnect': {
      const which = provider(args.provider);
      ctx.state.calendarConnections.set(user.id, connections.filter((c) => c.provider !== which));
      return json(200, { ok: true });
    }
    default:
      fail(400, 'invalid_request', 'Unknown action.');
  }
}

export async function calendarEvents(ctx: Context, req: Incoming): Promise<Reply> {
  const user = await requireUser(ctx, req);
  const args = body(req);
  const which = provider(args.provider);
  if (!(ctx.state.calendarConnections.get(user.id) ?? []).some((c) => c.provider === which)) {
    fail(400, 'not_connected', 'This calendar is not connected.');
  }
  const range = args.range as { start?: unknown; end?: unknown } | undefined;
  const start = Date.parse(String(range?.start));
  const end = Date.parse(String(range?.end));
  if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) fail(400, 'invalid_request', 'range needs a start before its end.');
  const scripted = ctx.state.calendarEvents.get(`${user.id}:${which}`) ?? { events: [], truncated: false };
  const events = scripted.events.filter((event) => {
    const e = event as { start?: { timestampMs?: number }; end?: { timestampMs?: number } };
    const s = Number(e.start?.timestampMs);
    const f = Number(e.end?.timestampMs);
    return !(Number.isFinite(s) && Number.isFinite(f)) || (s < end && f > start);
  });
  return json(200, { events, truncated: scripted.truncated });
}
