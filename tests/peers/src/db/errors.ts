// Error bodies exactly as the backend's REST gateway writes them: {code, details, hint, message}.
import { json, type Reply } from '../http.ts';

export class RestError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details: string | null = null,
    readonly hint: string | null = null,
  ) {
    super(message);
  }

  reply(): Reply {
    return json(this.status, { code: this.code, details: this.details, hint: this.hint, message: this.message });
  }
}

export const restErrors = {
  missingColumn: (table: string, column: string) =>
    new RestError(400, '42703', `column ${table}.${column} does not exist`),
  unknownBodyColumn: (table: string, column: string) =>
    new RestError(400, 'PGRST204', `Could not find the '${column}' column of '${table}' in the schema cache`),
  unknownTable: (table: string) =>
    new RestError(404, 'PGRST205', `Could not find the table 'public.${table}' in the schema cache`),
  unknownFunction: (name: string) =>
    new RestError(404, 'PGRST202', `Could not find the function public.${name} without parameters in the schema cache`),
  parse: (what: string) => new RestError(400, 'PGRST100', `"failed to parse ${what}"`),
  // Anonymous callers get 401, signed-in callers 403, as the gateway maps insufficient privilege.
  permissionDenied: (anonymous: boolean, what: string) =>
    new RestError(anonymous ? 401 : 403, '42501', `permission denied for ${what}`),
  rowSecurity: (anonymous: boolean, table: string) =>
    new RestError(anonymous ? 401 : 403, '42501', `new row violates row-level security policy for table "${table}"`),
  duplicate: (table: string, key: string[], values: unknown[]) =>
    new RestError(409, '23505', `duplicate key value violates unique constraint "${table}_pkey"`,
      `Key (${key.join(', ')})=(${values.join(', ')}) already exists.`),
  notSingular: (rows: number) =>
    new RestError(406, 'PGRST116', 'Cannot coerce the result to a single JSON object', `The result contains ${rows} rows`),
  jwtExpired: () => new RestError(401, 'PGRST303', 'JWT expired'),
  jwtInvalid: () => new RestError(401, 'PGRST301', 'JWSError JWSInvalidSignature'),
  invalidBody: (message: string) => new RestError(400, 'PGRST102', message),
  raised: (message: string) => new RestError(400, 'P0001', message),
};
