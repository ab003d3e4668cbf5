// The sign-in service: provider sign-in with PKCE (authorize → callback → one-time code), e-mail links
// through a mailbox the tests read, code exchange, refresh with rotation, the user record and sign-out.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { empty, header, isObject, json, readJson, type Incoming, type Reply } from '../http.ts';
import { apiKeyProblem, ACCESS_AUDIENCE, type Context } from '../context.ts';
import { TokenError } from './tokens.ts';
import { issueSession, userForSignIn, userJson } from './sessions.ts';

const PROVIDERS = new Set(['google', 'apple']);
const SITE_URL = 'quillnote://auth/callback';
const CODE_TTL_MS = 5 * 60_000;
const LINK_TTL_MS = 60 * 60_000;
/** A refresh token may be presented again this long after its first use (two tabs refreshing at once). */
const REUSE_INTERVAL_MS = 10_000;

function authError(status: number, errorCode: string, msg: string): Reply {
  return json(status, { code: status, error_code: errorCode, msg });
}

function allowedRedirect(target: string | null): string {
  if (!target) return SITE_URL;
  if (target === SITE_URL) return target;
  try {
    const url = new URL(target);
    if (['localhost', '127.0.0.1'].includes(url.hostname) && ['http:', 'https:'].includes(url.protocol)) return target;
  } catch {
    // fall through to the site address, as the real service does for addresses off its allow list
  }
  return SITE_URL;
}

function withQuery(target: string, params: Record<string, string>): string {
  const query = new URLSearchParams(params).toString();
  return target + (target.includes('?') ? '&' : '?') + query;
}

function redirect(location: string): Reply {
  return empty(302, { location });
}

function challengeOf(req: Incoming, body?: Record<string, unknown>): { challenge: string | null; method: string | null } {
  const challenge = (body?.code_challenge ?? req.query.get('code_challenge')) as string | null | undefined;
  const method = (body?.code_challenge_method ?? req.query.get('code_challenge_method')) as string | null | undefined;
  return { challenge: challenge || null, method: challenge ? (method || 'plain').toLowerCase() : null };
}

/** Ends a sign-in: a one-time code for PKCE flows, tokens in the fragment otherwise. */
async function finishSignIn(
  ctx: Context,
  userId: string,
  provider: string,
  redirectTo: string,
  pkce: { challenge: string | null; method: string | null },
): Promise<Reply> {
  if (pkce.challenge) {
    const code = randomUUID();
    ctx.state.authCodes.set(code, { userId, challenge: pkce.challenge, method: pkce.method, expiresAt: Date.now() + CODE_TTL_MS, provider });
    return redirect(withQuery(redirectTo, { code }));
  }
  const user = ctx.state.users.get(userId)!;
  const session = await issueSession(ctx, user);
  const fragment = new URLSearchParams({
    access_token: session.access_token,
    expires_at: String(session.expires_at),
    expires_in: String(session.expires_in),
    refresh_token: session.refresh_token,
    token_type: 'bearer',
    type: provider === 'email' ? 'magiclink' : 'signup',
  });
  return redirect(`${redirectTo}#${fragment}`);
}

function authorize(ctx: Context, req: Incoming): Reply {
  const provider = req.query.get('provider') ?? '';
  if (!PROVIDERS.has(provider)) return authError(400, 'validation_failed', 'Unsupported provider: provider is not enabled');
  const state = randomBytes(16).toString('base64url');
  ctx.state.oauthFlows.set(state, { provider, redirectTo: allowedRedirect(req.query.get('redirect_to')), ...challengeOf(req) });
  // The provider's own page is not part of the test: it accepts at once and comes back to the callback.
  return redirect(`${req.origin}/auth/v1/callback?${new URLSearchParams({ code: randomUUID(), state })}`);
}

async function callback(ctx: Context, req: Incoming): Promise<Reply> {
  const flow = ctx.state.oauthFlows.get(req.query.get('state') ?? '');
  if (!flow) return authError(400, 'bad_oauth_state', 'OAuth state parameter missing or invalid');
  ctx.state.oauthFlows.delete(req.query.get('state')!);
  const outcome = ctx.state.providerUsers.get(flow.provider) ?? `${flow.provider}.user@quillnote.test`;
  if (outcome.startsWith('error:')) {
    return redirect(withQuery(flow.redirectTo, {
      error: 'access_denied', error_code: 'provider_error', error_description: outcome.slice('error:'.length),
    }));
  }
  const user = userForSignIn(ctx, outcome, flow.provider);
  return finishSignIn(ctx, user.id, flow.provider, flow.redirectTo, flow);
}

async function sendLink(ctx: Context, req: Incoming): Promise<Reply> {
  const body = readJson(req);
  if (!isObject(body) || typeof body.email !== 'string' || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(body.email.trim())) {
    return authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
  }
  const email = body.email.trim().toLowerCase();
  const existing = ctx.state.userByEmail(email);
  if (!existing && body.create_user === false) return authError(422, 'otp_disabled', 'Signups not allowed for otp');
  const user = existing ?? userForSignIn(ctx, email, 'email');
  const token = randomBytes(24).toString('base64url');
  const redirectTo = allowedRedirect(req.query.get('redirect_to'));
  ctx.state.linkTokens.set(token, { userId: user.id, redirectTo, ...challengeOf(req, body), expiresAt: Date.now() + LINK_TTL_MS });
  const link = `${req.origin}/auth/v1/verify?${new URLSearchParams({ token, type: 'magiclink', redirect_to: redirectTo })}`;
  ctx.state.mailbox.push({ to: email, subject: 'Your Magic Link', link, sentAt: new Date().toISOString() });
  return json(200, {});
}

