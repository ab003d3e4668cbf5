// What every edge function shares: the caller check and the error body {error: code, message}.
import { json, readJson, isObject, BadJson, type Incoming, type Reply } from '../http.ts';
import { identify, type Context } from '../context.ts';
import type { User } from '../state.ts';

export class FunctionError extends Error {
  constructor(readonly status: number, readonly code: string, message: string = code) {
    super(message);
  }

  reply(): Reply {
    return json(this.status, { error: this.code, message: this.message });
  }
}

export function fail(status: number, code: string, message?: string): never {
  throw new FunctionError(status, code, message);
}

/** The signed-in user behind the bearer token; anything else is "unauthorized". */
export async function requireUser(ctx: Context, req: Incoming): Promise<User> {
  let caller;
  try {
    caller = await identify(ctx, req);
  } catch {
    fail(401, 'unauthorized', 'Invalid or expired session.');
  }
  if (caller.kind !== 'user') fail(401, 'unauthorized', 'Sign in first.');
  return caller.user;
}

export function body(req: Incoming): Record<string, unknown> {
  let value: unknown;
  try {
    value = readJson(req);
  } catch (error) {
    if (error instanceof BadJson) fail(400, 'invalid_json', error.message);
    throw error;
  }
  if (!isObject(value)) fail(400, 'invalid_request', 'Expected a JSON object.');
  return value;
}

export function text(value: unknown, name: string, max = 1000): string {
  if (typeof value !== 'string' || value.trim() === '' || value.length > max) fail(400, 'invalid_request', `${name} is required.`);
  return value;
}

export type FunctionHandler = (ctx: Context, req: Incoming) => Promise<Reply>;
