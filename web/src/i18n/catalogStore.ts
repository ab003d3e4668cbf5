// The catalogs this page has loaded. English is part of the page itself (it completes every other catalog and
// stands while nothing else is there); each other language is a chunk of its own, loaded when the page first
// needs it, so a window paints after reading one or two catalogs instead of thirteen.
import en from './catalogs/en.json';
import { LOCALES, completeCatalog, type Catalog, type Locale, type RawCatalogNode } from './catalog';

type CatalogModule = { default: unknown };

// One dynamic import per language: the build makes each catalog a chunk of its own.
const LOADERS: Readonly<Record<Exclude<Locale, 'en'>, () => Promise<CatalogModule>>> = {
  nb: () => import('./catalogs/nb.json'),
  de: () => import('./catalogs/de.json'),
  fr: () => import('./catalogs/fr.json'),
  sv: () => import('./catalogs/sv.json'),
  da: () => import('./catalogs/da.json'),
  fi: () => import('./catalogs/fi.json'),
  it: () => import('./catalogs/it.json'),
  es: () => import('./catalogs/es.json'),
  'pt-BR': () => import('./catalogs/pt-BR.json'),
  ro: () => import('./catalogs/ro.json'),
  pl: () => import('./catalogs/pl.json'),
  nl: () => import('./catalogs/nl.json'),
};

const raw = new Map<Locale, RawCatalogNode>([['en', en as RawCatalogNode]]);
const complete = new Map<Locale, Catalog>([['en', en as Catalog]]);
const localeOf = new Map<Catalog, Locale>([[en as Catalog, 'en']]);
const loading = new Map<Locale, Promise<Catalog>>();
const listeners = new Set<(locale: Locale) => void>();

/** Takes a stored catalog in (once per language; a later copy changes nothing) and answers the completed one. */
export function addCatalog(locale: Locale, stored: RawCatalogNode): Catalog {
  const known = complete.get(locale);
  if (known) return known;
  const catalog = completeCatalog(stored);
  raw.set(locale, stored);
  complete.set(locale, catalog);
  localeOf.set(catalog, locale);
  for (const listener of [...listeners]) listener(locale);
  return catalog;
}

/** The completed catalog of a language, or undefined while it is not loaded. */
export function loadedCatalog(locale: Locale): Catalog | undefined {
  return complete.get(locale);
}

/** The stored catalog (untranslated entries null) of a loaded language. */
export function loadedRawCatalog(locale: Locale): RawCatalogNode | undefined {
  return raw.get(locale);
}

/** The language of a loaded catalog. */
export function catalogLocale(catalog: Catalog): Locale | undefined {
  return localeOf.get(catalog);
}

export function loadedCatalogCount(): number {
  return complete.size;
}

export function allCatalogsLoaded(): boolean {
  return complete.size === LOCALES.length;
}

/** Loads a language's catalog once; a failed load is tried again at the next request. */
export function loadCatalog(locale: Locale): Promise<Catalog> {
  const known = complete.get(locale);
  if (known) return Promise.resolve(known);
  let pending = loading.get(locale);
  if (!pending) {
    pending = LOADERS[locale as Exclude<Locale, 'en'>]().then(
      (module) => {
        loading.delete(locale);
        return addCatalog(locale, module.default as RawCatalogNode);
      },
      (error: unknown) => {
        loading.delete(locale);
        throw error;
      },
    );
    loading.set(locale, pending);
  }
  return pending;
}

export async function loadAllCatalogs(): Promise<void> {
  await Promise.all(LOCALES.map(loadCatalog));
}

/** Called with each language whose catalog arrives; answers the unsubscribe. */
export function onCatalogLoaded(listener: (locale: Locale) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
