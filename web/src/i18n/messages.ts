// Messages kept in view state and records stay raw (a sentence or code as received, or a reference into the
// catalogs) and become text in the current interface language each time they are shown.
import { catalogText, isPluralRecord, type Catalog, type Locale, type PluralForms } from './catalog';
import { allCatalogsLoaded, catalogLocale, loadAllCatalogs, loadedCatalogCount } from './catalogStore';
import { pluralCategory, pluralForm, pluralRulesFor } from './context';
import { buildMessageIndex, matchPattern, type MessageIndex, type MessagePattern } from './messageIndex';
import { isHiddenText, ruleKey } from './messageRules';

export interface CatalogRef {
  readonly catalogRef: (catalog: Catalog) => string;
}

/** Nothing, a plain text as received, or a reference resolved in the language shown. */
export type MessageValue = string | CatalogRef | null | undefined;

/** The texts shown for what must not be shown as it is. */
export type MessageFallback = 'runtimeErrors.unexpected' | 'runtimeErrors.generic';

export function catalogRef(select: (catalog: Catalog) => string): CatalogRef {
  return { catalogRef: select };
}

export function resolveMessage(message: MessageValue, catalog: Catalog, fallback?: MessageFallback): string {
  if (message === null || message === undefined || message === '') return '';
  if (typeof message === 'string') return translateMessage(message, catalog, fallback);
  return message.catalogRef(catalog);
}

let index: MessageIndex | undefined;
let indexCatalogs = 0;
let completing: Promise<void> | undefined;
const completeListeners = new Set<() => void>();

/**
 * The texts of every catalog: built on the first text that needs it, then kept for the life of the page.
 * A page holds its own language's catalog (and English) only; the first text that needs the index loads the
 * others. Until they are there the index covers the loaded catalogs, which decides every text but one stored
 * in a language not loaded yet; views show such a text again once all are in (`onMessageTextsComplete`).
 */
export function messageIndex(): MessageIndex {
  if (!allCatalogsLoaded()) void completeMessageTexts();
  if (!index || indexCatalogs !== loadedCatalogCount()) {
    indexCatalogs = loadedCatalogCount();
    index = buildMessageIndex();
  }
  return index;
}

let englishTexts: Map<string, string> | undefined;

/**
 * Where an English text sits. A text a rule matches is a catalog text only as an English one (the catalog
 * test holds every catalog to that), so the rules never need the other languages loaded.
 */
function englishPath(trimmed: string): string | undefined {
  englishTexts ??= buildMessageIndex(['en']).exact;
  return englishTexts.get(trimmed);
}

/** Loads every catalog for the mapping (once), then tells the views that show mapped texts. */
export function completeMessageTexts(): Promise<void> {
  completing ??= loadAllCatalogs().then(
    () => {
      for (const listener of [...completeListeners]) listener();
    },
    (error: unknown) => {
      // Tried again by the next text that needs the index; until then it covers the loaded catalogs.
      completing = undefined;
      console.warn(`[QuillNote] could not load the text catalogs: ${error instanceof Error ? error.message : String(error)}`);
    },
  );
  return completing;
}

/** Called once every catalog is in, after a mapping asked for them; answers the unsubscribe. */
export function onMessageTextsComplete(listener: () => void): () => void {
  completeListeners.add(listener);
  return () => completeListeners.delete(listener);
}

const rulesByLocale = new Map<Locale, Intl.PluralRules>();
const numbersByLocale = new Map<Locale, Intl.NumberFormat>();

function pluralRules(locale: Locale): Intl.PluralRules {
  let rules = rulesByLocale.get(locale);
  if (!rules) rulesByLocale.set(locale, (rules = pluralRulesFor(locale, locale)));
  return rules;
}

function numberFormat(locale: Locale): Intl.NumberFormat {
  let format = numbersByLocale.get(locale);
  if (!format) numbersByLocale.set(locale, (format = new Intl.NumberFormat(locale === 'nb' ? 'nb-NO' : locale)));
  return format;
}

