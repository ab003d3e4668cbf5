// The recent meetings below the meeting card and the live reload of an open transcript.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { I18nProvider } from '../../../src/i18n/I18nProvider';
import { LIVE_DETAIL_INTERVAL_MS, startLiveDetail } from '../../../src/meetings/liveDetail';
import { RecentMeetings, type DetailDialogProps, type MeetingItem } from '../../../src/meetings/RecentMeetings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const en = CATALOGS.en;
type Row = MeetingItem & { transcript?: string };
const row = (n: number, change: Partial<Row> = {}): Row => ({
  id: `t${n}`, title: `Meeting ${n}`, duration_seconds: 65, created_at: '2026-03-02T09:15:00Z', status: 'completed', ai_insights_status: 'completed', ...change,
});
/** The text of a reload older than the last save stays; anything else comes from the reload. */
const merge = (current: Row, fetched: Row, startedAt: number, savedAt: number): Row =>
  current.id === fetched.id && startedAt < savedAt ? { ...fetched, transcript: current.transcript } : fetched;
const inProgress = (r: Row) => r.ai_insights_status !== 'completed';

describe('the live reload of an open transcript', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reloads one at a time while in progress, keeps text saved during a reload, and drops answers after the stop', async () => {
    let shown: Row | null = row(1, { ai_insights_status: 'generating', transcript: 'old' });
    let clock = 1_000;
    let savedAt = 0;
    const answers: ((r: Row) => void)[] = [];
    const load = vi.fn((_id: string) => new Promise<Row>((resolve) => answers.push(resolve)));
    const stop = startLiveDetail(shown, {
      current: () => shown, load, inProgress, merge, lastSaveAt: () => savedAt, apply: (r) => (shown = r), now: () => clock,
    });
    await vi.advanceTimersByTimeAsync(LIVE_DETAIL_INTERVAL_MS * 2);
    expect(load).toHaveBeenCalledTimes(1);
    clock = 2_000;
    savedAt = 1_500; // the user saved while the reload was on its way
    shown = { ...shown!, transcript: 'saved by the user' };
    answers[0](row(1, { ai_insights_status: 'generating', transcript: 'older text' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown!.transcript).toBe('saved by the user');
    await vi.advanceTimersByTimeAsync(LIVE_DETAIL_INTERVAL_MS);
    expect(load).toHaveBeenCalledTimes(2);
    stop();
    answers[1](row(1, { transcript: 'too late' }));
    await vi.advanceTimersByTimeAsync(LIVE_DETAIL_INTERVAL_MS * 2);
    expect(shown!.transcript).toBe('saved by the user');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('does not run for a finished row', async () => {
    const load = vi.fn();
    startLiveDetail(row(1), { current: () => row(1), load, inProgress, merge, lastSaveAt: () => 0, apply: () => {} });
    await vi.advanceTimersByTimeAsync(LIVE_DETAIL_INTERVAL_MS * 3);
    expect(load).not.toHaveBeenCalled();
  });
});

describe('the recent meetings', () => {
  let root: Root;
  let container: HTMLDivElement;
  beforeEach(() => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.restoreAllMocks();
  });

  function mount(items: Row[], change: { openDetail?: (r: Row) => Promise<Row> } = {}) {
    const dialogs: DetailDialogProps<Row>[] = [];
    const props = {
      records: [],
      items,
      onRefresh: vi.fn(),
      openDetail: change.openDetail ?? (async (r: Row) => ({ ...r, transcript: 'full text' })),
      loadDetail: async (id: string) => ({ ...items.find((r) => r.id === id)!, transcript: 'reloaded' }),
      inProgress,
      merge,
      nameSuggestions: (r: Row) => (r.id === 't2' ? 2 : 0),
      copyTextOf: (r: Row) => r.transcript ?? '',
      renderDialog: (dialog: DetailDialogProps<Row>) => {
        dialogs.push(dialog);
        return <div className="dialog">{dialog.row.title}</div>;
      },
    };
    act(() => root.render(<I18nProvider><RecentMeetings {...props} /></I18nProvider>));
    return { dialogs, props };
  }

  it('lists the first eight rows with their badges, or the empty state', () => {
    mount(Array.from({ length: 10 }, (_, i) => row(i + 1, i === 0 ? { ai_insights_status: 'generating', title: '' } : {})));
    const rows = [...container.querySelectorAll('.library-row')];
    expect(rows).toHaveLength(8);
    expect(rows[0].textContent).toContain(en.recentMeetings.untitled);
    expect(rows[0].querySelector('.processing-badge.working')!.textContent).toBe(en.recentMeetings.generating);
    expect(rows[1].querySelector('.processing-badge.ready')!.textContent).toBe(en.common.ready);
    expect(rows[1].querySelector('.name-suggestion-badge')!.textContent).toBe('2 name suggestions');
    expect(container.querySelector('.recent-meetings-empty')).toBeNull();
    mount([]);
    expect(container.querySelector('.recent-meetings-empty strong')!.textContent).toBe(en.recentMeetings.emptyTitle);
  });

  it('opens a row by Enter or its button, and shows a failure to open', async () => {
    const { dialogs } = mount([row(1), row(2)]);
    await act(async () => container.querySelector('.library-row')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(dialogs.at(-1)).toMatchObject({ row: { id: 't1', transcript: 'full text' }, quickCopyFormat: 'full' });
    act(() => dialogs.at(-1)!.onClose());
    expect(container.querySelector('.dialog')).toBeNull();

    mount([row(1)], { openDetail: async () => { throw new Error('Sign in to open this transcript.'); } });
    await act(async () => (container.querySelector('.library-action') as HTMLButtonElement).click());
    expect(container.querySelector('[role=alert]')!.textContent).toBe(en.errors.signInTranscript);
  });

  it('keeps a saved edit and reloads the row after a change', async () => {
    const { dialogs, props } = mount([row(1)]);
    await act(async () => (container.querySelector('.library-action') as HTMLButtonElement).click());
    act(() => dialogs.at(-1)!.onSaved({ title: 'Renamed' }));
    expect(container.querySelector('.dialog')!.textContent).toBe('Renamed');
    await act(async () => dialogs.at(-1)!.onChanged());
    expect(props.onRefresh).toHaveBeenCalled();
    expect(dialogs.at(-1)!.row).toMatchObject({ id: 't1', transcript: 'reloaded' });
  });
});
