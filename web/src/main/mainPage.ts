// The main page's shared state as the layout, its pages and its cards read it (`useMainPage()`), and the
// page's dictation and meeting.
import { createContext, useContext } from 'react';
import type { Session } from '@supabase/supabase-js';

import type { AccountSummary } from '../auth/accountSummary';
import type { RecoveredDictationRow } from '../library/queries';
import type { TranscriptRow } from '../library/transcriptRow';
import type { MessageValue } from '../i18n/messages';
import type { CompanionNotice } from '../overlay/model';
import type { RuntimeCapabilities } from '../shell/nativeTypes';
import type { MeetingFlow, MeetingView } from '../meetings/meetingFlow';
import type { DictationView } from '../orchestration/ports';
import type { DeviceLists, DeviceSelection } from './devices';
import type { CaptureMode, MainPageId } from './statusCluster';

export type { CaptureMode, MainPageId };

/** The dictation controller's view, its shortcut's registration and the capture page's actions. */
export interface DictationPanel extends DictationView {
  /** the dictation shortcut's accelerator, its registration failure, and the Mac's Accessibility wait */
  shortcut: string;
  shortcutError: MessageValue;
  waitingForAccessibility: boolean;
  /** the microphone button's hold-to-talk */
  startDictation(): void;
  releaseDictation(): void;
  resetDictation(): void;
}

export interface AccountState {
  summary: AccountSummary<TranscriptRow, RecoveredDictationRow> | null;
  loading: boolean;
  /** the last failure's text, shown by the library */
  error: string;
}

export interface SettingsTarget {
  /** the section to open and focus ("" for none) */
  id: string;
  /** raised by every request, so asking twice for one section opens it again */
  request: number;
}

/** Everything the main layout shares with what is mounted in it. */
export interface MainPage {
  session: Session | null;
  userId: string | null;
  onboardingFinished: boolean;
  page: MainPageId;
  navigate(page: MainPageId): void;
  captureMode: CaptureMode;
  setCaptureMode(mode: CaptureMode): void;
  settingsTarget: SettingsTarget;
  openSettingsAt(sectionId: string): void;
  /** the library in its quick dictations mode, also when it is open on the meetings */
  openLibraryDictations(): void;
  /** raised by every `openLibraryDictations`, so the library shown switches its mode */
  libraryDictationsRequest: number;
  /** the program's own version ("0.4.7" until the shell answers) */
  version: string;
  capabilities: RuntimeCapabilities | null;
  account: AccountState;
  refreshAccountSummary(): void;
  devices: DeviceLists;
  selectedDevices: DeviceSelection;
  selectDevices(next: Partial<DeviceSelection>): void;
  refreshDevices(requestLabels?: boolean): void;
  companionNotice: CompanionNotice | null;
  dictation: DictationPanel;
  /** the meeting flow of the page and its current view */
  meetingFlow: MeetingFlow;
  meeting: MeetingView;
}

export const MainPageContext = createContext<MainPage | null>(null);

export function useMainPage(): MainPage {
  const page = useContext(MainPageContext);
  if (!page) throw new Error('useMainPage is used outside the main layout');
  return page;
}