/** Reads a number as a language writes it ("1 234", "1.234", "2,5"); undefined when the text is no number. */
function parseCount(text: string, locale: Locale): number | undefined {
  const trimmed = text.trim();
  if (!/^-?\d[\d\s.,'\u00a0\u202f]*$/.test(trimmed)) return undefined;
  const decimal = numberFormat(locale).formatToParts(1.5).find((part) => part.type === 'decimal')?.value ?? '.';
  let normalized = '';
  for (const char of trimmed) {
    if (/[\d-]/.test(char)) normalized += char;
    else if (char === decimal) normalized += '.';
  }
  const count = Number(normalized);
  return Number.isFinite(count) ? count : undefined;
}

function pluralRecord(catalog: Catalog, recordPath: string): PluralForms | undefined {
  let node: unknown = catalog;
  for (const key of recordPath.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, key)) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return isPluralRecord(node) ? (node as unknown as PluralForms) : undefined;
}

function splitPluralPath(path: string): { record: string; category: string } | undefined {
  const dot = path.lastIndexOf('.');
  const category = path.slice(dot + 1);
  return /^(zero|one|two|few|many|other)$/.test(category) ? { record: path.slice(0, dot), category } : undefined;
}

/**
 * The current catalog's text for a path found in some catalog. A plural form follows the current
 * language's rules: the form for the count in the text (Polish "5" is `many`, not the English `other`),
 * or without a count the same category, else `other`.
 */
function targetText(
  catalog: Catalog,
  path: string,
  count?: number,
): { text: string; count?: number } | undefined {
  const plural = splitPluralPath(path);
  const forms = plural && pluralRecord(catalog, plural.record);
  if (!plural || !forms) {
    const text = catalogText(catalog, path);
    return text === undefined ? undefined : { text };
  }
  if (count === undefined) {
    const same = (forms as unknown as Record<string, string | undefined>)[plural.category];
    return { text: same ?? forms.other };
  }
  const locale = catalogLocale(catalog) ?? 'en';
  return { text: pluralForm(forms, pluralCategory(pluralRules(locale), locale, count)), count };
}

function fillPattern(pattern: MessagePattern, values: Map<string, string>, catalog: Catalog, fallback: MessageFallback, depth: number) {
  const counted = values.has('count') && splitPluralPath(pattern.path) ? parseCount(values.get('count')!, pattern.locale) : undefined;
  const target = targetText(catalog, pattern.path, counted);
  if (!target) return undefined;
  const targetLocale = catalogLocale(catalog) ?? 'en';
  return target.text.replace(/\{(\w+)\}/g, (token, name: string) => {
    if (name === 'count' && target.count !== undefined) return numberFormat(targetLocale).format(target.count);
    const value = values.get(name);
    return value === undefined ? token : translateMessage(value, catalog, fallback, depth + 1);
  });
}

export function translateMessage(
  text: string,
  catalog: Catalog,
  fallback: MessageFallback = 'runtimeErrors.unexpected',
  depth = 0,
): string {
  const trimmed = text.trim();
  if (!trimmed) return text;

  const rule = ruleKey(trimmed);
  // A catalog text is itself even where a rule's beginning fits it ("No speech detected. Hold the shortcut
  // and try again." is not the backend's "no speech").
  if (rule !== undefined) {
    const path = englishPath(trimmed);
    return path === undefined ? (catalogText(catalog, rule) ?? text) : (targetText(catalog, path)?.text ?? text);
  }
  const { exact, patterns } = messageIndex();
  const path = exact.get(trimmed);
  if (path !== undefined) return targetText(catalog, path)?.text ?? text;

  if (depth < 2) {
    for (const pattern of patterns) {
      const values = matchPattern(pattern, trimmed);
      if (!values) continue;
      const filled = fillPattern(pattern, values, catalog, fallback, depth);
      if (filled !== undefined) return filled;
      break;
    }
  }

  if (isHiddenText(trimmed)) return catalogText(catalog, fallback) ?? text;
  return text;
}
