// The main page's timing rules and its settings requests, with fake timers and a mounted settings page.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { coalesceDeviceChanges } from '../../../src/main/startup/deviceChanges';
import { LIBRARY_POLL_MS, singleFlight, useLibraryProgress } from '../../../src/main/startup/account';
import { useSettingsTarget } from '../../../src/main/settingsTarget';
import type { AccountState, MainPageId, SettingsTarget } from '../../../src/main/mainPage';
import type { TranscriptRow } from '../../../src/library/transcriptRow';

const refreshLibrary = vi.hoisted(() => vi.fn());
vi.mock('../../../src/library/queries', async (actual) => ({
  ...(await actual<typeof import('../../../src/library/queries')>()),
  refreshLibrary,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('device changes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a burst of 5 events refreshes once, 250 ms after the last', () => {
    const settled = vi.fn();
    const changes = coalesceDeviceChanges(settled);
    for (let i = 0; i < 5; i++) {
      changes.changed();
      vi.advanceTimersByTime(100);
    }
    expect(settled).not.toHaveBeenCalled();
    vi.advanceTimersByTime(149);
    expect(settled).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(settled).toHaveBeenCalledTimes(1);
    changes.changed();
    changes.dispose();
    vi.advanceTimersByTime(1000);
    expect(settled).toHaveBeenCalledTimes(1);
  });
});

describe('polls', () => {
  it('never start a round while one is in flight, and start again after it ends', async () => {
    let finish!: () => void;
    const work = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const round = singleFlight(work);
    expect(round()).toBe(true);
    expect(round()).toBe(false);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(round()).toBe(true);
    expect(work).toHaveBeenCalledTimes(2);
  });
});

describe('library progress', () => {
  const row = (id: string, status: string) => ({ id, created_at: '2026-12-01T10:00:00Z', status }) as TranscriptRow;
  let root: Root;
  let container: HTMLDivElement;
  let account: AccountState;
  function Poll({ library }: { library: TranscriptRow[] }) {
    useLibraryProgress(library, (next) => {
      account = typeof next === 'function' ? next(account) : next;
    });
    return null;
  }
  beforeEach(() => {
    vi.useFakeTimers();
    container = document.createElement('div');
    root = createRoot(container);
    refreshLibrary.mockReset();
  });
  afterEach(() => {
    act(() => root.unmount());
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('reads the first page again every 30 s while a transcript is in progress and the page is visible, into the summary', async () => {
    const waiting = row('a', 'processing');
    account = { summary: { library: [waiting], libraryTotal: 1 } as AccountState['summary'], loading: false, error: 'old' };
    refreshLibrary.mockResolvedValue({ library: [row('a', 'completed'), row('b', 'completed')], libraryTotal: 2 });
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => root.render(<Poll library={[waiting]} />));
    await act(async () => vi.advanceTimersByTime(LIBRARY_POLL_MS));
    expect(refreshLibrary).not.toHaveBeenCalled();

    visibility.mockReturnValue('visible');
    await act(async () => vi.advanceTimersByTime(LIBRARY_POLL_MS));
    expect(refreshLibrary).toHaveBeenCalledTimes(1);
    expect(account.summary?.library.map((r) => r.status)).toEqual(['completed', 'completed']);
    expect(account.summary?.libraryTotal).toBe(2);
    expect(account.error).toBe('');

    // Nothing in progress any more: the poll stops.
    act(() => root.render(<Poll library={account.summary!.library} />));
    await act(async () => vi.advanceTimersByTime(3 * LIBRARY_POLL_MS));
    expect(refreshLibrary).toHaveBeenCalledTimes(1);
  });
});

describe('settings requests', () => {
  let root: Root;
  let container: HTMLDivElement;
  const scrolled: string[] = [];

  function Page({ page, target }: { page: MainPageId; target: SettingsTarget }) {
    useSettingsTarget(page, target);
    if (page !== 'settings') return <p>capture</p>;
    return (
      <div>
        <section id="general">General</section>
        <details id="advanced">
          <summary>Advanced</summary>
          <details id="audio-group">
            <summary>Audio</summary>
            <section id="audio-settings">Microphones</section>
          </details>
        </details>
      </div>
    );
  }
  const show = (page: MainPageId, target: SettingsTarget) => act(() => root.render(<Page page={page} target={target} />));

  beforeEach(() => {
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
    scrolled.length = 0;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    vi.spyOn(window, 'scrollTo').mockImplementation(() => scrolled.push('top'));
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.restoreAllMocks();
  });

  it('a request for a section inside collapsed groups opens them and focuses the section', () => {
    show('capture', { id: '', request: 0 });
    show('settings', { id: 'audio-settings', request: 1 });
    const section = document.getElementById('audio-settings')!;
    expect((document.getElementById('advanced') as HTMLDetailsElement).open).toBe(true);
    expect((document.getElementById('audio-group') as HTMLDetailsElement).open).toBe(true);
    expect(document.activeElement).toBe(section);
    expect(scrolled).toEqual(['top', 'audio-settings']);
  });

  it('plain navigation, and the same request seen again, scroll to the top', () => {
    show('settings', { id: 'audio-settings', request: 1 });
    scrolled.length = 0;
    show('capture', { id: 'audio-settings', request: 1 });
    show('settings', { id: 'audio-settings', request: 1 });
    expect(scrolled).toEqual(['top', 'top']);
    expect((document.getElementById('advanced') as HTMLDetailsElement).open).toBe(false);
  });
});
