// What tests written in TypeScript import.
export { startPeers, FIXED_PORTS, TEST_ANON_KEY, type Peers, type PeersOptions } from './peers.ts';
export { PeersControl, trustingFetch } from './client.ts';
export type { FaultSpec, FaultAction, CallRecord } from './faults.ts';
export type { SpeechStep, SpeechToken, SpeechSessionRecord } from './speech/log.ts';
export type { Session } from './auth/sessions.ts';
