// What every route can reach, and who is calling.
import type { FaultRegistry, CallLog } from './faults.ts';
import type { Signer } from './auth/tokens.ts';
import { TokenError } from './auth/tokens.ts';
import type { State, User } from './state.ts';
import { bearer, header, json, type Incoming, type Reply } from './http.ts';
import { restErrors, RestError } from './db/errors.ts';
import type { SpeechLog } from './speech/log.ts';

export interface Context {
  state: State;
  readonly signer: Signer;
  readonly faults: FaultRegistry;
  readonly calls: CallLog;
  readonly speechLog: SpeechLog;
  readonly anonKey: string;
}

export type Caller = { kind: 'anon' } | { kind: 'user'; user: User; sessionId: string };

export const ACCESS_AUDIENCE = 'authenticated';

/** The gateway's own check of the project key on REST, auth and storage management routes. */
export function apiKeyProblem(ctx: Context, req: Incoming): Reply | undefined {
  const key = header(req, 'apikey') ?? req.query.get('apikey') ?? undefined;
  if (!key) {
    return json(401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
  }
  if (key !== ctx.anonKey) {
    return json(401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
  }
  return undefined;
}

/**
 * Resolves the bearer token: the anonymous key (or none) is the anonymous role; anything else must be
 * an access token this stand-in signed and that has not expired, for a user that still exists.
 */
export async function identify(ctx: Context, req: Incoming): Promise<Caller> {
  const token = bearer(req);
  if (!token || token === ctx.anonKey) return { kind: 'anon' };
  let claims: Record<string, unknown>;
  try {
    claims = await ctx.signer.verify(token, ACCESS_AUDIENCE);
  } catch (error) {
    if (error instanceof TokenError && error.expired) throw restErrors.jwtExpired();
    throw restErrors.jwtInvalid();
  }
  const user = ctx.state.users.get(String(claims.sub));
  if (!user) throw restErrors.jwtInvalid();
  return { kind: 'user', user, sessionId: String(claims.session_id ?? '') };
}

/** Same as identify, but a failure becomes the REST gateway's error reply. */
export async function identifyOrReply(ctx: Context, req: Incoming): Promise<Caller | Reply> {
  try {
    return await identify(ctx, req);
  } catch (error) {
    if (error instanceof RestError) return error.reply();
    throw error;
  }
}

export function isReply(value: unknown): value is Reply {
  return typeof value === 'object' && value !== null && 'status' in value && typeof (value as Reply).status === 'number';
}
