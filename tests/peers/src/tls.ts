// The certificate the stand-ins serve: the per-run one the test session made, or, for a stand-in
// started outside a session, a throw-away CA and leaf made the same way.
import { execFile } from 'node:child_process';
import { createHash, createPublicKey } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const MAKE_CA = join(dirname(fileURLToPath(import.meta.url)), '..', 'make-ca.sh');

export interface TlsMaterial {
  cert: string;
  key: string;
  ca: string;
  caFile: string;
  /** base64 SHA-256 of the leaf's public key, for Chromium's --ignore-certificate-errors-spki-list */
  spkiSha256: string;
  dispose(): Promise<void>;
}

async function load(dir: string, dispose: () => Promise<void>): Promise<TlsMaterial> {
  const [cert, key, ca] = await Promise.all(['server.pem', 'server-key.pem', 'ca.pem'].map((f) => readFile(join(dir, f), 'utf8')));
  const spki = createPublicKey(key).export({ type: 'spki', format: 'der' });
  return { cert, key, ca, caFile: join(dir, 'ca.pem'), spkiSha256: createHash('sha256').update(spki).digest('base64'), dispose };
}

export async function tlsMaterial(caDir?: string): Promise<TlsMaterial> {
  if (caDir && existsSync(join(caDir, 'server.pem'))) return load(caDir, async () => undefined);
  const dir = await mkdtemp(join(tmpdir(), 'quillnote-peers-ca-'));
  await promisify(execFile)(MAKE_CA, [dir]);
  return load(dir, () => rm(dir, { recursive: true, force: true }));
}
