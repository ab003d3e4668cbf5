// The 13 text catalogs' shape and reading. English is complete; in the other catalogs an entry that has not
// been translated yet is null (a plural record keeps its language's forms, each null) and shows the English
// text of the same key path. The page loads catalogs through `catalogStore.ts`.
import en from './catalogs/en.json';

/** Interface languages, in the order of the picker and of the catalog list. */
export const LOCALES = ['en', 'nb', 'de', 'fr', 'sv', 'da', 'fi', 'it', 'es', 'pt-BR', 'ro', 'pl', 'nl'] as const;
export type Locale = (typeof LOCALES)[number];

/** Each language's own name, shown alike in every interface language. */
export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  en: 'English',
  nb: 'Norsk bokmål',
  de: 'Deutsch',
  fr: 'Français',
  sv: 'Svenska',
  da: 'Dansk',
  fi: 'Suomi',
  it: 'Italiano',
  es: 'Español',
  'pt-BR': 'Português (Brasil)',
  ro: 'Română',
  pl: 'Polski',
  nl: 'Nederlands',
};

export const PLURAL_CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other'] as const;
export type PluralCategory = (typeof PLURAL_CATEGORIES)[number];

/** A plural record: `one` and `other` everywhere, `few` (ro, pl) and `many` (pl) where the language has them. */
export interface PluralForms {
  one: string;
  few?: string;
  many?: string;
  other: string;
}

type CatalogOf<T> = T extends string
  ? string
  : T extends { one: string; other: string }
    ? PluralForms
    : { readonly [K in keyof T]: CatalogOf<T[K]> };

/** The shape of every catalog: the English catalog's key paths. */
export type Catalog = CatalogOf<typeof en>;

/** A raw catalog as stored: any text or plural form may be null (not translated yet). */
export type RawCatalogNode = string | null | { [key: string]: RawCatalogNode };

export function isPluralRecord(node: unknown): node is Record<string, string | null> {
  if (node === null || typeof node !== 'object') return false;
  const keys = Object.keys(node);
  return keys.includes('other') && keys.every((key) => (PLURAL_CATEGORIES as readonly string[]).includes(key));
}

function withFallback(raw: RawCatalogNode, english: unknown, path: string): unknown {
  if (typeof english === 'string') {
    if (raw === null) return english;
    if (typeof raw !== 'string') throw new Error(`catalog entry ${path} is not a text`);
    return raw;
  }
  if (raw === null || typeof raw !== 'object') throw new Error(`catalog entry ${path} is not a group`);
  if (isPluralRecord(english)) {
    const forms: Record<string, string> = {};
    for (const [category, text] of Object.entries(raw)) {
      forms[category] = (text as string | null) ?? english[category] ?? english.other!;
    }
    return forms;
  }
  const out: Record<string, unknown> = {};
  for (const [key, englishChild] of Object.entries(english as Record<string, unknown>)) {
    out[key] = withFallback(raw[key] ?? null, englishChild, path ? `${path}.${key}` : key);
  }
  return out;
}

/** Completes a stored catalog from English, key path by key path. */
export function completeCatalog(raw: RawCatalogNode): Catalog {
  return withFallback(raw, en, '') as Catalog;
}

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (LOCALES as readonly string[]).includes(value);
}

/**
 * Every text leaf of a catalog, depth first in key order, with its key path; plural forms are leaves under
 * their record (`capture.sessionCount.other`).
 */
export function* catalogLeaves(node: unknown, path = ''): Generator<[path: string, text: string | null]> {
  if (node === null || typeof node === 'string') {
    yield [path, node];
    return;
  }
  for (const [key, child] of Object.entries(node as Record<string, unknown>)) {
    yield* catalogLeaves(child, path ? `${path}.${key}` : key);
  }
}

/** The text at a key path, or undefined when the catalog has none there. */
export function catalogText(catalog: Catalog, path: string): string | undefined {
  let node: unknown = catalog;
  for (const key of path.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, key)) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return typeof node === 'string' ? node : undefined;
}
