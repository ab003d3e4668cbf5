// Golden texts of the five clipboard formats and the Markdown file, and the file names.
import { describe, expect, it } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { buildCopyText, readDefaultCopyFormat } from '../../../src/library/copyText';
import { buildMarkdownExport, markdownFileName } from '../../../src/library/markdown';
import type { TranscriptRow } from '../../../src/library/transcriptRow';

const segments = [
  { speaker: '1', startMs: 0, endMs: 4000, text: 'Welcome everyone.' },
  { speaker: '2', startMs: 3_725_400, endMs: 3_730_000, text: 'Thanks, glad to be here.' },
];

const full: TranscriptRow = {
  id: 'a1', title: '  Weekly #sync\r\nplanning_v2  ', created_at: '2025-01-31T09:05:00+00:00', duration_seconds: 3725.4,
  language: 'en', transcript: 'Welcome everyone. Thanks, glad to be here.', speaker_segments: segments,
  speaker_labels: { 1: 'Ada [host]' }, transcript_edited_at: null,
  ai_insights: {
    summary: 'We planned the week.', decisions: ['Ship on Friday'],
    action_items: [{ task: 'Write notes', owner: 'Ada' }, { task: 'Book room' }],
  },
};
const plain: TranscriptRow = {
  id: 'b2', title: null, created_at: '2025-02-01T00:00:00.5Z', duration_seconds: 59.5, language: 'de',
  transcript: 'Just one block of text.', speaker_segments: null, speaker_labels: null, ai_insights: null,
};
const emptyNotes: TranscriptRow = { ...plain, title: 'Notes only', ai_insights: {} };

describe('copy formats (English headings in every language)', () => {
  const cases: [string, TranscriptRow, string | undefined, string][] = [
    ['notes', full, 'notes',
      'Weekly #sync\r\nplanning_v2\n\nSummary\nWe planned the week.\n\nDecisions\n• Ship on Friday\n\n'
      + 'Action items\n• Write notes (Owner: Ada)\n• Book room'],
    ['text', full, 'text', 'Weekly #sync\r\nplanning_v2\n\nWelcome everyone. Thanks, glad to be here.'],
    ['speakers', full, 'speakers',
      'Weekly #sync\r\nplanning_v2\n\nAda [host]\nWelcome everyone.\n\nSpeaker 2\nThanks, glad to be here.'],
    ['timestamps (minutes past the hour, no hour field)', full, 'timestamps',
      'Weekly #sync\r\nplanning_v2\n\nAda [host] · 0:00\nWelcome everyone.\n\nSpeaker 2 · 62:05\nThanks, glad to be here.'],
    ['full', full, 'full',
      'Weekly #sync\r\nplanning_v2\n\nSummary\nWe planned the week.\n\nDecisions\n• Ship on Friday\n\n'
      + 'Action items\n• Write notes (Owner: Ada)\n• Book room\n\nAda [host]\nWelcome everyone.\n\nSpeaker 2\nThanks, glad to be here.'],
    ['no format means speaker turns', full, undefined,
      'Weekly #sync\r\nplanning_v2\n\nAda [host]\nWelcome everyone.\n\nSpeaker 2\nThanks, glad to be here.'],
    ['an unknown format means speaker turns', plain, 'fancy', 'Untitled transcript\n\nJust one block of text.'],
    ['notes without a record: the title alone', plain, 'notes', 'Untitled transcript'],
    ['an empty notes record: the title alone', emptyNotes, 'notes', 'Notes only'],
    ['full without notes or segments', plain, 'full', 'Untitled transcript\n\nJust one block of text.'],
    ['timestamps without segments: the transcript', plain, 'timestamps', 'Untitled transcript\n\nJust one block of text.'],
    ['nothing at all', { id: 'c', created_at: '2025-01-01T00:00:00Z', title: ' ' }, 'full', 'Untitled transcript'],
  ];
  it.each(cases)('%s', (_name, row, format, expected) => {
    expect(buildCopyText(row, format)).toBe(expected);
  });

  it('reads the stored default, and anything unknown as "full"', () => {
    const storage = (value: string | null) => ({ getItem: () => value });
    expect([readDefaultCopyFormat(storage('timestamps')), readDefaultCopyFormat(storage('html')),
      readDefaultCopyFormat(storage(null)), readDefaultCopyFormat(undefined)]).toEqual(['timestamps', 'full', 'full', 'full']);
  });
});

