// Calendar matching: recording windows, event ranking and attendees, names from addresses, source hints
// from the activity string, the one-to-one proposal, and local recording times.
import { describe, expect, it } from 'vitest';

import { localText, parseLocalText, validLocalRange } from '../../../src/calendar/localTime';
import { nameFromEmail, oneToOneProposal, participantSuggestions } from '../../../src/calendar/participants';
import { eventAttendees, rankEvents, type CalendarEvent } from '../../../src/calendar/ranking';
import { recordingWindow } from '../../../src/calendar/recordingWindow';
import { speakerSourceHints, type SourceHint } from '../../../src/calendar/sourceHints';
import type { TimedWord } from '../../../src/library/transcriptRow';

const at = (hhmm: string) => Date.parse(`2026-12-10T${hhmm}:00Z`);
const event = (id: string, from: string, to: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, title: id, start: { timestampMs: at(from), timeZone: 'Europe/Oslo' }, end: { timestampMs: at(to), timeZone: 'Europe/Oslo' }, ...extra,
});

describe('recording window', () => {
  it.each([
    [{ recording_started_at: '2026-12-10T10:00:00Z', recording_ended_at: '2026-12-10T11:00:00+00:00' }, [at('10:00'), at('11:00')]],
    [{ recording_started_at: '2026-12-10T10:00:00Z', duration_seconds: 600 }, [at('10:00'), at('10:10')]],
    [{ recording_started_at: '2026-12-10T10:00:00', duration_seconds: 600 }, null], // no zone: not counted
    [{ original_filename: 'QuillNote Desktop meeting started 2026-12-10T10-00-00-250Z.wav', duration_seconds: 60 }, [at('10:00') + 250, at('10:01') + 250]],
    [{ original_filename: 'QuillNote Mac meeting started 2026-12-10T10-00-00Z.m4a', duration_seconds: 60 }, [at('10:00'), at('10:01')]],
    [{ original_filename: 'quillnote desktop meeting started 2026-12-10T10-00-00Z.wav', duration_seconds: 60 }, null],
    [{ recording_started_at: '2026-12-10T10:00:00Z', recording_ended_at: '2026-12-11T10:00:01Z' }, null], // over 24 h
    [{ recording_started_at: '2026-12-10T10:00:00Z' }, null],
  ])('%o → %o', (row, window) => {
    const found = recordingWindow(row);
    expect(found ? [found.start, found.end] : null).toEqual(window);
  });
});

describe('ranking', () => {
  const window = { start: at('10:00'), end: at('11:00') };
  it('orders exact, overlapping and nearby events and drops the far ones', () => {
    const ranked = rankEvents(
      [
        event('nearby', '11:20', '11:40'),
        event('overlap', '09:30', '10:30'),
        event('exact', '10:00', '11:00'),
        event('far', '09:00', '09:25'),
        event('touching', '09:00', '10:00'),
        event('cancelled', '10:00', '11:00', { status: 'cancelled' }),
        event('allday', '10:00', '11:00', { isAllDay: true }),
        event('badzone', '10:00', '11:00', { start: { timestampMs: at('10:00'), timeZone: 'Mars/Olympus' } }),
      ],
      window,
    );
    expect(ranked.map((m) => m.event.id)).toEqual(['exact', 'overlap', 'touching', 'nearby']);
    expect(ranked[0].score).toBe(1400);
    expect(ranked[2]).toMatchObject({ match: 'nearby', gapMs: 0, score: 100 });
    expect(ranked[3].score).toBeCloseTo(33.33, 2);
  });

  it('counts attendees once, without rooms and refusals', () => {
    const attendees = eventAttendees(event('e', '10:00', '11:00', {
      attendees: [
        { displayName: ' Anna Berg ', email: 'Anna@Example.com' },
        { displayName: 'Anna B.', email: 'anna@example.com' },
        { displayName: 'Room 4', email: 'room4@example.com', isResource: true },
        { displayName: 'Carl', email: 'carl@example.com', responseStatus: 'declined' },
        { displayName: 'Dora' },
        { displayName: 'DORA' },
        { displayName: ' ', email: ' ' },
      ],
    }));
    expect(attendees).toEqual([{ displayName: 'Anna Berg', email: 'anna@example.com' }, { displayName: 'Dora' }]);
  });
});

describe('names', () => {
  it.each([
    ['first.last+tag@example.com', 'First Last'],
    ['jean-luc_PICARD@starfleet.org', 'Jean Luc Picard'],
    ['support@example.com', undefined],
    ['ab.cd.ef.gh.ij@example.com', undefined],
    ['a.b@example.com', undefined],
    ['anna2@example.com', undefined],
    ['anna@localhost', undefined],
    ['øyvind.ås@example.no', 'Øyvind Ås'],
  ])('%s → %s', (address, name) => expect(nameFromEmail(address)).toBe(name));

  it('takes the calendar name, else the account name for the user, else one from the address', () => {
    const account = { email: 'Me@Example.com', displayName: 'Mia Meyer' };
    expect(participantSuggestions([{ displayName: 'Ann <x@y>', email: 'me@example.com' }, { email: 'bo.berg@example.com' }, { displayName: 'Cy' }, { email: 'info@example.com' }], account)).toEqual([
      { id: 'me@example.com', email: 'me@example.com', name: 'Mia Meyer', source: 'account' },
      { id: 'bo.berg@example.com', email: 'bo.berg@example.com', name: 'Bo Berg', source: 'email' },
      { id: 'calendar-name:2', name: 'Cy', source: 'calendar' },
      { id: 'info@example.com', email: 'info@example.com', name: '', source: 'unavailable' },
    ]);
  });
});

