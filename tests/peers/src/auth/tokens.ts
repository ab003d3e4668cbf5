// Signed tokens: user access tokens, signed upload addresses and resumable-upload credentials. The
// signing secret is made when the stand-in starts and never leaves the process.
import { randomBytes } from 'node:crypto';
import { SignJWT, jwtVerify, errors } from 'jose';

export interface AccessClaims {
  sub: string;
  email: string;
  role: string;
  session_id: string;
  exp: number;
  app_metadata: Record<string, unknown>;
  user_metadata: Record<string, unknown>;
}

export class TokenError extends Error {
  constructor(message: string, readonly expired: boolean) {
    super(message);
  }
}

export class Signer {
  private readonly secret = randomBytes(32);

  async sign(claims: Record<string, unknown>, expiresInSeconds: number, audience: string): Promise<string> {
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT(claims)
      .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
      .setIssuedAt(now)
      .setExpirationTime(now + expiresInSeconds)
      .setAudience(audience)
      .sign(this.secret);
  }

  async verify(token: string, audience: string): Promise<Record<string, unknown>> {
    try {
      const { payload } = await jwtVerify(token, this.secret, { audience, algorithms: ['HS256'] });
      return payload as Record<string, unknown>;
    } catch (error) {
      if (error instanceof errors.JWTExpired) throw new TokenError('JWT expired', true);
      throw new TokenError('invalid JWT', false);
    }
  }
}
