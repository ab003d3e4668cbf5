// The library as a page of the main window: its account data (first page and recovered dictations),
// this computer's dictations, refreshes, and the detail dialogs.
import { useCallback, useEffect, useRef, useState } from 'react';

import { accountIdentity } from '../calendar/participants';
import { CHANGED_EVENT, pageLocalHistory, type QuickDictation } from '../history/localHistory';
import { pageLocalAudio } from '../localAudio/localAudio';
import { useMainPage } from '../main/mainPage';
import { IMPORT_COMPLETED_EVENT } from '../import/mainImports';
import { useDetailDialogs } from '../transcriptDetail/useDetailDialogs';
import { LibraryView } from './LibraryView';
import type { TranscriptRow } from './transcriptRow';
import {
  forgetRecoveredDictations, loadLibraryFirstPage, loadRecoveredDictations, type FirstPage, type RecoveredDictationRow,
} from './queries';

interface AccountData extends FirstPage {
  recoveredDictations: RecoveredDictationRow[];
}

const EMPTY: AccountData = { library: [], libraryTotal: 0, recoveredDictations: [] };

export function LibraryPage() {
  const main = useMainPage();
  const userId = main.userId;
  const [account, setAccount] = useState<AccountData>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [local, setLocal] = useState<QuickDictation[]>([]);
  const [historyWarning, setHistoryWarning] = useState<string | null>(null);
  const [savedRow, setSavedRow] = useState<(Partial<TranscriptRow> & { id: string }) | null>(null);
  const generation = useRef(0);

  const reload = useCallback(() => {
    if (!userId) return;
    const mine = ++generation.current;
    forgetRecoveredDictations();
    setLoading(true);
    Promise.all([loadLibraryFirstPage(userId), loadRecoveredDictations(userId)])
      .then(([first, recovered]) => {
        if (mine !== generation.current) return;
        setAccount({ ...first, recoveredDictations: recovered });
        setLoadError(null);
      })
      .catch((error: unknown) => {
        if (mine === generation.current) setLoadError(error instanceof Error ? error.message : String(error));
      })
      .finally(() => {
        if (mine === generation.current) setLoading(false);
      });
  }, [userId]);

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
    reload();
    readLocal();
    window.addEventListener(CHANGED_EVENT, readLocal);
    // A finished import is a new transcript: the meetings tab shows it without a manual refresh.
    window.addEventListener(IMPORT_COMPLETED_EVENT, reload);
    return () => {
      window.removeEventListener(CHANGED_EVENT, readLocal);
      window.removeEventListener(IMPORT_COMPLETED_EVENT, reload);
    };
  }, [reload, readLocal]);

  const dialogs = useDetailDialogs({
    account: accountIdentity(main.session?.user),
    onChanged: reload,
    onTextSaved: (id, fields) => {
      const saved = { id, ...fields };
      setSavedRow(saved);
      setAccount((now) => ({ ...now, library: now.library.map((row) => (row.id === id ? { ...row, ...saved } : row)) }));
    },
    saveDictation: async (id, text) => {
      await pageLocalHistory().edit(id, text);
      readLocal();
    },
    onCopyFailed: () => undefined,
  });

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
      <LibraryView account={account} localDictations={local} loading={loading} loadError={loadError ?? (main.account.error || null)}
        historyWarning={historyWarning} onRefresh={() => {
          reload();
          readLocal();
        }} onDeleteDictation={deleteDictation} showDictationsRequest={main.libraryDictationsRequest}
        onOpenTranscript={dialogs.openTranscript} onOpenDictation={dialogs.openDictation} savedRow={savedRow} />
      {dialogs.element}
    </>
  );
}
