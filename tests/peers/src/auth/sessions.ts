// Accounts and the sessions issued for them, shared by the sign-in routes and the control routes.
import { randomBytes, randomUUID } from 'node:crypto';
import type { Context } from '../context.ts';
import { ACCESS_AUDIENCE } from '../context.ts';
import type { User } from '../state.ts';

export interface NewUser {
  email: string;
  provider?: string;
  createdAt?: string;
  userMetadata?: Record<string, unknown>;
}

export function createUser(ctx: Context, spec: NewUser): User {
  const email = spec.email.trim().toLowerCase();
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) throw new Error(`not an e-mail address: ${spec.email}`);
  if (ctx.state.userByEmail(email)) throw new Error(`a user with ${email} exists already`);
  const provider = spec.provider ?? 'email';
  const user: User = {
    id: randomUUID(),
    email,
    created_at: spec.createdAt ?? new Date().toISOString(),
    app_metadata: { provider, providers: [provider] },
    user_metadata: spec.userMetadata ?? {},
  };
  ctx.state.users.set(user.id, user);
  ctx.state.db.insert('users', { id: user.id, email, smart_notes_language: null, created_at: user.created_at });
  return user;
}

/** The account for this address, made on first sign-in. */
export function userForSignIn(ctx: Context, email: string, provider: string): User {
  return ctx.state.userByEmail(email) ?? createUser(ctx, { email, provider });
}

export function userJson(user: User): Record<string, unknown> {
  return {
    id: user.id,
    aud: ACCESS_AUDIENCE,
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.created_at,
    phone: '',
    confirmed_at: user.created_at,
    last_sign_in_at: new Date().toISOString(),
    app_metadata: user.app_metadata,
    user_metadata: user.user_metadata,
    identities: [],
    created_at: user.created_at,
    updated_at: user.created_at,
    is_anonymous: false,
  };
}

export interface Session {
  access_token: string;
  token_type: 'bearer';
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: Record<string, unknown>;
}

async function accessToken(ctx: Context, user: User, sessionId: string): Promise<string> {
  return ctx.signer.sign(
    {
      sub: user.id,
      email: user.email,
      phone: '',
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method: user.app_metadata.provider === 'email' ? 'otp' : 'oauth', timestamp: Math.floor(Date.now() / 1000) }],
      session_id: sessionId,
      is_anonymous: false,
      app_metadata: user.app_metadata,
      user_metadata: user.user_metadata,
    },
    ctx.state.settings.accessTokenTtl,
    ACCESS_AUDIENCE,
  );
}

/** A session: a new one, or the next tokens of an existing one (refresh). */
export async function issueSession(ctx: Context, user: User, sessionId: string = randomUUID()): Promise<Session> {
  if (!ctx.state.authSessions.has(sessionId)) ctx.state.authSessions.set(sessionId, { userId: user.id, revoked: false });
  const refresh = randomBytes(24).toString('base64url');
  ctx.state.refreshTokens.set(refresh, { userId: user.id, sessionId, used: false });
  const ttl = ctx.state.settings.accessTokenTtl;
  return {
    access_token: await accessToken(ctx, user, sessionId),
    token_type: 'bearer',
    expires_in: ttl,
    expires_at: Math.floor(Date.now() / 1000) + ttl,
    refresh_token: refresh,
    user: userJson(user),
  };
}
