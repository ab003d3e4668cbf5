// The resumable upload (TUS 1.0.0) of storage, served by @tus/server over an in-memory store. Every
// request carries the upload credential from prepare-transcription in "x-signature"; it names exactly
// one bucket and object, and a request whose credential names another object is refused.
import { randomUUID } from 'node:crypto';
import type { Readable } from 'node:stream';
import { DataStore, ERRORS, MemoryLocker, Server, Upload } from '@tus/server';
import type { Context } from '../context.ts';
import type { Incoming, Reply } from '../http.ts';
import { RESUMABLE_AUDIENCE } from '../functions/transcription.ts';

export const RESUMABLE_PATH = '/storage/v1/upload/resumable';

class MemoryStore extends DataStore {
  private readonly uploads = new Map<string, { upload: Upload; chunks: Buffer[] }>();

  constructor() {
    super();
    this.extensions = ['creation', 'creation-with-upload', 'termination'];
  }

  async create(upload: Upload): Promise<Upload> {
    this.uploads.set(upload.id, { upload: new Upload({ ...upload, offset: 0 }), chunks: [] });
    return upload;
  }

  async write(stream: Readable, id: string): Promise<number> {
    const entry = this.entry(id);
    try {
      for await (const chunk of stream) {
        entry.chunks.push(chunk as Buffer);
        entry.upload.offset += (chunk as Buffer).length;
      }
    } catch {
      // A cut connection keeps what arrived, so the client can resume from there.
    }
    return entry.upload.offset;
  }

  async getUpload(id: string): Promise<Upload> {
    const { upload } = this.entry(id);
    return new Upload({ id: upload.id, size: upload.size, offset: upload.offset, metadata: upload.metadata, creation_date: upload.creation_date });
  }

  async remove(id: string): Promise<void> {
    this.entry(id);
    this.uploads.delete(id);
  }

  async declareUploadLength(id: string, length: number): Promise<void> {
    this.entry(id).upload.size = length;
  }

  bytes(id: string): Buffer {
    return Buffer.concat(this.entry(id).chunks);
  }

  private entry(id: string) {
    const entry = this.uploads.get(id);
    if (!entry) throw ERRORS.FILE_NOT_FOUND;
    return entry;
  }
}

function refusal(message: string): { status_code: number; body: string } {
  return { status_code: 403, body: JSON.stringify({ statusCode: '403', error: 'Unauthorized', message }) };
}

async function signedObject(ctx: Context, signature: string | null): Promise<{ bucket: string; path: string }> {
  if (!signature) throw refusal('Missing x-signature');
  try {
    const claims = await ctx.signer.verify(signature, RESUMABLE_AUDIENCE);
    return { bucket: String(claims.bucket), path: String(claims.path) };
  } catch {
    throw refusal('invalid signature');
  }
}

export class ResumableUploads {
  private readonly store = new MemoryStore();
  private readonly server: Server;

  constructor(private readonly ctx: () => Context) {
    this.server = new Server({
      path: RESUMABLE_PATH,
      datastore: this.store,
      locker: new MemoryLocker(),
      maxSize: () => this.ctx().state.settings.maxObjectBytes,
      namingFunction: () => randomUUID(),
      generateUrl: (_req, { host, path, id }) => `https://${host}${path}/${id}`,
      onUploadCreate: async (req, upload) => {
        const signed = await signedObject(this.ctx(), req.headers.get('x-signature'));
        const meta = upload.metadata ?? {};
        if (meta.bucketName !== signed.bucket || meta.objectName !== signed.path) throw refusal('invalid signature');
        if (!meta.contentType) throw { status_code: 400, body: JSON.stringify({ statusCode: '400', error: 'InvalidRequest', message: 'contentType metadata is required' }) };
        const exists = this.ctx().state.objects.has(`${signed.bucket}/${signed.path}`);
        if (exists && req.headers.get('x-upsert') !== 'true') {
          throw { status_code: 409, body: JSON.stringify({ statusCode: '409', error: 'Duplicate', message: 'The resource already exists' }) };
        }
        return {};
      },
      onIncomingRequest: async (req, id) => {
        if (req.method === 'POST') return; // creation is checked against its metadata in onUploadCreate
        const signed = await signedObject(this.ctx(), req.headers.get('x-signature'));
        const upload = await this.store.getUpload(id);
        if (upload.metadata?.bucketName !== signed.bucket || upload.metadata?.objectName !== signed.path) throw refusal('invalid signature');
      },
      onUploadFinish: async (_req, upload) => {
        const meta = upload.metadata ?? {};
        this.ctx().state.objects.set(`${meta.bucketName}/${meta.objectName}`, {
          bytes: this.store.bytes(upload.id), contentType: String(meta.contentType),
          cacheControl: meta.cacheControl ?? undefined, updatedAt: new Date().toISOString(),
        });
        return {};
      },
    });
  }

  async handle(req: Incoming): Promise<Reply> {
    const url = `${req.origin}${req.path}${req.query.size ? `?${req.query}` : ''}`;
    const headers = new Headers();
    for (const [name, value] of Object.entries(req.headers)) {
      if (value !== undefined && !name.startsWith(':')) headers.set(name, Array.isArray(value) ? value.join(', ') : value);
    }
    headers.set('content-length', String(req.body.length));
    const hasBody = !['GET', 'HEAD', 'OPTIONS'].includes(req.method);
    const response = await this.server.handleWeb(new Request(url, { method: req.method, headers, body: hasBody ? new Uint8Array(req.body) : undefined }));
    const out: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      if (name !== 'content-length' && name !== 'connection') out[name] = value;
    });
    return { status: response.status, headers: out, body: Buffer.from(await response.arrayBuffer()) };
  }
}