describe('source hints and the one-to-one proposal', () => {
  const word = (speaker: string, startMs: number, endMs: number) => ({ text: 'w', speaker, startMs, endMs });
  // 20 s: the first 8 s on the microphone, then 2 s of silence, then 10 s of computer audio.
  const activity = { version: 1, windowMs: 500, bins: 'm'.repeat(16) + '0'.repeat(4) + 's'.repeat(20) };
  const words = [word('1', 0, 3900), word('1', 3900, 7000), word('2', 10_000, 19_000)];

  it('decides each side from enough clear evidence, and ignores microphone windows next to computer audio', () => {
    const hints = speakerSourceHints(activity, words, 20);
    expect(hints.get('1')).toMatchObject({ source: 'microphone', confidence: 'likely', evidenceMs: 7000 });
    expect(hints.get('2')).toMatchObject({ source: 'system_audio', confidence: 'likely', evidenceMs: 9000 });

    const bordering = { ...activity, bins: 'm'.repeat(16) + 's'.repeat(24) };
    // Of 6–8 s only 6–7 s count: the last two windows lie within two windows of computer audio.
    expect(speakerSourceHints(bordering, [word('1', 6000, 8000)], 20).get('1')).toMatchObject({ source: 'uncertain', evidenceMs: 1000 });
    expect(speakerSourceHints(activity, [word('1', 0, 2900)], 20).get('1')?.source).toBe('uncertain');
    expect(speakerSourceHints({ ...activity, version: 2 }, words, 20).size).toBe(0);
    expect(speakerSourceHints(activity, words, 0).size).toBe(0);
  });

  it('merges each speaker\'s words in time order whatever order they come in, and counts only usable words', () => {
    // 13 s: microphone, one both-sources window at 3–3.5 s, microphone to 7 s, 1 s of silence, computer audio.
    const mixed = { version: 1, windowMs: 500, bins: 'mmmmmm' + 'b' + 'mmmmmmm' + '00' + 'ssssssssss' };
    const loose = (speaker: unknown, startMs: number, endMs: number) => ({ text: 'w', speaker, startMs, endMs }) as TimedWord;
    const hints = speakerSourceHints(mixed, [
      loose('2', 9000, 11_750), loose(1, 250, 1250), loose('1', 1000, 2600), loose('1', 2600, 2900), loose('1', 4100.5, 6999.25),
      loose(2, 8000, 8600), loose('1', 3000, 3400), loose('3', 11_500, 13_000), loose('3', 11_000, 11_900), loose(null, 0, 5000),
      loose('1', -5, 100), loose('1', 700, 700), loose('2', Number.NaN, 9000),
    ], 12);
    expect([...hints]).toEqual([
      ['2', { source: 'system_audio', confidence: 'likely', evidenceMs: 3350, coverage: 1 }],
      ['1', { source: 'uncertain', confidence: 'unknown', evidenceMs: 4249.25, coverage: 0.7143097289346502 }],
      ['3', { source: 'uncertain', confidence: 'unknown', evidenceMs: 2000, coverage: 1 }],
    ]);
  });

  const hints = new Map<string, SourceHint>([
    ['1', { source: 'microphone', confidence: 'likely', evidenceMs: 7000, coverage: 1 }],
    ['2', { source: 'system_audio', confidence: 'likely', evidenceMs: 9000, coverage: 1 }],
  ]);
  const account = { email: 'me@example.com' };
  const people = participantSuggestions([{ displayName: 'Mia', email: 'me@example.com' }, { displayName: 'Bo', email: 'bo@example.com' }], account);

  it.each([
    ['a clear call of two', {}, { '1': 'Mia', '2': 'Bo' }],
    ['a speaker with a name keeps it', { current: { '2': 'Bobby' } }, { '1': 'Mia' }],
    ['three speakers', { speakers: ['1', '2', '3'] }, {}],
    ['the user not among the attendees', { account: { email: 'x@example.com' } }, {}],
    ['both speakers on the microphone', { hints: new Map([['1', hints.get('1')!], ['2', hints.get('1')!]]) }, {}],
    ['the same name twice', { participants: participantSuggestions([{ displayName: 'Bo', email: 'me@example.com' }, { displayName: 'bo', email: 'b@x.io' }], account) }, {}],
  ])('%s', (_name, change: Record<string, unknown>, proposal) => {
    const current = (change.current ?? {}) as Record<string, string>;
    expect(oneToOneProposal({
      speakers: (change.speakers as string[]) ?? ['1', '2'],
      participants: (change.participants as typeof people) ?? people,
      account: (change.account as typeof account) ?? account,
      hints: (change.hints as typeof hints) ?? hints,
      currentName: (s) => current[s] ?? '',
    })).toEqual(proposal);
  });
});

describe('local recording times', () => {
  it.each([
    ['2026-04-31T10:00', null],
    ['2026-12-10T24:00', null],
    ['2026-12-10T9:00', null],
    ['2026-12-10T10:00:60', null],
  ])('%s is refused', (text, parsed) => expect(parseLocalText(text)).toBe(parsed));

  it('round-trips a local time and bounds the range to 24 hours', () => {
    const start = parseLocalText('2026-12-10T10:00')!;
    expect(localText(start)).toBe('2026-12-10T10:00:00');
    expect(validLocalRange('2026-12-10T10:00', '2026-12-11T10:00')).not.toBeNull();
    expect(validLocalRange('2026-12-10T10:00', '2026-12-11T10:00:01')).toBeNull();
    expect(validLocalRange('2026-12-10T10:00', '2026-12-10T10:00')).toBeNull();
  });

  it('refuses a time skipped by the daylight-saving change', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Europe/Oslo';
    try {
      expect(parseLocalText('2026-03-29T02:30')).toBeNull();
      expect(parseLocalText('2026-03-29T03:30')).not.toBeNull();
    } finally {
      process.env.TZ = zone;
    }
  });
});
