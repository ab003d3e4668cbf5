// The library page: quick dictations and meetings in two tabs, search, "Load more", copying in the
// default format and a one-line notice.
import { memo, startTransition, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Copy, ExternalLink, FileAudio, Loader2, Mic, Pencil, RefreshCw, Search, Trash2, Users, X } from 'lucide-react';

import { resolveMessage, useLocale } from '../i18n';
import { buildSettings } from '../settings';
import { openUrl } from '../shell/addons';
import { copyText } from '../shell/bridge';
import { formatDurationClock } from './clock';
import { buildCopyText, COPY_FORMAT_CHOICES, COPY_FORMAT_KEY, readDefaultCopyFormat, type CopyFormat } from './copyText';
import { MeetingList, shownMeetings, type MeetingListState } from './meetingList';
import { loadLibraryPage, openTranscriptDetail, type RecoveredDictationRow } from './queries';
import { filterDictations, quickDictationEntries, type QuickDictationEntry } from './quickDictations';
import { effectiveQuery, SEARCH_MAX_LENGTH } from './search';
import { rowSpeakers } from './segments';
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
  /** fields saved in a dialog, laid over that row wherever the list shows it (a new object per save) */
  savedRow?: (Partial<TranscriptRow> & { id: string }) | null;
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
  const { t, f, locale, tag } = useLocale();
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
  const lastRequest = useRef(props.showDictationsRequest);
  useEffect(() => {
    if (lastRequest.current === props.showDictationsRequest) return;
    lastRequest.current = props.showDictationsRequest;
    setTab('dictations');
    closeTranscript.current?.();
  }, [props.showDictationsRequest]);

  const lastCopyFailures = useRef(props.dialogCopyFailures);
  useEffect(() => {
    if (lastCopyFailures.current === props.dialogCopyFailures) return;
    lastCopyFailures.current = props.dialogCopyFailures;
    show({ text: t.library.copyFailed, kind: 'error' });
  }, [props.dialogCopyFailures]);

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
  const dictations = filterDictations(entries, search, locale);
  const meetingCount = props.account.libraryTotal ?? firstPage.length ?? 0;
  const meetings = shownMeetings(state, firstPage, meetingCount);
  const formatLabels: Record<CopyFormat, string> = {
    full: t.library.formatFull, notes: t.library.formatNotes, text: t.library.formatText,
    speakers: t.library.formatSpeakers, timestamps: t.library.formatTimestamps,
  };

  const remove = async (entry: QuickDictationEntry) => {
    if (!window.confirm(t.library.deleteConfirm)) return;
    await props.onDeleteDictation(entry.id);
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') setSearch('');
  };
  // One formatter per kind of date: rows are many, and building a formatter per row is slow.
  const yearDate = useMemo(() => dateText(new Intl.DateTimeFormat(tag, { month: 'short', day: 'numeric', year: 'numeric' })), [tag]);
  const timeDate = useMemo(
    () => dateText(new Intl.DateTimeFormat(tag, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })), [tag]);
  // Rows get one set of actions that never changes, so typing in the search box renders no row again.
  const latest = useRef({ open, copyRow: (row: TranscriptRow) => copy(async () => buildCopyText(await openTranscriptDetail(row), format), `meeting:${row.id}:${format}`) });
  latest.current = { open, copyRow: (row: TranscriptRow) => copy(async () => buildCopyText(await openTranscriptDetail(row), format), `meeting:${row.id}:${format}`) };
  const rowActions = useMemo<RowActions>(() => ({
    open: (row) => void latest.current.open(row),
    copy: (row) => void latest.current.copyRow(row),
    openWeb: () => void openUrl(new URL('/history', buildSettings.webAppUrl).href).catch(() => undefined),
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
      <div className="library-search">
        <Search size={15} aria-hidden="true" />
        <input type="search" value={search} maxLength={SEARCH_MAX_LENGTH} placeholder={t.library.searchPlaceholder}
          aria-label={t.library.searchLabel} onChange={(e) => setSearch(e.target.value)} onKeyDown={onSearchKey} />
        {search && (
          <button type="button" className="icon-button" aria-label={t.library.clearSearch} onClick={() => setSearch('')}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>

      {tab === 'dictations' ? (
        entries.length === 0 ? (
          <div className="library-empty"><strong>{t.library.emptyDictationsTitle}</strong><p>{t.library.emptyDictationsBody}</p></div>
        ) : dictations.length === 0 ? (
          <p className="library-empty">{f(t.library.searchNoResults, { query: search.trim() })}</p>
        ) : (
          <ul className="library-list">
            {dictations.map((entry) => (
              <li key={`${entry.local ? 'l' : 'r'}:${entry.id}`} className="library-row dictation-row" tabIndex={0}
                onClick={() => props.onOpenDictation?.(entry)} onKeyDown={(e) => rowKey(e, () => props.onOpenDictation?.(entry))}>
                <div className="library-row-main">
                  <p className="library-row-text">{entry.text}</p>
                  <span className="library-row-meta">
                    {formatDurationClock(entry.durationSeconds)} · {entry.local ? t.library.onlyThisComputer : t.library.recoveredAudio}
                  </span>
                </div>
                <span className="library-row-date">{timeDate.format(entry.createdAt)}</span>
                <div className="library-row-actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                  <button type="button" className="icon-button" aria-label={t.library.copyDictation} title={t.library.copyDictation}
                    onClick={() => void copy(async () => entry.text, `quick:${entry.id}`)}>
                    {notice?.copied === `quick:${entry.id}` ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
                  </button>
                  {entry.local && (
                    <button type="button" className="icon-button" aria-label={t.library.deleteDictation} title={t.library.deleteDictation}
                      onClick={() => void remove(entry)}>
                      <Trash2 size={15} aria-hidden="true" />
                    </button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )
      ) : (
        <>
          {!state.search && !props.loading && firstPage.length === 0 ? (
            <div className="library-empty"><strong>{t.library.emptyMeetingsTitle}</strong><p>{t.library.emptyMeetingsBody}</p></div>
          ) : state.search?.loading && state.search.items.length === 0 ? (
            <p className="library-searching"><Loader2 size={15} className="spinner" aria-hidden="true" /> {t.library.searching}</p>
          ) : state.search && !state.search.loading && !state.search.error && state.search.items.length === 0 ? (
            <p className="library-empty">{f(t.library.searchNoResults, { query: state.search.query })}</p>
          ) : null}
          {state.search?.error && <div className="library-alert" role="alert">{t.library.searchFailed}</div>}
          <ul className="library-list">
            {meetings.rows.map((row) => (
              <MeetingRow key={row.id} row={row} formatLabel={formatLabels[format]} copied={notice?.copied === `meeting:${row.id}:${format}`}
                opening={opening === row.id} dateText={yearDate.format} actions={rowActions} />
            ))}
          </ul>
          {!state.search && meetingCount > meetings.rows.length && (
            <p className="library-pagination">{f(t.library.pagination, { shown: meetings.rows.length, total: meetingCount })}</p>
          )}
          {state.loadMoreError && <div className="library-alert" role="alert">{t.library.loadMoreFailed}</div>}
          {meetings.hasMore && meetings.rows.length > 0 && (
            <button type="button" className="button-secondary library-more" disabled={state.loadingMore} aria-busy={state.loadingMore}
              onClick={() => list.loadMore(meetings.rows)}>
              {state.loadingMore ? <><Loader2 size={15} className="spinner" aria-hidden="true" /> {t.library.loadingMore}</> : t.library.loadMore}
            </button>
          )}
        </>
      )}
    </section>
  );
}

interface RowActions {
  open: (row: TranscriptRow) => void;
  copy: (row: TranscriptRow) => void;
  openWeb: () => void;
}

function dateText(formatter: Intl.DateTimeFormat): { format: (value: string) => string } {
  return {
    format: (value) => {
      const time = new Date(value);
      return Number.isFinite(time.getTime()) ? formatter.format(time) : '';
    },
  };
}

const rowKey = (event: KeyboardEvent, action: () => void) => {
  if (event.key === 'Enter' && event.target === event.currentTarget) action();
};

interface MeetingRowProps {
  row: TranscriptRow;
  formatLabel: string;
  copied: boolean;
  opening: boolean;
  dateText: (value: string) => string;
  actions: RowActions;
}

const MeetingRow = memo(function MeetingRow({ row, formatLabel, copied, opening, dateText: shownDate, actions }: MeetingRowProps) {
  const { t, f, p } = useLocale();
  const title = row.title?.trim() || '';
  const named = title || t.library.transcriptFallback;
  const speakers = rowSpeakers(row).length;
  const Icon = row.source === 'import' ? FileAudio : speakers > 1 ? Users : Mic;
  return (
    <li className="library-row meeting-row" tabIndex={0} data-id={row.id}
      onClick={() => actions.open(row)} onKeyDown={(e) => rowKey(e, () => actions.open(row))}>
      <span className={`library-row-icon ${row.source === 'import' ? 'import' : speakers > 1 ? 'group' : 'recording'}`}>
        <Icon size={17} aria-hidden="true" />
      </span>
      <div className="library-row-main">
        <strong className="library-row-title">{title || t.library.untitled}</strong>
        <span className="library-row-meta">
          {formatDurationClock(row.duration_seconds)} · {String(row.language ?? '').toUpperCase()} ·{' '}
          {speakers > 1 ? p(t.library.speakers, speakers) : row.source === 'import' ? t.library.sourceImport : t.library.sourceRecording}
        </span>
      </div>
      <span className={`library-badge ${row.ai_insights_status ?? ''}`}>
        {row.ai_insights_status === 'completed' ? 'Zovoz Ezezo'
          : row.ai_insights_status === 'failed' ? t.library.notesRetry
            : <><Loader2 size={12} className="spinner" aria-hidden="true" /> {t.library.notesGenerating}</>}
      </span>
      {(row.ai_insights?.speaker_names?.length ?? 0) > 0 && <span className="library-badge names">{t.library.namesSuggested}</span>}
      <span className="library-row-date">{shownDate(row.created_at)}</span>
      <div className="library-row-actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        <button type="button" className="icon-button" title={f(t.library.quickCopyTitle, { format: formatLabel })}
          aria-label={f(t.library.copyItem, { title: named })} onClick={() => actions.copy(row)}>
          {copied ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
        </button>
        <button type="button" className="icon-button" title={t.library.editItemTitle} aria-label={f(t.library.editItem, { title: named })}
          disabled={opening} onClick={() => actions.open(row)}>
          {opening ? <Loader2 size={15} className="spinner" aria-hidden="true" /> : <Pencil size={15} aria-hidden="true" />}
        </button>
        <button type="button" className="icon-button" title={t.library.openWebTitle} aria-label={f(t.library.openWeb, { title: named })}
          onClick={actions.openWeb}>
          <ExternalLink size={15} aria-hidden="true" />
        </button>
      </div>
    </li>
  );
});
