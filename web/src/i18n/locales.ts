// Choosing the interface language: the user's stored preference, or detection from the system's
// preferred languages, and the language tag that dates, numbers and plural rules follow.
import { isLocale, type Locale } from './catalog';

export type LanguagePreference = 'system' | Locale;

/** Page-storage key of the preference; absent means "system". Shared by both windows. */
export const LANGUAGE_PREFERENCE_KEY = 'quillnote.desktop.uiLanguage';

const ALIASES: Readonly<Record<string, Locale>> = { no: 'nb', nn: 'nb', nb: 'nb', pt: 'pt-BR' };

/** The web view's preferred languages, most preferred first. */
export function systemLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

/** The locale a language tag stands for, by its primary subtag ("pt-PT" → pt-BR, "nn-NO" → nb). */
export function normalizeLocale(tag: string | null | undefined): Locale | undefined {
  const primary = (tag ?? '').trim().toLowerCase().split(/[-_]/, 1)[0] ?? '';
  if (!primary) return undefined;
  const alias = ALIASES[primary];
  if (alias) return alias;
  return isLocale(primary) ? primary : undefined;
}

/** The first system language QuillNote has a catalog for, else English. */
export function detectLocale(languages: readonly string[]): Locale {
  for (const tag of languages) {
    const locale = normalizeLocale(tag);
    if (locale) return locale;
  }
  return 'en';
}

export function resolveLocale(preference: LanguagePreference, languages: readonly string[] = systemLanguages()): Locale {
  return preference === 'system' ? detectLocale(languages) : preference;
}

/**
 * The tag formatting follows: the user's own regional variant of the locale where the system names one
 * (de with de-AT formats as Austrian German; pt-PT keeps the pt-BR texts but Portuguese dates).
 */
export function formattingTag(locale: Locale, languages: readonly string[] = systemLanguages()): string {
  const regional = languages.find((tag) => /[-_]/.test(tag) && normalizeLocale(tag) === locale);
  if (regional) return regional.replace('_', '-');
  return locale === 'nb' ? 'nb-NO' : locale;
}

function storage(): Storage | undefined {
  try {
    return typeof window !== 'undefined' ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}

/** The stored preference; anything but one of the 13 locale codes, or unreadable storage, reads as "system". */
export function readLanguagePreference(): LanguagePreference {
  try {
    const value = storage()?.getItem(LANGUAGE_PREFERENCE_KEY);
    return isLocale(value) ? value : 'system';
  } catch {
    return 'system';
  }
}

/** Stores the preference; "system" removes the key. A failed write leaves the choice for this page only. */
export function writeLanguagePreference(preference: LanguagePreference): void {
  try {
    const store = storage();
    if (preference === 'system') store?.removeItem(LANGUAGE_PREFERENCE_KEY);
    else store?.setItem(LANGUAGE_PREFERENCE_KEY, preference);
  } catch {
    // Storage full or denied: the choice still holds in this page.
  }
}
