// The capture page's two panels of the dictation history, as the main layout mounts them: the backups
// (which also hands the page-wide backup list what only the layout can do) and this session's dictations.
import { useEffect } from 'react';

import { forgetRecoveredDictations } from '../library/queries';
import { useMainPage } from '../main/mainPage';
import { readShortcut } from '../shortcuts/settings';
import { pageBackupRecovery } from './backupRecovery';
import { PageRecoveryPanel } from './RecoveryPanel';
import { SessionDictations } from './SessionDictations';

export function CaptureBackupsPanel() {
  const { openLibraryDictations, refreshAccountSummary } = useMainPage();
  useEffect(() => {
    pageBackupRecovery().setHooks({
      openQuickDictations: openLibraryDictations,
      changed: () => {
        forgetRecoveredDictations();
        refreshAccountSummary();
      },
    });
  }, [openLibraryDictations, refreshAccountSummary]);
  return <PageRecoveryPanel />;
}

export function CaptureSessionPanel() {
  const { dictation } = useMainPage();
  return <SessionDictations entries={dictation.sessionDictations} reinsertShortcut={readShortcut('reinsert')} />;
}
