// Command line of the stand-ins, for tests that are not written in TypeScript.
//   bin/peers [--fixed] [--backend-port N] [--speech-port N] [--ca-dir DIR] [--port-wait-ms N] [--exit-on-stdin-eof]
// When both servers listen, one JSON line goes to standard output:
//   {"ready":true,"backendUrl":…,"speechUrl":…,"controlUrl":…,"anonKey":…,"caFile":…,"spkiSha256":…,"pid":…}
// SIGTERM or SIGINT (or, with --exit-on-stdin-eof, the end of standard input) stops them.
import { parseArgs } from 'node:util';
import { FIXED_PORTS, startPeers } from './peers.ts';

const { values } = parseArgs({
  options: {
    fixed: { type: 'boolean', default: false },
    'backend-port': { type: 'string' },
    'speech-port': { type: 'string' },
    'ca-dir': { type: 'string' },
    'port-wait-ms': { type: 'string' },
    'exit-on-stdin-eof': { type: 'boolean', default: false },
  },
});

const port = (text: string | undefined, fixed: number) => (text !== undefined ? Number(text) : values.fixed ? fixed : 0);

const peers = await startPeers({
  backendPort: port(values['backend-port'], FIXED_PORTS.backend),
  speechPort: port(values['speech-port'], FIXED_PORTS.speech),
  caDir: values['ca-dir'],
  // Fixed ports are shared by every run on the machine: wait for another run's stand-ins to go.
  portWaitMs: Number(values['port-wait-ms'] ?? (values.fixed ? 300_000 : 0)),
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await peers.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (values['exit-on-stdin-eof']) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}

process.stdout.write(`${JSON.stringify({
  ready: true,
  backendUrl: peers.backendUrl,
  speechUrl: peers.speechUrl,
  controlUrl: `${peers.backendUrl}/__control`,
  anonKey: peers.anonKey,
  caFile: peers.tls.caFile,
  spkiSha256: peers.tls.spkiSha256,
  pid: process.pid,
})}\n`);
