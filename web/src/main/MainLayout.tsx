// The signed-in main window: sidebar, top bar with its status cluster, the companion notice and the page.
import { useEffect, useState } from 'react';
import { BookOpen, LogOut, MessageSquareText, Mic, Settings, Square, type LucideIcon } from 'lucide-react';

import { useLocale } from '../i18n/I18nProvider';
import { LanguageSelect } from '../i18n/LanguageSelect';
import { resolveMessage } from '../i18n/messages';
import { CHANGED_EVENT, pageLocalAudio } from '../localAudio/localAudio';
import { answerCompanionNotice, mainOverlay } from '../overlay/mainSide';
import { NoticeCard } from '../overlay/NoticeCard';
import { Brand } from './Brand';
import { CapturePage } from './CapturePage';
import { dictationBusy, meetingBusy } from './captureState';
import { useMainPage, type MainPageId } from './mainPage';
import { mainPages } from './mounts';
import { useSettingsTarget } from './settingsTarget';
import { statusView } from './statusCluster';

const NAVIGATION: { id: MainPageId; icon: LucideIcon }[] = [
  { id: 'capture', icon: Mic },
  { id: 'library', icon: BookOpen },
  { id: 'feedback', icon: MessageSquareText },
  { id: 'settings', icon: Settings },
];

export function MainLayout({ signOut }: { signOut(): Promise<void> }) {
  const { t } = useLocale();
  const main = useMainPage();
  const keepsLocalAudio = useKeepsLocalAudio();
  const available = NAVIGATION.filter(({ id }) => id === 'capture' || mainPages[id as keyof typeof mainPages]);
  const labels: Record<MainPageId, string> = {
    capture: t.shell.navCapture,
    library: t.shell.navLibrary,
    feedback: t.shell.navFeedback,
    settings: t.shell.navSettings,
  };
  const Page = main.page === 'capture' ? null : mainPages[main.page];
  useSettingsTarget(main.page, main.settingsTarget);

  return (
    <div
      className="app-shell"
      data-root="main"
      // The layout also stands while the session check runs; tests wait for a signed-in person.
      data-view={main.session ? 'signed-in' : 'session-check'}
      data-page={main.page}
      data-account={main.account.loading ? 'loading' : main.account.error ? 'error' : main.account.summary ? 'loaded' : 'none'}
    >
      <aside className="sidebar">
        <Brand />
        <nav className="nav" aria-label={t.shell.mainNavigation}>
          {available.map(({ id, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={id === main.page ? 'nav-item active' : 'nav-item'}
              aria-current={id === main.page ? 'page' : undefined}
              title={labels[id]}
              onClick={() => main.navigate(id)}
            >
              <Icon size={17} aria-hidden="true" />
              <span className="nav-label">{labels[id]}</span>
            </button>
          ))}
        </nav>
        <div className="privacy-note">
          <strong>{t.shell.privacyTitle}</strong>
          {keepsLocalAudio ? t.shell.privacyBody : t.shell.privacyBodyNoLocal}
        </div>
      </aside>
      <main className="main">
        <TopBar signOut={signOut} />
        {main.companionNotice && (
          <NoticeCard
            notice={main.companionNotice}
            onAnswer={(answer) => answerCompanionNotice(main.companionNotice!.id, answer)}
          />
        )}
        {/* The capture page stays mounted under the other pages so an import keeps running. */}
        <div hidden={main.page !== 'capture'}>
          <CapturePage />
        </div>
        {Page && <Page />}
      </main>
    </div>
  );
}

function TopBar({ signOut }: { signOut(): Promise<void> }) {
  const { t } = useLocale();
  const main = useMainPage();
  const [signingOut, setSigningOut] = useState(false);
  const { dictation, meetingFlow, meeting } = main;
  const heading: Record<MainPageId, [string, string]> = {
    capture: [t.shell.eyebrowCapture, t.shell.titleCapture],
    library: [t.shell.eyebrowLibrary, t.shell.titleLibrary],
    feedback: [t.shell.eyebrowFeedback, t.shell.titleFeedback],
    settings: [t.shell.eyebrowSettings, t.shell.titleSettings],
  };
  const [eyebrow, title] = heading[main.page];
  const status = statusView(
    {
      page: main.page,
      mode: main.captureMode,
      captureState: dictation.captureState,
      statusText: resolveMessage(dictation.status, t),
      meeting,
      meetingSeconds: meeting.elapsedSeconds,
    },
    t,
  );
  const recording = busyRecording(main);
  const clearStatus = () => {
    if (status.kind !== 'pill') return;
    if (status.clears === 'meeting') meetingFlow.acknowledgeError();
    if (status.clears === 'dictation') dictation.resetDictation();
  };
  const leave = () => {
    setSigningOut(true);
    signOut()
      .catch((failure: unknown) => console.warn('[QuillNote] sign-out failed', String(failure)))
      .finally(() => setSigningOut(false));
  };

  return (
    <header className="topbar">
      <div className="topbar-heading">
        <div className="eyebrow">{eyebrow}</div>
        <h1>{title}</h1>
      </div>
      <div className="status-cluster">
        {status.kind === 'stop-meeting' ? (
          <button type="button" className="update-pill stop-meeting" disabled={!status.enabled} onClick={() => void meetingFlow.stop()}>
            <Square size={12} aria-hidden="true" />
            {status.label}
          </button>
        ) : (
          <button
            type="button"
            className={`status-pill ${status.className}`}
            title={status.title}
            onClick={clearStatus}
            data-status={status.className}
          >
            <span className="status-dot" aria-hidden="true" />
            {status.label}
          </button>
        )}
        {meeting.state === 'recording' && (
          <button
            type="button"
            className="update-pill"
            title={t.shell.showPillTitle}
            onClick={() => void mainOverlay().unsuppressOverlay()}
          >
            {t.shell.showPill}
          </button>
        )}
        {/* Until a settings page carries the picker, the top bar keeps the language within reach. */}
        {!mainPages.settings && <LanguageSelect compact />}
        <button
          type="button"
          className="update-pill sign-out"
          onClick={leave}
          disabled={recording || signingOut}
          title={recording ? t.shell.finishBeforeSignOut : t.shell.signOut}
        >
          <LogOut size={14} aria-hidden="true" />
          {t.shell.signOut}
        </button>
      </div>
    </header>
  );
}

function busyRecording(main: ReturnType<typeof useMainPage>): boolean {
  return meetingBusy(main.meeting.state) || dictationBusy(main.dictation.captureState);
}

/** The local audio keep switch, followed as it changes in either window. */
function useKeepsLocalAudio(): boolean {
  const [keeps, setKeeps] = useState(() => pageLocalAudio().keepEnabled());
  useEffect(() => {
    const follow = () => setKeeps(pageLocalAudio().keepEnabled());
    window.addEventListener(CHANGED_EVENT, follow);
    window.addEventListener('storage', follow);
    return () => {
      window.removeEventListener(CHANGED_EVENT, follow);
      window.removeEventListener('storage', follow);
    };
  }, []);
  return keeps;
}
