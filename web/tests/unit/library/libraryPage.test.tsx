// The library as the main layout mounts it: it shows the shell's account data and follows every refresh
// of it, refreshes through the shell, comes to the quick dictations when the shell asks (closing an open
// transcript), reports a copy or a reload that failed inside a dialog in its own notice line, and lays a row
// reloaded after a save over the search results.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AccountSummary } from '../../../src/auth/accountSummary';
import { LibraryPage } from '../../../src/library/LibraryPage';
import { LIBRARY_MODE_KEY } from '../../../src/library/LibraryView';
import type { RecoveredDictationRow } from '../../../src/library/queries';
import type { TranscriptRow } from '../../../src/library/transcriptRow';
import { MainPageContext, type MainPage } from '../../../src/main/mainPage';
import { viewHarness } from '../support/view';

const io = vi.hoisted(() => ({ forget: vi.fn(), copy: vi.fn(), list: vi.fn(), page: vi.fn(), detail: vi.fn(), title: vi.fn() }));
vi.mock('../../../src/library/queries', async (actual) => ({
  ...(await actual<typeof import('../../../src/library/queries')>()),
  forgetRecoveredDictations: io.forget,
  loadLibraryPage: io.page,
  loadTranscriptDetail: io.detail,
}));
vi.mock('../../../src/transcriptDetail/detailWrites', async (actual) => ({
  ...(await actual<typeof import('../../../src/transcriptDetail/detailWrites')>()),
  saveTitle: io.title,
}));
vi.mock('../../../src/shell/bridge', async (actual) => ({
  ...(await actual<typeof import('../../../src/shell/bridge')>()),
  copyText: io.copy,
}));
vi.mock('../../../src/history/localHistory', async (actual) => ({
  ...(await actual<typeof import('../../../src/history/localHistory')>()),
  pageLocalHistory: () => ({ list: io.list, edit: vi.fn(), delete: vi.fn() }),
}));
vi.mock('../../../src/localAudio/localAudio', async (actual) => {
  const real = await actual<typeof import('../../../src/localAudio/localAudio')>();
  const none = { transcriptSource: async () => undefined, dictationSource: async () => undefined, keepEnabled: () => true, since: () => 0 };
  return { ...real, pageLocalAudio: () => none };
});

const view = viewHarness();

// A row read in full, so opening it needs no backend.
const meeting: TranscriptRow = {
  id: 'm1', title: 'Weekly', created_at: '2026-12-10T10:00:00Z', duration_seconds: 60, language: 'en', source: 'recording',
  status: 'completed', ai_insights_status: 'completed', transcript: 'We met.', speaker_segments: null, ai_insights: null,
};
const recovered = (id: string, transcript: string): RecoveredDictationRow => ({
  id, created_at: '2026-12-11T08:00:00Z', duration_seconds: 3, transcript,
});
const summary = (recoveredDictations: RecoveredDictationRow[]): AccountSummary<TranscriptRow, RecoveredDictationRow> => ({
  smartNotesLanguage: 'auto', periodStartDate: '2026-12-01', periodEndDate: '2026-12-31', dictationsThisMonth: 0,
  dictationSecondsThisMonth: 0, library: [meeting], libraryTotal: 1, recoveredDictations,
});

function shell(extra: Partial<MainPage>): MainPage {
  return {
    session: { user: { id: 'u1', email: 'ada@example.com', user_metadata: {} } }, userId: 'u1',
    account: { summary: summary([]), loading: false, error: '' }, refreshAccountSummary: vi.fn(), libraryDictationsRequest: 0,
    ...extra,
  } as unknown as MainPage;
}
const show = (main: MainPage) => view.mount(<MainPageContext.Provider value={main}><LibraryPage /></MainPageContext.Provider>);
const settle = () => act(async () => undefined);
const text = () => view.container().textContent ?? '';
const tab = (name: string) => [...view.container().querySelectorAll('[role=tab]')].find((t) => t.textContent?.startsWith(name))!;
const dialog = () => document.querySelector('[role=dialog]');

