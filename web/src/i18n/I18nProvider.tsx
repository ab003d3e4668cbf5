// Wraps a window's root: builds the locale context from the stored preference and the system languages,
// follows changes made in the other window (page storage is shared) and changes of the system languages.
// A language whose catalog is not loaded yet takes over once it is: until then the window keeps the language
// it shows (and shows nothing before its first one), so no text ever appears in a passing language or as a key.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { RawIntlProvider } from 'react-intl';

import { loadCatalog, loadedCatalog } from './catalogStore';
import { onMessageTextsComplete } from './messages';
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

/** The context of the preference, or undefined while its language's catalog is not loaded. */
function buildContext(preference: LanguagePreference): LocaleContext | undefined {
  const languages = systemLanguages();
  const locale = resolveLocale(preference, languages);
  return loadedCatalog(locale) ? createLocaleContext(locale, formattingTag(locale, languages)) : undefined;
}

/** Loads the catalog of the language the preference stands for now, re-rendering once it is in. */
function useWantedCatalog(preference: LanguagePreference, systemChanges: number): { loaded: boolean; failed: boolean } {
  const locale = useMemo(() => resolveLocale(preference), [preference, systemChanges]);
  const [, setLoads] = useState(0);
  const [failed, setFailed] = useState<string>();
  const loaded = loadedCatalog(locale) !== undefined;
  useEffect(() => {
    if (loaded) return;
    let live = true;
    loadCatalog(locale).then(
      () => live && setLoads((count) => count + 1),
      (error: unknown) => {
        // The page's own files failed to load: the language shown stays (English where none is yet).
        console.warn(`[QuillNote] could not load the ${locale} texts: ${error instanceof Error ? error.message : String(error)}`);
        if (live) setFailed(locale);
      },
    );
    return () => {
      live = false;
    };
  }, [locale, loaded]);
  return { loaded, failed: failed === locale };
}

/** Counts the completions of the mapping's texts, so a view showing a mapped message shows it again. */
function useMessageTextsComplete(): number {
  const [completions, setCompletions] = useState(0);
  useEffect(() => onMessageTextsComplete(() => setCompletions((count) => count + 1)), []);
  return completions;
}

export interface I18nProviderProps {
  children?: ReactNode;
  /** Called after every change of the context, the first one included. */
  onLocaleChange?: (context: LocaleContext) => void;
}

export function I18nProvider({ children, onLocaleChange }: I18nProviderProps) {
  const [preference, setPreferenceState] = useState<LanguagePreference>(readLanguagePreference);
  const [systemChanges, setSystemChanges] = useState(0);

  const wantedCatalog = useWantedCatalog(preference, systemChanges);
  const messageTexts = useMessageTextsComplete();

  // The context shown and what it was built for. A change of the preference or of the system languages
  // builds the new one as soon as its catalog is in; it is activated during that render, so page code that
  // runs right after a change already reads the new texts. systemChanges is read by no code here: a change
  // of the system languages rebuilds with new detection and a new tag even when the preference names a locale.
  const wanted = `${preference}\u0000${systemChanges}`;
  const [shown, setShown] = useState(() => {
    const built = buildContext(preference);
    if (built) activateLocaleContext(built);
    return { builtFor: built ? wanted : '', context: built };
  });
  let context = shown.context;
  if (shown.builtFor !== wanted && (wantedCatalog.loaded || (wantedCatalog.failed && !context))) {
    context = buildContext(wantedCatalog.loaded ? preference : 'en')!;
    activateLocaleContext(context);
    setShown({ builtFor: wanted, context });
  }

  const onLocaleChangeRef = useRef(onLocaleChange);
  onLocaleChangeRef.current = onLocaleChange;
  // Development's double effects must not announce one context twice (the tray would be relabelled twice).
  const announced = useRef<LocaleContext | null>(null);
  useEffect(() => {
    if (!context || announced.current === context) return;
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
    const built = buildContext(next);
    if (built) activateLocaleContext(built);
    setPreferenceState(next);
  }, []);

  // A new value when the mapping's texts are complete: views show their mapped messages again.
  const value = useMemo<ViewLocaleContext | undefined>(
    () => context && { ...context, preference, setPreference },
    [context, preference, setPreference, messageTexts],
  );

  if (!value || !context) return null;
  return (
    <viewLocaleContext.Provider value={value}>
      <RawIntlProvider value={context.intl}>{children}</RawIntlProvider>
    </viewLocaleContext.Provider>
  );
}
