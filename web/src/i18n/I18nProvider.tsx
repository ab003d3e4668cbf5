// Wraps a window's root: builds the locale context from the stored preference and the system languages,
// follows changes made in the other window (page storage is shared) and changes of the system languages.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { RawIntlProvider } from 'react-intl';

import { activateLocaleContext, createLocaleContext, currentLocaleContext, type LocaleContext } from './context';
import {
  LANGUAGE_PREFERENCE_KEY,
  formattingTag,
  readLanguagePreference,
  resolveLocale,
  systemLanguages,
  writeLanguagePreference,
  type LanguagePreference,
} from './locales';

/** Dispatched on the window after every change of the locale context; no detail. */
export const LOCALE_CHANGED_EVENT = 'quillnote-locale-changed';

export interface ViewLocaleContext extends LocaleContext {
  preference: LanguagePreference;
  setPreference: (preference: LanguagePreference) => void;
}

export const viewLocaleContext = createContext<ViewLocaleContext | null>(null);

const ignorePreference = () => {};

/** The locale context of the nearest `I18nProvider`; outside any, the page-wide current one. */
export function useLocale(): ViewLocaleContext {
  const context = useContext(viewLocaleContext);
  return context ?? { ...currentLocaleContext(), preference: 'system', setPreference: ignorePreference };
}

function buildContext(preference: LanguagePreference): LocaleContext {
  const languages = systemLanguages();
  const locale = resolveLocale(preference, languages);
  return createLocaleContext(locale, formattingTag(locale, languages));
}

export interface I18nProviderProps {
  children?: ReactNode;
  /** Called after every change of the context, the first one included. */
  onLocaleChange?: (context: LocaleContext) => void;
}

export function I18nProvider({ children, onLocaleChange }: I18nProviderProps) {
  const [preference, setPreferenceState] = useState<LanguagePreference>(readLanguagePreference);
  const [systemChanges, setSystemChanges] = useState(0);

  // Activated during the rebuild, so page code that runs right after a change already reads the new texts.
  const context = useMemo(() => {
    const built = buildContext(preference);
    activateLocaleContext(built);
    return built;
    // systemChanges is read by no code here: a change of the system languages rebuilds with new detection
    // and a new tag even when the preference names a locale.
  }, [preference, systemChanges]);

  const onLocaleChangeRef = useRef(onLocaleChange);
  onLocaleChangeRef.current = onLocaleChange;
  // Development's double effects must not announce one context twice (the tray would be relabelled twice).
  const announced = useRef<LocaleContext | null>(null);
  useEffect(() => {
    if (announced.current === context) return;
    announced.current = context;
    document.documentElement.lang = context.locale;
    onLocaleChangeRef.current?.(context);
    window.dispatchEvent(new Event(LOCALE_CHANGED_EVENT));
  }, [context]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      // A null key means the other window cleared the whole storage.
      if (event.key === LANGUAGE_PREFERENCE_KEY || event.key === null) setPreferenceState(readLanguagePreference());
    };
    const onLanguageChange = () => setSystemChanges((count) => count + 1);
    window.addEventListener('storage', onStorage);
    window.addEventListener('languagechange', onLanguageChange);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('languagechange', onLanguageChange);
    };
  }, []);

  const setPreference = useCallback((next: LanguagePreference) => {
    writeLanguagePreference(next);
    activateLocaleContext(buildContext(next));
    setPreferenceState(next);
  }, []);

  const value = useMemo<ViewLocaleContext>(
    () => ({ ...context, preference, setPreference }),
    [context, preference, setPreference],
  );

  return (
    <viewLocaleContext.Provider value={value}>
      <RawIntlProvider value={context.intl}>{children}</RawIntlProvider>
    </viewLocaleContext.Provider>
  );
}
