// The library's side of the detail dialogs: which one is open, copying from it, the default copy format,
// the open transcript kept fresh while its notes are made, and saved text laid over the open row.
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { isTranscriptInProgress, mergeRefreshedTranscript } from '../library/clock';
import { buildCopyText, COPY_FORMAT_KEY, readDefaultCopyFormat, type CopyFormat } from '../library/copyText';
import { loadTranscriptDetail } from '../library/queries';
import type { TranscriptRow } from '../library/transcriptRow';
import { useLiveDetail } from '../meetings/liveDetail';
import { copyText } from '../shell/bridge';
import type { AccountIdentity } from '../calendar/participants';
import type { SavedText } from './detailWrites';
import { QuickDictationDialog, type QuickDictationItem } from './QuickDictationDialog';
import { TranscriptDetailDialog } from './TranscriptDetailDialog';

export const COPIED_NOTICE_MS = 1_600;

export interface DetailDialogsOptions {
  /** The signed-in user, for the meeting-matching card. */
  account?: AccountIdentity;
  /** After any save in a dialog: the host refreshes its lists. */
  onChanged(): void;
  /** A transcript's corrected text, to lay over the listed row too. */
  onTextSaved?(id: string, fields: SavedText): void;
  /** The open row as reloaded after a save, when no text save came after the reload started. */
  onRowReloaded?(row: TranscriptRow): void;
  /** That reload failed: the dialog may show stale fields. */
  onReloadFailed?(): void;
  /** Saves a local dictation's corrected text. */
  saveDictation(id: string, text: string): Promise<void>;
  /** A copy that failed, for the host's notice. */
  onCopyFailed(): void;
}

export interface DetailDialogs {
  openTranscript(row: TranscriptRow): void;
  openDictation(entry: QuickDictationItem): void;
  closeTranscript(): void;
  element: ReactNode;
}

export function useDetailDialogs(options: DetailDialogsOptions): DetailDialogs {
  const [transcript, setTranscript] = useState<TranscriptRow | null>(null);
  const [dictation, setDictation] = useState<QuickDictationItem | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [format, setFormat] = useState<CopyFormat>(() => readDefaultCopyFormat(globalThis.localStorage));
  const lastSave = useRef(0);
  const shown = useRef(transcript);
  shown.current = transcript;
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  useLiveDetail<TranscriptRow>(transcript, {
    load: (id) => loadTranscriptDetail(id),
    inProgress: isTranscriptInProgress,
    merge: mergeRefreshedTranscript,
    lastSaveAt: () => lastSave.current,
    apply: (row) => {
      if (shown.current?.id === row.id) setTranscript(row);
    },
  });

  const copy = (text: string, key: string) => {
    copyText(text)
      .then(() => {
        setCopied(key);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), COPIED_NOTICE_MS);
      })
      .catch(() => options.onCopyFailed());
  };

  const reloadOpen = () => {
    options.onChanged();
    const open = shown.current;
    if (!open) return;
    const startedAt = Date.now();
    loadTranscriptDetail(open.id)
      .then((fetched) => {
        const current = shown.current;
        if (current && current.id === fetched.id) setTranscript(mergeRefreshedTranscript(current, fetched, startedAt, lastSave.current));
        // A reload older than a text save would put the old text back into the lists.
        if (startedAt >= lastSave.current) options.onRowReloaded?.(fetched);
      })
      .catch(() => options.onReloadFailed?.());
  };

  let element: ReactNode = null;
  if (transcript) {
    element = (
      <TranscriptDetailDialog
        row={transcript}
        account={options.account}
        copied={copied}
        quickCopyFormat={format}
        onQuickCopyFormat={(next) => {
          setFormat(next);
          try {
            localStorage.setItem(COPY_FORMAT_KEY, next);
          } catch {
            // kept for this page only
          }
        }}
        onCopy={(which) => copy(buildCopyText(transcript, which), which)}
        onClose={() => setTranscript(null)}
        onSaved={(fields) => {
          lastSave.current = Date.now();
          setTranscript((row) => (row ? { ...row, ...fields } : row));
          options.onTextSaved?.(transcript.id, fields);
        }}
        onChanged={reloadOpen}
      />
    );
  } else if (dictation) {
    element = (
      <QuickDictationDialog
        key={dictation.id}
        entry={dictation}
        copied={copied === `dictation:${dictation.id}`}
        onCopy={() => copy(dictation.text, `dictation:${dictation.id}`)}
        onSave={async (text) => {
          await options.saveDictation(dictation.id, text);
          setDictation((entry) => (entry ? { ...entry, text, editedAt: new Date().toISOString() } : entry));
          options.onChanged();
        }}
        onClose={() => setDictation(null)}
      />
    );
  }
  return {
    openTranscript: (row) => {
      setDictation(null);
      setTranscript(row);
    },
    openDictation: (entry) => {
      setTranscript(null);
      setDictation(entry);
    },
    closeTranscript: () => setTranscript(null),
    element,
  };
}
