// The main page's backend session: read once at start, followed through the client's change notices and
// the deep links that complete a sign-in, with the operations the sign-in view runs.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { Session } from '@supabase/supabase-js';

import { backend } from '../backend/client';
import { isMacPlatform } from '../i18n/platform';
import { flushAndClearUsageEvents } from '../usage/pageUsage';
import { webAuth } from '../shell/bridge';
import { bringMainWindowForward, currentDeepLinks, listenDeepLinks, openUrl } from '../shell/addons';
import { pageContext } from '../shell/pageContext';
import { isInstalledApp } from '../shell/pageInterface';
import { createSignupAttribution } from './attribution';
import { createSignIn, errorText, type SignIn } from './signIn';

let pageSignIn: SignIn | undefined;
let pageAttribution: ReturnType<typeof createSignupAttribution> | undefined;

function signIn(): SignIn {
  pageSignIn ??= createSignIn({
    ...pageContext(),
    isMac: isMacPlatform(),
    origin: window.location.origin,
    webAuth,
    openUrl,
    bringForward: bringMainWindowForward,
    flushAndClearUsage: flushAndClearUsageEvents,
  });
  return pageSignIn;
}

/** Settles the sign-up attribution of the session's user (once per user; silent). */
export function recordSignupAttribution(session: Session): Promise<void> {
  pageAttribution ??= createSignupAttribution(pageContext());
  return pageAttribution(session);
}

let storedSession: Promise<Session | null> | undefined;
let storedSessionRead: { session: Session | null } | undefined;

/** The session kept in page storage, read once for the page: the main window's first view waits on it. */
export function readStoredSession(): Promise<Session | null> {
  storedSession ??= backend()
    .auth.getSession()
    .then(({ data }) => {
      storedSessionRead = { session: data.session };
      return data.session;
    });
  return storedSession;
}

export interface BackendSession {
  session: Session | null;
  loading: boolean;
  error: string;
  setError(text: string): void;
  signInWithGoogle(): Promise<void>;
  signInWithApple(): Promise<void>;
  sendMagicLink(email: string): Promise<void>;
  signOut(): Promise<void>;
  handleAuthCallback(url: string): Promise<void>;
}

export function useBackendSession(): BackendSession {
  // A read that answered before the first render is the start state; one answered later would be older
  // than the change notices that may follow it.
  const [session, setSession] = useState<Session | null>(() => storedSessionRead?.session ?? null);
  const [loading, setLoading] = useState(() => storedSessionRead === undefined);
  const [error, setError] = useState('');

  useEffect(() => {
    let active = true;
    const client = backend();
    if (loading) {
      void readStoredSession().then((stored) => {
        if (!active) return;
        setSession(stored);
        setLoading(false);
      });
    }
    const { data: changes } = client.auth.onAuthStateChange((_event, next) => {
      if (active) setSession(next);
    });
    const show = (failure: unknown) => {
      if (active) setError(errorText(failure));
    };
    let unlisten: (() => void) | undefined;
    if (isInstalledApp()) {
      // Listen first, then read the start-up links: a link arriving in between is seen by both and
      // handled once.
      void (async () => {
        try {
          const stop = await listenDeepLinks((urls) => {
            for (const url of urls) signIn().handleAuthCallback(url).catch(show);
          });
          if (!active) {
            stop();
            return;
          }
          unlisten = stop;
          for (const url of await currentDeepLinks()) await signIn().handleAuthCallback(url);
        } catch (failure) {
          show(failure);
        }
      })();
    }
    return () => {
      active = false;
      changes.subscription.unsubscribe();
      unlisten?.();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (session) void recordSignupAttribution(session);
  }, [session?.user.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const run = useCallback((work: () => Promise<void>) => {
    setError('');
    return work();
  }, []);

  return useMemo(
    () => ({
      session,
      loading,
      error,
      setError,
      signInWithGoogle: () => run(() => signIn().signInWithProvider('google')),
      signInWithApple: () => run(() => signIn().signInWithProvider('apple')),
      sendMagicLink: (email: string) => run(() => signIn().sendMagicLink(email)),
      signOut: () => signIn().signOut(),
      handleAuthCallback: (url: string) => signIn().handleAuthCallback(url),
    }),
    [session, loading, error, run],
  );
}