async function verifyLink(ctx: Context, req: Incoming): Promise<Reply> {
  const token = req.query.get('token') ?? '';
  const entry = ctx.state.linkTokens.get(token);
  if (!entry || entry.expiresAt < Date.now()) {
    const target = allowedRedirect(req.query.get('redirect_to'));
    const error = { error: 'access_denied', error_code: 'otp_expired', error_description: 'Email link is invalid or has expired' };
    return redirect(withQuery(target, error));
  }
  ctx.state.linkTokens.delete(token);
  return finishSignIn(ctx, entry.userId, 'email', entry.redirectTo, entry);
}

async function exchangeCode(ctx: Context, req: Incoming): Promise<Reply> {
  const body = readJson(req);
  const code = isObject(body) ? String(body.auth_code ?? '') : '';
  const verifier = isObject(body) ? String(body.code_verifier ?? '') : '';
  const entry = ctx.state.authCodes.get(code);
  if (!entry || entry.expiresAt < Date.now()) {
    return authError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
  }
  ctx.state.authCodes.delete(code); // one-time, whether the verifier matches or not
  const computed = entry.method === 's256' ? createHash('sha256').update(verifier).digest('base64url') : verifier;
  if (!verifier || computed !== entry.challenge) {
    return authError(400, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
  }
  return json(200, await issueSession(ctx, ctx.state.users.get(entry.userId)!));
}

async function refresh(ctx: Context, req: Incoming): Promise<Reply> {
  const body = readJson(req);
  const token = isObject(body) ? String(body.refresh_token ?? '') : '';
  const entry = ctx.state.refreshTokens.get(token);
  if (!entry) return authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
  const session = ctx.state.authSessions.get(entry.sessionId);
  if (!session || session.revoked) return authError(400, 'session_not_found', 'Session not found');
  if (entry.used && Date.now() - (ctx.state.refreshFirstUse.get(token) ?? 0) > REUSE_INTERVAL_MS) {
    return authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
  }
  entry.used = true;
  if (!ctx.state.refreshFirstUse.has(token)) ctx.state.refreshFirstUse.set(token, Date.now());
  return json(200, await issueSession(ctx, ctx.state.users.get(entry.userId)!, entry.sessionId));
}

/** The caller's user and session from the bearer token, as the sign-in service checks it. */
async function sessionCaller(ctx: Context, req: Incoming): Promise<{ userId: string; sessionId: string } | Reply> {
  const token = (header(req, 'authorization') ?? '').replace(/^Bearer\s+/i, '');
  let claims: Record<string, unknown>;
  try {
    claims = await ctx.signer.verify(token, ACCESS_AUDIENCE);
  } catch (error) {
    const reason = error instanceof TokenError && error.expired ? 'token is expired' : 'unable to parse or verify signature';
    return authError(403, 'bad_jwt', `invalid JWT: ${reason}`);
  }
  const sessionId = String(claims.session_id ?? '');
  const session = ctx.state.authSessions.get(sessionId);
  if (!session || session.revoked || !ctx.state.users.has(String(claims.sub))) {
    return authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
  }
  return { userId: String(claims.sub), sessionId };
}

async function user(ctx: Context, req: Incoming): Promise<Reply> {
  const caller = await sessionCaller(ctx, req);
  if ('status' in caller) return caller;
  return json(200, userJson(ctx.state.users.get(caller.userId)!));
}

async function logout(ctx: Context, req: Incoming): Promise<Reply> {
  const caller = await sessionCaller(ctx, req);
  if ('status' in caller) return caller;
  const scope = req.query.get('scope') ?? 'global';
  for (const [id, session] of ctx.state.authSessions) {
    if (session.userId !== caller.userId) continue;
    const mine = id === caller.sessionId;
    if (scope === 'global' || (scope === 'local' && mine) || (scope === 'others' && !mine)) session.revoked = true;
  }
  return empty(204);
}

export async function handleAuth(ctx: Context, req: Incoming): Promise<Reply> {
  const route = `${req.method} ${req.path.slice('/auth/v1'.length)}`;
  // The browser reaches these two without the project key, as it does in a real sign-in.
  if (route === 'GET /authorize') return authorize(ctx, req);
  if (route === 'GET /callback') return callback(ctx, req);
  if (route === 'GET /verify') return verifyLink(ctx, req);
  const keyProblem = apiKeyProblem(ctx, req);
  if (keyProblem) return keyProblem;
  switch (route) {
    case 'POST /otp': return sendLink(ctx, req);
    case 'POST /token': {
      const grant = req.query.get('grant_type');
      if (grant === 'pkce') return exchangeCode(ctx, req);
      if (grant === 'refresh_token') return refresh(ctx, req);
      return authError(400, 'validation_failed', 'unsupported_grant_type');
    }
    case 'GET /user': return user(ctx, req);
    case 'POST /logout': return logout(ctx, req);
    case 'GET /settings':
      return json(200, { external: { google: true, apple: true, email: true }, disable_signup: false, mailer_autoconfirm: false });
    case 'GET /health': return json(200, { name: 'GoTrue', description: 'test stand-in' });
    default: return authError(404, 'not_found', 'Not Found');
  }
}