beforeEach(() => {
  localStorage.clear();
  Object.values(io).forEach((f) => f.mockReset());
  io.list.mockResolvedValue([]);
});
afterEach(() => document.querySelectorAll('[role=dialog]').forEach((d) => d.remove()));

describe('library page', () => {
  it("shows the shell's account data, follows its refreshes, and refreshes through the shell", async () => {
    const refreshAccountSummary = vi.fn();
    show(shell({ refreshAccountSummary }));
    await settle();
    expect(refreshAccountSummary).toHaveBeenCalledTimes(1); // opening the library shows what the backend holds now
    expect(tab('Quick dictations').textContent).toContain('0');
    expect(tab('Meetings & recordings').textContent).toContain('1');

    // Backups settled: the shell forgot the recovered dictations and loaded its summary again.
    show(shell({ refreshAccountSummary, account: { summary: summary([recovered('r1', 'Recovered words')]), loading: false, error: '' } }));
    expect(text()).toContain('Recovered words');

    refreshAccountSummary.mockClear();
    io.forget.mockClear();
    io.list.mockClear();
    await act(async () => view.button('Refresh')!.click());
    expect(io.forget).toHaveBeenCalledTimes(1);
    expect(refreshAccountSummary).toHaveBeenCalledTimes(1);
    expect(io.list).toHaveBeenCalledWith('u1');
  });

  it('comes to the quick dictations when the shell asks, closing the open transcript', async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
    show(shell({}));
    await settle();
    await act(async () => (view.container().querySelector('.meeting-row') as HTMLElement).click());
    expect(dialog()).not.toBeNull();
    show(shell({ libraryDictationsRequest: 1 }));
    expect(dialog()).toBeNull();
    expect(tab('Quick dictations').getAttribute('aria-selected')).toBe('true');
  });

  it("reports a copy that failed inside the transcript dialog in the library's notice", async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
    io.copy.mockRejectedValue(new Error('no clipboard'));
    show(shell({}));
    await settle();
    await act(async () => (view.container().querySelector('.meeting-row') as HTMLElement).click());
    const textOnly = [...dialog()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Text only')!;
    await act(async () => textOnly.click());
    expect(view.container().querySelector('.library-notice.error')?.textContent).toBe('Copy failed — try again');
  });

  it('lays the row reloaded after a save over the search results, and reports a reload that failed', async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, 'meetings');
    io.page.mockResolvedValue({ items: [{ ...meeting, id: 'm2', title: 'Found weekly' }], hasMore: false });
    show(shell({}));
    await settle();
    const search = view.container().querySelector<HTMLInputElement>('input[type=search]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, 'weekly');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await vi.waitFor(() => expect(text()).toContain('Found weekly'), { timeout: 3_000 });
    await act(async () => (view.container().querySelector('.meeting-row') as HTMLElement).click());

    const rename = async (title: string) => {
      io.title.mockResolvedValue(title);
      await act(async () => dialog()!.querySelector<HTMLButtonElement>('button[aria-label="Edit title"]')!.click());
      const input = dialog()!.querySelector<HTMLInputElement>('input[aria-label="Edit title"]')!;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, title);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await act(async () => [...dialog()!.querySelectorAll('button')].find((b) => b.textContent === 'Save')!.click());
      await settle();
    };
    io.detail.mockRejectedValue(new Error('offline'));
    await rename('Not reloaded');
    expect(view.container().querySelector('.library-notice.error')?.textContent).toBe('Could not refresh the note. Please reopen it.');

    io.detail.mockResolvedValue({ ...meeting, id: 'm2', title: 'Renamed weekly' });
    await rename('Renamed weekly');
    expect(view.container().querySelector('.meeting-row')?.textContent).toContain('Renamed weekly');
  });
});
