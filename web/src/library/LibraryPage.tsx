// The library as a page of the main window: the shell's account data (first page and recovered
// dictations, refreshed by the shell wherever they change), this computer's dictations, refreshes, and the
// detail dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { accountIdentity } from '../calendar/participants';
import { CHANGED_EVENT, pageLocalHistory, type QuickDictation } from '../history/localHistory';
import { pageLocalAudio } from '../localAudio/localAudio';
import { useMainPage } from '../main/mainPage';
import { useDetailDialogs } from '../transcriptDetail/useDetailDialogs';
import { LibraryView } from './LibraryView';
import type { TranscriptRow } from './transcriptRow';
import { forgetRecoveredDictations } from './queries';

const NO_ROWS: never[] = [];

export function LibraryPage() {
  const main = useMainPage();
  const { userId, refreshAccountSummary } = main;
  const summary = main.account.summary;
  const [local, setLocal] = useState<QuickDictation[]>([]);
  const [historyWarning, setHistoryWarning] = useState<string | null>(null);
  const [savedRow, setSavedRow] = useState<(Partial<TranscriptRow> & { id: string }) | null>(null);
  const [copyFailures, setCopyFailures] = useState(0);
  const [reloadedRow, setReloadedRow] = useState<TranscriptRow | null>(null);
  const [refreshFailures, setRefreshFailures] = useState(0);

  const refresh = useCallback(() => {
    forgetRecoveredDictations();
    refreshAccountSummary();
  }, [refreshAccountSummary]);

  const readLocal = useCallback(() => {
    if (!userId) return;
    pageLocalHistory().list(userId).then(
      (entries) => {
        setLocal(entries);
        setHistoryWarning(null);
      },
      (error: unknown) => setHistoryWarning(error instanceof Error ? error.message : String(error)),
    );
  }, [userId]);

  useEffect(() => {
    readLocal();
    window.addEventListener(CHANGED_EVENT, readLocal);
    return () => window.removeEventListener(CHANGED_EVENT, readLocal);
  }, [readLocal]);

  // Opening the library shows what the backend holds now, not what it held at sign-in.
  const refreshOnOpen = useRef(refresh);
  useEffect(() => refreshOnOpen.current(), []);

  const dialogs = useDetailDialogs({
    account: accountIdentity(main.session?.user),
    onChanged: refresh,
    onTextSaved: (id, fields) => setSavedRow({ id, ...fields }),
    onRowReloaded: setReloadedRow,
    onReloadFailed: () => setRefreshFailures((n) => n + 1),
    saveDictation: async (id, text) => {
      await pageLocalHistory().edit(id, text);
      readLocal();
    },
    onCopyFailed: () => setCopyFailures((n) => n + 1),
  });

  // Saved text shows in the first page's row at once, before the shell's next summary.
  const firstPage = summary?.library ?? NO_ROWS;
  const library = useMemo(
    () => (savedRow ? firstPage.map((row) => (row.id === savedRow.id ? { ...row, ...savedRow } : row)) : firstPage),
    [firstPage, savedRow],
  );
  const account = useMemo(
    () => ({ library, libraryTotal: summary?.libraryTotal ?? library.length, recoveredDictations: summary?.recoveredDictations ?? NO_ROWS }),
    [library, summary?.libraryTotal, summary?.recoveredDictations],
  );

  const deleteDictation = async (id: string) => {
    try {
      await pageLocalHistory().delete(id);
      await pageLocalAudio().deleteDictationAudio(id).catch(() => undefined);
    } catch (error) {
      setHistoryWarning(error instanceof Error ? error.message : String(error));
    }
    readLocal();
  };

  return (
    <>
      <LibraryView account={account} localDictations={local} loading={main.account.loading}
        loadError={main.account.error || null} historyWarning={historyWarning}
        onRefresh={() => {
          refresh();
          readLocal();
        }}
        onDeleteDictation={deleteDictation} showDictationsRequest={main.libraryDictationsRequest}
        onOpenTranscript={dialogs.openTranscript} onOpenDictation={dialogs.openDictation}
        onCloseTranscript={dialogs.closeTranscript} dialogCopyFailures={copyFailures}
        dialogRefreshFailures={refreshFailures} savedRow={savedRow} reloadedRow={reloadedRow} />
      {dialogs.element}
    </>
  );
}