describe('Markdown export', () => {
  const englishFull = [
    '# Weekly \\#sync planning\\_v2',
    '',
    'Date: 2025-01-31T09:05:00.000Z  ',
    'Duration: 1:02:05  ',
    'Language: en',
    '',
    '## Zovoz Ezezo',
    '',
    '### Summary',
    '',
    'We planned the week.',
    '',
    '### Decisions',
    '',
    '- Ship on Friday',
    '',
    '### Action items',
    '',
    '- [ ] Write notes — Ada',
    '- [ ] Book room',
    '',
    '## Transcript',
    '',
    '### Ada \\[host\\] · 0:00',
    '',
    'Welcome everyone.',
    '',
    '### Speaker 2 · 1:02:05',
    '',
    'Thanks, glad to be here.',
    '',
  ].join('\n');

  const cases: [string, TranscriptRow, 'en' | 'de', string][] = [
    ['notes, segments, labels; a heading title on one line, escaped', { ...full, title: 'Weekly #sync\r\nplanning_v2' }, 'en', englishFull],
    ['German headings, untitled, no notes, one plain block', plain, 'de',
      '# Transkript ohne Titel\n\nDatum: 2025-02-01T00:00:00.500Z  \nDauer: 1:00  \nSprache: de\n\n## Transkript\n\nJust one block of text.\n'],
    ['German speaker fallback; an empty notes record keeps its heading', { ...emptyNotes, speaker_segments: segments, transcript: full.transcript }, 'de',
      '# Notes only\n\nDatum: 2025-02-01T00:00:00.500Z  \nDauer: 1:00  \nSprache: de\n\n## Zovoz Ezezo\n\n## Transkript\n\n'
      + '### Sprecher 1 · 0:00\n\nWelcome everyone.\n\n### Sprecher 2 · 1:02:05\n\nThanks, glad to be here.\n'],
    ['no transcript at all', { id: 'x', created_at: '2025-03-01T12:00:00Z', title: '<b>*x*</b> `y`' }, 'en',
      '# \\<b\\>\\*x\\*\\</b\\> \\`y\\`\n\nDate: 2025-03-01T12:00:00.000Z  \nDuration: 0:00  \nLanguage: \n\n## Transcript\n\n\n'],
  ];
  it.each(cases)('%s', (_name, row, locale, expected) => {
    expect(buildMarkdownExport(row, CATALOGS[locale])).toBe(expected);
  });

  it('refuses a row without a valid creation time', () => {
    expect(() => buildMarkdownExport({ ...plain, created_at: 'yesterday' }, CATALOGS.en)).toThrow();
  });
});

describe('file names', () => {
  const long = '😀'.repeat(120);
  const cases: [string | null, string][] = [
    ['Weekly sync', 'Weekly sync.md'],
    ['a/b:c?', 'a-b-c-.md'],
    ['<x>|"y"\\z*\u0007', '-x---y--z--.md'],
    ['con.notes', 'QuillNote con.notes.md'],
    ['LPT9', 'QuillNote LPT9.md'],
    ['COM10', 'COM10.md'],
    [' . . .. ', 'QuillNote transcript.md'],
    ['', 'QuillNote transcript.md'],
    [null, 'QuillNote transcript.md'],
    ['Notes...  ', 'Notes.md'],
    [`${long}`, `${'😀'.repeat(100)}.md`],
  ];
  it.each(cases)('%j → %s', (title, expected) => {
    expect(markdownFileName(title)).toBe(expected);
  });
});
