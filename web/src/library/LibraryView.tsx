// The library page: quick dictations and meetings in two tabs, search, "Load more", copying in the
// default format and a one-line notice.
import { memo, startTransition, useEffect, useMemo, useRef, useState } from 'react';
import { RefreshCw, Search, X } from 'lucide-react';

import { resolveMessage, useLocale } from '../i18n';
import { buildSettings } from '../settings';
import { openUrl } from '../shell/addons';
import { copyText } from '../shell/bridge';
import { buildCopyText, COPY_FORMAT_CHOICES, COPY_FORMAT_KEY, readDefaultCopyFormat, type CopyFormat } from './copyText';
import { dateText, DictationsList, MeetingsList, type DictationActions, type MeetingActions } from './LibraryLists';
import { MeetingList, type MeetingListState } from './meetingList';
import { loadLibraryPage, openTranscriptDetail, type RecoveredDictationRow } from './queries';
import { quickDictationEntries, type QuickDictationEntry } from './quickDictations';
import { effectiveQuery, SEARCH_MAX_LENGTH } from './search';
import type { TranscriptRow } from './transcriptRow';

export const LIBRARY_MODE_KEY = 'quillnote.desktop.libraryMode';
export const NOTICE_MS = 1800;

type Tab = 'dictations' | 'meetings';

export interface LibraryViewProps {
  account: { library: TranscriptRow[]; libraryTotal?: number | null; recoveredDictations: RecoveredDictationRow[] };
  localDictations: readonly { id: string; createdAt: string; durationSeconds: number; text: string; editedAt?: string }[];
  loading: boolean;
  loadError?: string | null;
  historyWarning?: string | null;
  onRefresh: () => void;
  onDeleteDictation: (id: string) => Promise<void> | void;
  /** raised by the shell when it wants the dictations tab in front */
  showDictationsRequest: number;
  /** the detail dialogs' hosts: a full transcript row, or a quick-dictation entry, to show */
  onOpenTranscript?: (row: TranscriptRow) => void;
  onOpenDictation?: (entry: QuickDictationEntry) => void;
  /** closes the open transcript detail dialog (when the shell asks for the quick dictations) */
  onCloseTranscript?: () => void;
  /** raised by the dialogs' host each time a copy inside a dialog failed */
  dialogCopyFailures?: number;
  /** raised by the dialogs' host each time reloading the open row after a save failed */
  dialogRefreshFailures?: number;
  /** fields saved in a dialog, laid over that row wherever the list shows it (a new object per save) */
  savedRow?: (Partial<TranscriptRow> & { id: string }) | null;
  /** the open row as reloaded after a save, laid over its copies in the loaded-more rows and search results */
  reloadedRow?: TranscriptRow | null;
}

/** Runs `action` each time `count` is raised after the first render. */
function useRaised(count: number | undefined, action: () => void): void {
  const last = useRef(count);
  const act = useRef(action);
  act.current = action;
  useEffect(() => {
    if (last.current === count) return;
    last.current = count;
    act.current();
  }, [count]);
}

function storedTab(): Tab {
  try {
    return localStorage.getItem(LIBRARY_MODE_KEY) === 'meetings' ? 'meetings' : 'dictations';
  } catch {
    return 'dictations';
  }
}

function remember(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a preference that cannot be stored lasts for this page only
  }
}

interface Notice {
  text: string;
  kind: 'success' | 'error';
  copied?: string;
}

