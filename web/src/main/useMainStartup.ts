// The main page's start-up work, listeners and polls, in one place.
import { useCallback, useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import type { Session } from '@supabase/supabase-js';

import { useHistoryStartup } from '../history/useHistoryStartup';
import { COMPANION_NOTICE_EVENT, currentCompanionNotice } from '../overlay/mainSide';
import type { CompanionNotice } from '../overlay/model';
import { appVersion } from '../shell/addons';
import { afterFirstPaint } from '../shell/afterFirstPaint';
import { getRuntimeCapabilities, listAudioDevices } from '../shell/bridge';
import type { RuntimeCapabilities } from '../shell/nativeTypes';
import { USAGE_SETTLED_EVENT } from '../speech/usageSettlement';
import { usageSettlement } from '../speech/speechServices';
import {
  fetchDeviceLists,
  listWebMicrophones,
  storeSelection,
  survivingSelection,
  type DeviceLists,
  type DeviceSelection,
} from './devices';
import type { AccountState } from './mainPage';
import { useAccountSummary, useLibraryProgress } from './startup/account';
import { useDeviceChanges } from './startup/deviceChanges';
import { useOverlayLifecycle } from './startup/overlayLifecycle';

/** In-page request to open settings at a section; its detail is the section id. */
export const OPEN_SETTINGS_EVENT = 'quillnote-open-settings';
export const SETTLE_USAGE_MS = 60_000;

export interface StartupInputs {
  session: Session | null;
  onboardingFinished: boolean;
  account: AccountState;
  setVersion(version: string): void;
  setCapabilities(capabilities: RuntimeCapabilities): void;
  setAccount: Dispatch<SetStateAction<AccountState>>;
  setDevices: Dispatch<SetStateAction<DeviceLists>>;
  selectedDevices: DeviceSelection;
  setSelectedDevices: Dispatch<SetStateAction<DeviceSelection>>;
  setCompanionNotice(notice: CompanionNotice | null): void;
  openSettingsAt(sectionId: string): void;
}

export function useMainStartup(inputs: StartupInputs) {
  const { session, onboardingFinished, setVersion, setCapabilities, setAccount, setDevices, setSelectedDevices } = inputs;
  const userId = session?.user.id ?? null;
  const selection = useRef(inputs.selectedDevices);
  selection.current = inputs.selectedDevices;

  // Kept audio is pruned whoever is signed in; the cloud copy follows the signed-in user.
  useHistoryStartup(userId);

  const refreshDevices = useCallback(
    (requestLabels = false) => {
      setDevices((lists) => ({ ...lists, loading: true }));
      fetchDeviceLists({ listAudioDevices, listWebMicrophones }, requestLabels)
        .then(({ options, dictationMicrophones }) => {
          setDevices({ options, dictationMicrophones, loading: false });
          const current = selection.current;
          const kept = survivingSelection(current, options, dictationMicrophones);
          if (JSON.stringify(kept) !== JSON.stringify(current)) setSelectedDevices(storeSelection(current, kept));
        })
        .catch(() => setDevices((lists) => ({ ...lists, loading: false })));
    },
    [setDevices, setSelectedDevices],
  );

  const refreshAccountSummary = useAccountSummary(session, setAccount);
  useLibraryProgress(inputs.account.summary?.library, setAccount);
  useDeviceChanges(refreshDevices, onboardingFinished);
  useOverlayLifecycle(userId !== null && onboardingFinished);

  // Once: settings requests and companion notices sent inside the page.
  const { openSettingsAt, setCompanionNotice } = inputs;
  useEffect(() => {
    const openSettings = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      openSettingsAt(typeof id === 'string' ? id : '');
    };
    const notice = (event: Event) => setCompanionNotice((event as CustomEvent<CompanionNotice | null>).detail ?? null);
    setCompanionNotice(currentCompanionNotice());
    window.addEventListener(OPEN_SETTINGS_EVENT, openSettings);
    window.addEventListener(COMPANION_NOTICE_EVENT, notice);
    return () => {
      window.removeEventListener(OPEN_SETTINGS_EVENT, openSettings);
      window.removeEventListener(COMPANION_NOTICE_EVENT, notice);
    };
  }, [openSettingsAt, setCompanionNotice]);

  // Per signed-in user: usage settlement at once, every minute and when the network is back; its
  // settled event refreshes the summary. (The session hook reports the sign-up attribution.)
  useEffect(() => {
    if (!userId) return;
    const settle = () => void usageSettlement.settle(userId);
    const settled = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === userId) refreshAccountSummary();
    };
    settle();
    const timer = setInterval(settle, SETTLE_USAGE_MS);
    window.addEventListener('online', settle);
    window.addEventListener(USAGE_SETTLED_EVENT, settled);
    return () => {
      clearInterval(timer);
      window.removeEventListener('online', settle);
      window.removeEventListener(USAGE_SETTLED_EVENT, settled);
    };
  }, [userId, refreshAccountSummary]);

  // At start, when the user changes and when onboarding finishes.
  useEffect(() => {
    let active = true;
    getRuntimeCapabilities()
      .then((capabilities) => active && setCapabilities(capabilities))
      .catch(() => undefined);
    void appVersion().then((version) => active && version && setVersion(version));
    // Listing the web view's microphones starts its media framework: not before the page is on screen.
    const cancelDevices = onboardingFinished ? afterFirstPaint(() => refreshDevices()) : undefined;
    return () => {
      active = false;
      cancelDevices?.();
    };
  }, [userId, onboardingFinished, setCapabilities, setVersion, refreshDevices]);

  return { refreshDevices, refreshAccountSummary };
}
