import { useCallback, useEffect, useState } from 'react';

import { SignInView } from '../auth/SignInView';
import { readStoredSession, useBackendSession } from '../auth/useBackendSession';
import type { MainLayout as MainLayoutView } from './MainLayout';
import { onboardingView as OnboardingView } from './mounts';
import { ONBOARDING_KEY, chooseRoot, readOnboardingFinished } from './rootChoice';
import { useMainPageState } from './useMainPageState';
import { MainPageContext } from './mainPage';
import '../styles/App.css';

// The main layout is a chunk of its own, fetched while the stored session is read: a signed-out start
// renders the sign-in card alone.
let loadedLayout: typeof MainLayoutView | undefined;
const layoutIn = import('./MainLayout').then((module) => {
  loadedLayout = module.MainLayout;
});

/**
 * Settles when the first view can render at once: the sign-in card as soon as the stored session reads
 * none, else the main layout once its chunk is in (it also stands while the session check runs).
 */
export function firstViewReady(): Promise<void> {
  const signedOut = readStoredSession().then(
    (session) => (session ? layoutIn : undefined),
    () => layoutIn,
  );
  return Promise.race([layoutIn, signedOut]);
}

function useMainLayout() {
  const [layout, setLayout] = useState(() => loadedLayout);
  useEffect(() => {
    if (!layout) void layoutIn.then(() => setLayout(() => loadedLayout));
  }, [layout]);
  return layout;
}

// The main window's root. Closing the window is left to the shell, which hides it (the page registers no
// close listener), so a close works the same when this page is busy or its web process is gone.
export default function App() {
  const auth = useBackendSession();
  const [onboardingFinished, setOnboardingFinished] = useState(readOnboardingFinished);
  // Without an onboarding view mounted there is nothing to finish.
  const onboardingDone = onboardingFinished || !OnboardingView;
  const MainLayout = useMainLayout();
  const main = useMainPageState({ session: auth.session, signOut: auth.signOut, onboardingFinished: onboardingDone });

  const finishOnboarding = useCallback(() => {
    try {
      localStorage.setItem(ONBOARDING_KEY, 'done');
    } catch {
      // asked again at the next start
    }
    setOnboardingFinished(true);
  }, []);

  const view = chooseRoot({ sessionChecked: !auth.loading, signedIn: auth.session !== null, onboardingFinished: onboardingDone });
  if (view === 'sign-in') return <SignInView {...auth} />;
  if (view === 'onboarding' && OnboardingView) {
    return (
      <MainPageContext.Provider value={main.page}>
        <OnboardingView finish={finishOnboarding} />
      </MainPageContext.Provider>
    );
  }
  if (!MainLayout) return null;
  return (
    <MainPageContext.Provider value={main.page}>
      <MainLayout signOut={main.signOut} />
    </MainPageContext.Provider>
  );
}
