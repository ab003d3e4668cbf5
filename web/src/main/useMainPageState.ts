// The main page's view state and its operations, assembled once for the layout and everything mounted
// in it: the dictation and the meeting flow live here for the whole page life. The start-up work,
// listeners and polls that feed the state live in `useMainStartup`.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Session } from '@supabase/supabase-js';

import { currentCatalog } from '../i18n/context';
import { LIBRARY_MODE_KEY } from '../library/LibraryView';
import { hasUnsavedEdits } from '../transcriptDetail/unsavedEdits';
import type { WatcherInputs } from '../meetings/companionWatcher';
import { useCompanionWatcher } from '../meetings/useCompanionWatcher';
import { useMainMeetings } from '../meetings/useMainMeetings';
import { useMeetingView } from '../meetings/useMeetingController';
import { dictationHooks, mainDictation } from '../orchestration/mainDictation';
import { useDictationView, useMainDictation } from '../orchestration/useMainDictation';
import type { CompanionNotice } from '../overlay/model';
import type { RuntimeCapabilities } from '../shell/nativeTypes';
import { EMPTY_DEVICES, readSelection, storeSelection, type DeviceLists, type DeviceSelection } from './devices';
import type { AccountState, CaptureMode, DictationPanel, MainPage, MainPageId, SettingsTarget } from './mainPage';
import { dictationBusy, meetingBusy } from './captureState';
import { useMainStartup } from './useMainStartup';

/** Shown until the shell answers with the program's own version. */
export const FALLBACK_VERSION = '0.4.7';

export interface MainPageInputs {
  session: Session | null;
  signOut(): Promise<void>;
  onboardingFinished: boolean;
}

export function useMainPageState({ session, signOut, onboardingFinished }: MainPageInputs) {
  const userId = session?.user.id ?? null;
  const [page, setPage] = useState<MainPageId>('capture');
  const [captureMode, setCaptureMode] = useState<CaptureMode>('dictation');
  const [settingsTarget, setSettingsTarget] = useState<SettingsTarget>({ id: '', request: 0 });
  const [version, setVersion] = useState(FALLBACK_VERSION);
  const [capabilities, setCapabilities] = useState<RuntimeCapabilities | null>(null);
  const [account, setAccount] = useState<AccountState>({ summary: null, loading: false, error: '' });
  const [devices, setDevices] = useState<DeviceLists>(EMPTY_DEVICES);
  const [selectedDevices, setSelectedDevices] = useState<DeviceSelection>(readSelection);
  const [companionNotice, setCompanionNotice] = useState<CompanionNotice | null>(null);

  // Leaving a page with an unsaved transcript edit asks first; opening settings from a notice or the update
  // pill does not.
  const pageRef = useRef(page);
  pageRef.current = page;
  const mayGoTo = (next: MainPageId) =>
    next === pageRef.current || !hasUnsavedEdits() || window.confirm(currentCatalog().transcriptEdit.discardConfirm);
  const navigate = useCallback((next: MainPageId) => {
    if (mayGoTo(next)) setPage(next);
  }, []);
  const [libraryDictationsRequest, setLibraryDictationsRequest] = useState(0);
  const openLibraryDictations = useCallback(() => {
    if (!mayGoTo('library')) return;
    try {
      localStorage.setItem(LIBRARY_MODE_KEY, 'dictations');
    } catch {
      // the request below still switches the library shown
    }
    setLibraryDictationsRequest((count) => count + 1);
    setPage('library');
  }, []);
  const openSettingsAt = useCallback((id: string) => {
    setPage('settings');
    setSettingsTarget((target) => ({ id, request: target.request + 1 }));
  }, []);
  const selectDevices = useCallback(
    (next: Partial<DeviceSelection>) => setSelectedDevices((current) => storeSelection(current, next)),
    [],
  );

  const startup = useMainStartup({
    session,
    onboardingFinished,
    account,
    selectedDevices,
    setVersion,
    setCapabilities,
    setAccount,
    setDevices,
    setSelectedDevices,
    setCompanionNotice,
    openSettingsAt,
  });

  // The dictation and the meeting read each other's state, and the page's, at the moment they decide.
  const live = useRef({ userId, onboardingFinished, refreshAccount: startup.refreshAccountSummary });
  live.current = { userId, onboardingFinished, refreshAccount: startup.refreshAccountSummary };
  // Told before the dictation first reads them (its effects run after this render).
  dictationHooks.refreshAccount = () => live.current.refreshAccount();
  dictationHooks.onboardingFinished = () => live.current.onboardingFinished;
  useMainDictation(userId, onboardingFinished);
  const dictationView = useDictationView();
  const { controller, registrar } = mainDictation();
  const shortcut = useSyncExternalStore(
    (notify) => registrar.subscribe(notify),
    () => registrar.getState().dictation,
  );
  const showMeetingCapture = useCallback(() => {
    setPage('capture');
    setCaptureMode('meeting');
  }, []);
  const meetingFlow = useMainMeetings(userId, showMeetingCapture);
  const meeting = useMeetingView(meetingFlow);

  // New devices and meeting windows offered in the overlay, for as long as the page lives.
  const companionInputs = useMemo<WatcherInputs>(
    () => ({
      ready: userId !== null && onboardingFinished,
      loading: devices.loading,
      devices: devices.options,
      dictationMicrophones: devices.dictationMicrophones,
      selection: {
        dictation: selectedDevices.dictationMicrophone,
        microphone: selectedDevices.meetingMicrophone,
        output: selectedDevices.meetingOutput,
      },
      busy: dictationBusy(dictationView.captureState) || meetingBusy(meeting.state) || dictationHooks.updateInstalling(),
    }),
    [userId, onboardingFinished, devices, selectedDevices, dictationView.captureState, meeting.state],
  );
  useCompanionWatcher(companionInputs, {
    refresh: () => startup.refreshDevices(),
    select: (s) => selectDevices({ dictationMicrophone: s.dictation, meetingMicrophone: s.microphone, meetingOutput: s.output }),
    startMeeting: () => {
      showMeetingCapture();
      void meetingFlow.start();
    },
  });
  const dictation = useMemo<DictationPanel>(
    () => ({
      ...dictationView,
      shortcut: shortcut.accelerator,
      shortcutError: shortcut.error,
      waitingForAccessibility: shortcut.waitingForAccessibility,
      startDictation: () => void controller.startDictation(),
      releaseDictation: () => controller.releaseDictation(),
      resetDictation: () => controller.resetDictation(),
    }),
    [dictationView, shortcut, controller],
  );

  const main = useMemo<MainPage>(
    () => ({
      session,
      userId,
      onboardingFinished,
      page,
      navigate,
      captureMode,
      setCaptureMode,
      settingsTarget,
      openSettingsAt,
      openLibraryDictations,
      libraryDictationsRequest,
      version,
      capabilities,
      account,
      refreshAccountSummary: startup.refreshAccountSummary,
      devices,
      selectedDevices,
      selectDevices,
      refreshDevices: startup.refreshDevices,
      companionNotice,
      dictation,
      meetingFlow,
      meeting,
    }),
    [
      session, userId, onboardingFinished, page, navigate, captureMode, settingsTarget, openSettingsAt,
      openLibraryDictations, libraryDictationsRequest, version,
      capabilities, account, startup.refreshAccountSummary, devices, selectedDevices, selectDevices,
      startup.refreshDevices, companionNotice, dictation, meetingFlow, meeting,
    ],
  );

  // The dictation closes its held microphone stream when the user goes.
  return { page: main, signOut };
}
