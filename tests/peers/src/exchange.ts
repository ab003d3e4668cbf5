// One HTTP exchange on the backend port: read the request, log it, apply a scripted fault, route it
// and write the reply (or cut the connection where the fault says so).
import type { IncomingMessage, ServerResponse } from 'node:http';
import { STATUS_CODES } from 'node:http';
import { corsHeaders, json, preflight, type Incoming, type Reply } from './http.ts';
import { faultReply, type CallRecord, type Fault } from './faults.ts';
import type { Context } from './context.ts';

export type Router = (req: Incoming) => Promise<Reply>;

function readBody(req: IncomingMessage, limit = Infinity): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    const done = () => resolve(Buffer.concat(chunks).subarray(0, limit));
    req.on('data', (chunk: Buffer) => {
      chunks.push(chunk);
      size += chunk.length;
      if (size >= limit) {
        req.removeAllListeners('data');
        req.pause();
        done();
      }
    });
    req.on('end', done);
    req.on('error', reject);
  });
}

export function incoming(req: IncomingMessage, body: Buffer): Incoming {
  const origin = `https://${req.headers.host ?? 'localhost'}`;
  const url = new URL(req.url ?? '/', origin);
  return { method: (req.method ?? 'GET').toUpperCase(), path: url.pathname, query: url.searchParams, headers: req.headers, body, origin };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function cut(res: ServerResponse): void {
  res.socket?.destroy();
}

function write(res: ServerResponse, reply: Reply, origin: string | undefined, cutAfter?: number): void {
  const body = reply.body === undefined ? Buffer.alloc(0) : Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(reply.body);
  const headers = { ...corsHeaders(origin), ...reply.headers };
  if (reply.status !== 204 && reply.status !== 304 && !('content-length' in headers)) headers['content-length'] = String(body.length);
  res.writeHead(reply.status, STATUS_CODES[reply.status] ?? 'Unknown', headers);
  if (cutAfter === undefined) {
    res.end(body);
    return;
  }
  // Headers promise the whole body; the connection ends partway through it.
  res.write(body.subarray(0, cutAfter), () => setTimeout(() => cut(res), 20));
}

export async function exchange(ctx: Context, route: Router, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const head = incoming(req, Buffer.alloc(0));
  const origin = typeof req.headers.origin === 'string' ? req.headers.origin : undefined;
  if (head.path.startsWith('/__control')) {
    write(res, await route({ ...head, body: await readBody(req) }), origin);
    return;
  }
  const fault: Fault | undefined = ctx.faults.take(head.method, head.path);
  if (fault?.action === 'cut') {
    const call: CallRecord = ctx.calls.record(head);
    call.fault = { id: fault.id, action: fault.action };
    if (fault.delayMs) await sleep(fault.delayMs);
    cut(res);
    return;
  }
  const limit = fault?.action === 'truncate-request' ? fault.bytes : undefined;
  const request = { ...head, body: await readBody(req, limit) };
  const call = ctx.calls.record(request);
  if (fault) call.fault = { id: fault.id, action: fault.action };
  if (fault?.delayMs) await sleep(fault.delayMs);

  let reply: Reply;
  if (fault?.action === 'respond') reply = faultReply(fault);
  else if (head.method === 'OPTIONS') reply = preflight(origin);
  else {
    try {
      reply = await route(request);
    } catch (error) {
      process.stderr.write(`[peers] ${head.method} ${head.path} failed: ${(error as Error).stack ?? error}\n`);
      reply = json(500, { message: 'stand-in failure', detail: String((error as Error).message ?? error) });
    }
  }
  if (fault?.action === 'drop-response' || fault?.action === 'truncate-request') {
    cut(res);
    return;
  }
  call.status = reply.status;
  write(res, reply, origin, fault?.action === 'cut-mid-body' ? fault.bytes ?? 0 : undefined);
}
