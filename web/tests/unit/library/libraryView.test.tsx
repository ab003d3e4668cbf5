// The library page with its real catalog texts: tabs and their stored choice, the dictation filter,
// copying with the notice and check mark, deleting, and rows opened in full.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { I18nProvider } from '../../../src/i18n/I18nProvider';
import * as bridge from '../../../src/shell/bridge';
import * as queries from '../../../src/library/queries';
import { LIBRARY_MODE_KEY, LibraryView, NOTICE_MS, type LibraryViewProps } from '../../../src/library/LibraryView';
import type { TranscriptRow } from '../../../src/library/transcriptRow';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

const meeting: TranscriptRow = {
  id: 'm1', title: 'Budget (Q3)', created_at: '2026-01-02T10:00:00+00:00', duration_seconds: 125, language: 'en',
  source: 'import', ai_insights_status: 'completed',
};
const props = (extra: Partial<LibraryViewProps> = {}): LibraryViewProps => ({
  account: { library: [meeting], libraryTotal: 3, recoveredDictations: [{ id: 'r1', created_at: '2026-01-01T08:00:00Z', duration_seconds: 4, transcript: 'Recovered words' }] },
  localDictations: [{ id: 'l1', createdAt: '2026-01-03T09:00:00Z', durationSeconds: 61, text: 'Call the bakery' }],
  loading: false, onRefresh: vi.fn(), onDeleteDictation: vi.fn(), showDictationsRequest: 0, ...extra,
});

function mount(p: LibraryViewProps) {
  act(() => root.render(<I18nProvider><LibraryView {...p} /></I18nProvider>));
}
const text = () => container.textContent ?? '';
const button = (label: string) => container.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;
const tab = (name: string) => [...container.querySelectorAll('[role=tab]')].find((t) => t.textContent?.startsWith(name)) as HTMLButtonElement;
function type(value: string) {
  const input = container.querySelector('input[type=search]') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  localStorage.clear();
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('library view', () => {
  it('lists both kinds of dictation newest first, filters them by any text, and deletes only local ones', async () => {
    const p = props();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    mount(p);
    expect(tab('Quick dictations').getAttribute('aria-selected')).toBe('true');
    const rows = [...container.querySelectorAll('.dictation-row')].map((r) => r.textContent);
    expect(rows[0]).toContain('Call the bakery');
    expect(rows[0]).toContain('1:01 · Only on this computer');
    expect(rows[1]).toContain('Recovered audio');
    expect(container.querySelectorAll('[aria-label="Delete local dictation"]')).toHaveLength(1);
    type('B');
    expect(container.querySelectorAll('.dictation-row')).toHaveLength(1);
    type('zzz');
    expect(text()).toContain('No matches for “zzz”.');
    type('');
    await act(async () => button('Delete local dictation').click());
    expect(p.onDeleteDictation).toHaveBeenCalledWith('l1');
  });

  it('copies a dictation with a notice and a check mark that last 1.8 s', async () => {
    const copy = vi.spyOn(bridge, 'copyText').mockResolvedValue();
    mount(props());
    await act(async () => button('Copy dictation').click());
    expect(copy).toHaveBeenCalledWith('Call the bakery');
    expect(container.querySelector('.library-notice')!.textContent).toBe('Copied');
    expect(container.querySelector('.dictation-row .lucide-check')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(NOTICE_MS));
    expect(container.querySelector('.library-notice')!.textContent).toBe('');
    copy.mockRejectedValueOnce(new Error('no clipboard'));
    await act(async () => button('Copy dictation').click());
    expect(container.querySelector('.library-notice.error')!.textContent).toBe('Copy failed — try again');
  });

  it('shows meetings with their facts, copies a row in the default format after reading it in full, and opens it', async () => {
    const full = { ...meeting, transcript: 'We agreed.', speaker_segments: null, ai_insights: { summary: 'Short.' } };
    const detail = vi.spyOn(queries, 'openTranscriptDetail').mockResolvedValue(full);
    const copy = vi.spyOn(bridge, 'copyText').mockResolvedValue();
    const onOpenTranscript = vi.fn();
    mount(props({ onOpenTranscript }));
    act(() => tab('Meetings & recordings').click());
    expect(localStorage.getItem(LIBRARY_MODE_KEY)).toBe('meetings');
    expect(tab('Meetings & recordings').textContent).toContain('3');
    const row = container.querySelector('.meeting-row')!;
    expect(row.textContent).toContain('2:05 · EN · Import');
    expect(row.textContent).toContain('Zovoz Ezezo');
    expect(text()).toContain('Showing 1 of 3 items.');
    expect(text()).toContain('Load more');

    const format = container.querySelector('select') as HTMLSelectElement;
    act(() => {
      format.value = 'notes';
      format.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(localStorage.getItem('quillnote.desktop.libraryCopyFormat')).toBe('notes');
    await act(async () => button('Copy Budget (Q3)').click());
    expect(copy).toHaveBeenCalledWith('Budget (Q3)\n\nSummary\nShort.');
    expect(onOpenTranscript).not.toHaveBeenCalled();

    await act(async () => (row as HTMLElement).click());
    expect(detail).toHaveBeenLastCalledWith(meeting);
    expect(onOpenTranscript).toHaveBeenCalledWith(full);

    detail.mockRejectedValueOnce(new Error('Sign in to open this transcript.'));
    await act(async () => button('Edit Budget (Q3)').click());
    expect(container.querySelector('.library-notice.error')!.textContent).toBe('Sign in to open this transcript.');
  });

  it('shows the spinner in place of the rows while a new search waits, then only its answer', async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
    let answer!: (page: queries.LibraryPage) => void;
    const load = vi.spyOn(queries, 'loadLibraryPage').mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    mount(props());
    const list = () => container.querySelector('.library-list') as HTMLElement;
    type('bu');
    expect(text()).toContain('Searching…');
    expect(list().hidden).toBe(true);
    expect(text()).not.toContain('Load more');
    await act(async () => vi.advanceTimersByTime(450));
    expect(load).toHaveBeenCalledWith({ search: 'bu' });
    await act(async () => answer({ items: [{ ...meeting, id: 'm9', title: 'Budget plan' }], hasMore: false }));
    expect(text()).not.toContain('Searching…');
    expect(list().hidden).toBe(false);
    expect([...list().querySelectorAll('.library-row-title')].map((r) => r.textContent)).toEqual(['Budget plan']);
  });

  it('returns to the dictations tab when the shell asks', () => {
    localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
    mount(props());
    expect(tab('Meetings & recordings').getAttribute('aria-selected')).toBe('true');
    const onCloseTranscript = vi.fn();
    mount(props({ showDictationsRequest: 1, onCloseTranscript }));
    expect(tab('Quick dictations').getAttribute('aria-selected')).toBe('true');
    expect(onCloseTranscript).toHaveBeenCalledTimes(1);
  });
});
