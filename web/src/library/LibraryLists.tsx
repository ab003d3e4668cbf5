// The two tabs' lists. Each is memoised on props that a keystroke in the search box does not change, so
// typing renders the search box alone; the lists follow in a later, interruptible render.
import { memo, useMemo, useRef, type KeyboardEvent } from 'react';
import { Check, Copy, ExternalLink, FileAudio, Loader2, Mic, Pencil, Trash2, Users } from 'lucide-react';

import { useLocale } from '../i18n';
import { formatDurationClock } from './clock';
import { shownMeetings, type MeetingListState } from './meetingList';
import { filterDictations, type QuickDictationEntry } from './quickDictations';
import { rowSpeakers } from './segments';
import type { TranscriptRow } from './transcriptRow';

export interface MeetingActions {
  open: (row: TranscriptRow) => void;
  copy: (row: TranscriptRow) => void;
  openWeb: () => void;
  loadMore: (shown: readonly TranscriptRow[]) => void;
}

export interface DictationActions {
  open: (entry: QuickDictationEntry) => void;
  copy: (entry: QuickDictationEntry) => void;
  remove: (entry: QuickDictationEntry) => void;
}

/** Formats a time text with one formatter; an unreadable time shows nothing. */
export function dateText(formatter: Intl.DateTimeFormat): (value: string) => string {
  return (value) => {
    const time = new Date(value);
    return Number.isFinite(time.getTime()) ? formatter.format(time) : '';
  };
}

const rowKey = (event: KeyboardEvent, action: () => void) => {
  if (event.key === 'Enter' && event.target === event.currentTarget) action();
};

interface DictationsListProps {
  entries: readonly QuickDictationEntry[];
  /** the search text, deferred: filtering thousands of entries never holds up a keystroke */
  search: string;
  copiedKey: string | undefined;
  dateText: (value: string) => string;
  actions: DictationActions;
}

export const DictationsList = memo(function DictationsList({ entries, search, copiedKey, dateText: shownDate, actions }: DictationsListProps) {
  const { t, f, locale } = useLocale();
  const shown = useMemo(() => filterDictations(entries, search, locale), [entries, search, locale]);
  if (entries.length === 0) {
    return <div className="library-empty"><strong>{t.library.emptyDictationsTitle}</strong><p>{t.library.emptyDictationsBody}</p></div>;
  }
  if (shown.length === 0) return <p className="library-empty">{f(t.library.searchNoResults, { query: search.trim() })}</p>;
  return (
    <ul className="library-list">
      {shown.map((entry) => (
        <DictationRow key={`${entry.local ? 'l' : 'r'}:${entry.id}`} entry={entry} copied={copiedKey === `quick:${entry.id}`}
          dateText={shownDate} actions={actions} />
      ))}
    </ul>
  );
});

const DictationRow = memo(function DictationRow({ entry, copied, dateText: shownDate, actions }: {
  entry: QuickDictationEntry; copied: boolean; dateText: (value: string) => string; actions: DictationActions;
}) {
  const { t } = useLocale();
  return (
    <li className="library-row dictation-row" tabIndex={0}
      onClick={() => actions.open(entry)} onKeyDown={(e) => rowKey(e, () => actions.open(entry))}>
      <div className="library-row-main">
        <p className="library-row-text">{entry.text}</p>
        <span className="library-row-meta">
          {formatDurationClock(entry.durationSeconds)} · {entry.local ? t.library.onlyThisComputer : t.library.recoveredAudio}
        </span>
      </div>
      <span className="library-row-date">{shownDate(entry.createdAt)}</span>
      <div className="library-row-actions" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        <button type="button" className="icon-button" aria-label={t.library.copyDictation} title={t.library.copyDictation}
          onClick={() => actions.copy(entry)}>
          {copied ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
        </button>
        {entry.local && (
          <button type="button" className="icon-button" aria-label={t.library.deleteDictation} title={t.library.deleteDictation}
            onClick={() => actions.remove(entry)}>
            <Trash2 size={15} aria-hidden="true" />
          </button>
        )}
      </div>
    </li>
  );
});

interface MeetingsListProps {
  state: MeetingListState;
  firstPage: readonly TranscriptRow[];
  meetingCount: number;
  loading: boolean;
  formatLabel: string;
  /** the copy format of the row buttons, part of their check mark's key */
  format: string;
  copiedKey: string | undefined;
  opening: string | null;
  dateText: (value: string) => string;
  actions: MeetingActions;
}

export const MeetingsList = memo(function MeetingsList(props: MeetingsListProps) {
  const { t, f } = useLocale();
  const { state, firstPage, meetingCount } = props;
  const meetings = useMemo(() => shownMeetings(state, firstPage, meetingCount), [state, firstPage, meetingCount]);
  // A new search shows its spinner in place of the rows, but the rows stay mounted (hidden) until its
  // answer comes: taking a hundred rows down and building them again would hold up the keystroke.
  const waiting = Boolean(state.search?.loading && state.search.items.length === 0);
  const lastShown = useRef(meetings.rows);
  if (!waiting) lastShown.current = meetings.rows;
  const rows = waiting ? lastShown.current : meetings.rows;
  return (
    <>
      {!state.search && !props.loading && firstPage.length === 0 ? (
        <div className="library-empty"><strong>{t.library.emptyMeetingsTitle}</strong><p>{t.library.emptyMeetingsBody}</p></div>
      ) : waiting ? (
        <p className="library-searching"><Loader2 size={15} className="spinner" aria-hidden="true" /> {t.library.searching}</p>
      ) : state.search && !state.search.loading && !state.search.error && state.search.items.length === 0 ? (
        <p className="library-empty">{f(t.library.searchNoResults, { query: state.search.query })}</p>
      ) : null}
      {state.search?.error && <div className="library-alert" role="alert">{t.library.searchFailed}</div>}
      <ul className="library-list" hidden={waiting}>
        {rows.map((row) => (
          <MeetingRow key={row.id} row={row} formatLabel={props.formatLabel} copied={props.copiedKey === `meeting:${row.id}:${props.format}`}
            opening={props.opening === row.id} dateText={props.dateText} actions={props.actions} />
        ))}
      </ul>
      {!state.search && meetingCount > meetings.rows.length && (
        <p className="library-pagination">{f(t.library.pagination, { shown: meetings.rows.length, total: meetingCount })}</p>
      )}
      {state.loadMoreError && <div className="library-alert" role="alert">{t.library.loadMoreFailed}</div>}
      {meetings.hasMore && meetings.rows.length > 0 && (
        <button type="button" className="button-secondary library-more" disabled={state.loadingMore} aria-busy={state.loadingMore}
          onClick={() => props.actions.loadMore(meetings.rows)}>
          {state.loadingMore ? <><Loader2 size={15} className="spinner" aria-hidden="true" /> {t.library.loadingMore}</> : t.library.loadMore}
        </button>
      )}
    </>
  );
});

interface MeetingRowProps {
  row: TranscriptRow;
  formatLabel: string;
  copied: boolean;
  opening: boolean;
  dateText: (value: string) => string;
  actions: MeetingActions;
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