export function LibraryView(props: LibraryViewProps) {
  const { t, tag } = useLocale();
  const [tab, setTab] = useState<Tab>(storedTab);
  const [search, setSearch] = useState('');
  const [format, setFormat] = useState<CopyFormat>(() => readDefaultCopyFormat(globalThis.localStorage));
  const [notice, setNotice] = useState<Notice | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [listState, setListState] = useState<MeetingListState | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const list = useMemo(() => {
    const made = new MeetingList(
      { loadPage: (options) => loadLibraryPage(options), setTimer: (run, ms) => setTimeout(run, ms), clearTimer: (id) => clearTimeout(id as number) },
      // The rows follow the search as a transition, so a keystroke never waits for a list to be redrawn.
      () => startTransition(() => setListState(made.state)),
    );
    return made;
  }, []);
  useEffect(() => () => list.dispose(), [list]);
  const state = listState ?? list.state;

  const query = effectiveQuery(search);
  useEffect(() => list.update(query, tab === 'meetings'), [list, query, tab]);

  useEffect(() => {
    if (props.savedRow) list.overlay(props.savedRow);
  }, [list, props.savedRow]);
  useEffect(() => {
    if (props.reloadedRow) list.overlay(props.reloadedRow);
  }, [list, props.reloadedRow]);

  const firstPage = props.account.library;
  const previousFirst = useRef(firstPage);
  useEffect(() => {
    if (previousFirst.current !== firstPage) list.firstPageReplaced(previousFirst.current);
    previousFirst.current = firstPage;
  }, [list, firstPage]);

  useEffect(() => () => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
  }, []);

  const show = (next: Notice | null) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(next);
    noticeTimer.current = next ? setTimeout(() => setNotice(null), NOTICE_MS) : null;
  };

  const closeTranscript = useRef(props.onCloseTranscript);
  closeTranscript.current = props.onCloseTranscript;
  useRaised(props.showDictationsRequest, () => {
    setTab('dictations');
    closeTranscript.current?.();
  });
  useRaised(props.dialogCopyFailures, () => show({ text: t.library.copyFailed, kind: 'error' }));
  useRaised(props.dialogRefreshFailures, () => show({ text: t.library.refreshFailed, kind: 'error' }));

  const chooseTab = (next: Tab) => {
    setTab(next);
    remember(LIBRARY_MODE_KEY, next);
  };
  const chooseFormat = (next: CopyFormat) => {
    setFormat(next);
    remember(COPY_FORMAT_KEY, next);
  };

  const copy = async (text: () => Promise<string>, key: string) => {
    try {
      await copyText(await text());
      show({ text: t.common.copied, kind: 'success', copied: key });
    } catch {
      show({ text: t.library.copyFailed, kind: 'error' });
    }
  };

  const open = async (row: TranscriptRow) => {
    if (opening) return;
    setOpening(row.id);
    show(null);
    try {
      const full = await openTranscriptDetail(row);
      props.onOpenTranscript?.(full);
    } catch (error) {
      show({ text: resolveMessage(error instanceof Error ? error.message : String(error), t), kind: 'error' });
    } finally {
      setOpening(null);
    }
  };

  const entries = useMemo(
    () => quickDictationEntries(props.localDictations, props.account.recoveredDictations ?? []),
    [props.localDictations, props.account.recoveredDictations],
  );
  const meetingCount = props.account.libraryTotal ?? firstPage.length ?? 0;
  const formatLabels: Record<CopyFormat, string> = {
    full: t.library.formatFull, notes: t.library.formatNotes, text: t.library.formatText,
    speakers: t.library.formatSpeakers, timestamps: t.library.formatTimestamps,
  };

  const remove = async (entry: QuickDictationEntry) => {
    if (!window.confirm(t.library.deleteConfirm)) return;
    await props.onDeleteDictation(entry.id);
  };

  // One formatter per kind of date: rows are many, and building a formatter per row is slow.
  const yearDate = useMemo(() => dateText(new Intl.DateTimeFormat(tag, { month: 'short', day: 'numeric', year: 'numeric' })), [tag]);
  const timeDate = useMemo(
    () => dateText(new Intl.DateTimeFormat(tag, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })), [tag]);
  // The lists get one set of actions that never changes (they read this render's state through a ref),
  // so typing in the search box renders no list again.
  const current = {
    open, remove,
    copyRow: (row: TranscriptRow) => copy(async () => buildCopyText(await openTranscriptDetail(row), format), `meeting:${row.id}:${format}`),
    copyDictation: (entry: QuickDictationEntry) => copy(async () => entry.text, `quick:${entry.id}`),
    openDictation: props.onOpenDictation,
  };
  const latest = useRef(current);
  latest.current = current;
  const meetingActions = useMemo<MeetingActions>(() => ({
    open: (row) => void latest.current.open(row),
    copy: (row) => void latest.current.copyRow(row),
    openWeb: () => void openUrl(new URL('/history', buildSettings.webAppUrl).href).catch(() => undefined),
    loadMore: (shown) => list.loadMore(shown),
  }), [list]);
  const dictationActions = useMemo<DictationActions>(() => ({
    open: (entry) => latest.current.openDictation?.(entry),
    copy: (entry) => void latest.current.copyDictation(entry),
    remove: (entry) => void latest.current.remove(entry),
  }), []);

  return (
    <section className="library-panel" data-view="library">
      <div className={`library-notice ${notice?.kind ?? ''}`} role="status" aria-live="polite">
        {notice?.text ?? ''}
      </div>
      <header className="library-head">
        <div>
          <h2>{t.library.title}</h2>
          <p>{t.library.body}</p>
        </div>
        <div className="library-toolbar">
          {tab === 'meetings' && (
            <label className="library-format">
              <span>{t.library.quickCopy}</span>
              <select value={format} onChange={(e) => chooseFormat(e.target.value as CopyFormat)}>
                {COPY_FORMAT_CHOICES.map((choice) => <option key={choice} value={choice}>{formatLabels[choice]}</option>)}
              </select>
            </label>
          )}
          <button type="button" className="button-secondary" onClick={props.onRefresh}>
            <RefreshCw size={15} aria-hidden="true" className={props.loading ? "spinner" : undefined} />
            {t.common.refresh}
          </button>
        </div>
      </header>
      {props.loadError && <div className="library-alert" role="alert">{resolveMessage(props.loadError, t)}</div>}
      {props.historyWarning && <div className="library-alert" role="alert">{resolveMessage(props.historyWarning, t)}</div>}
      <div className="library-tabs" role="tablist" aria-label={t.library.typeLabel}>
        {(['dictations', 'meetings'] as const).map((name) => (
          <button key={name} type="button" role="tab" aria-selected={tab === name} className={tab === name ? 'active' : undefined}
            onClick={() => chooseTab(name)}>
            {name === 'dictations' ? t.library.tabDictations : t.library.tabMeetings}
            <span className="library-count">{name === 'dictations' ? entries.length : meetingCount}</span>
          </button>
        ))}
      </div>
      <SearchBox onText={setSearch} />

      {tab === 'dictations' ? (
        <DictationsList entries={entries} search={search} copiedKey={notice?.copied} dateText={timeDate} actions={dictationActions} />
      ) : (
        <MeetingsList state={state} firstPage={firstPage} meetingCount={meetingCount} loading={props.loading}
          formatLabel={formatLabels[format]} format={format} copiedKey={notice?.copied} opening={opening} dateText={yearDate}
          actions={meetingActions} />
      )}
    </section>
  );
}

/**
 * The search box owns its text: a keystroke renders it alone, and the view (tabs, lists, the meeting
 * search) follows the text as a transition that a further keystroke may interrupt.
 */
const SearchBox = memo(function SearchBox({ onText }: { onText: (text: string) => void }) {
  const { t } = useLocale();
  const [text, setText] = useState('');
  const change = (next: string) => {
    setText(next);
    startTransition(() => onText(next));
  };
  return (
    <div className="library-search">
      <Search size={15} aria-hidden="true" />
      <input type="search" value={text} maxLength={SEARCH_MAX_LENGTH} placeholder={t.library.searchPlaceholder}
        aria-label={t.library.searchLabel} onChange={(e) => change(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') change('');
        }} />
      {text && (
        <button type="button" className="icon-button" aria-label={t.library.clearSearch} onClick={() => change('')}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
});
