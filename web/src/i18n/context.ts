// The locale context: one catalog with the formatters of its language (FormatJS for numbers and dates,
// the platform's plural rules), and the page-wide current context that code outside views reads.
import { Fragment, createElement, type ReactNode } from 'react';
import {
  createIntl,
  createIntlCache,
  type FormatDateOptions,
  type FormatNumberOptions,
  type IntlShape,
} from 'react-intl';

import type { Catalog, Locale, PluralForms } from './catalog';
import { loadedCatalog } from './catalogStore';
import { formattingTag } from './locales';

export type TemplateValue = string | number | bigint | boolean | null | undefined;
export type TemplateValues = Readonly<Record<string, TemplateValue>>;
export type DateInput = Date | number | string;

export interface LocaleContext {
  locale: Locale;
  /** The language tag of plural rules, dates and numbers ("de-AT", "nb-NO", "en"). */
  tag: string;
  t: Catalog;
  f: (text: string, values?: TemplateValues) => string;
  p: (forms: PluralForms, count: number, values?: TemplateValues) => string;
  rich: (text: string, elements: Readonly<Record<string, ReactNode>>) => ReactNode[];
  date: (value: DateInput, options?: FormatDateOptions) => string;
  number: (value: number | bigint, options?: FormatNumberOptions) => string;
  /** The FormatJS formatter of this context, also provided to react-intl's components below the provider. */
  intl: IntlShape;
}

const PLACEHOLDER = /\{(\w+)\}/g;

/** Fills every `{name}` that has a value; a placeholder without one stays as written. */
export function formatTemplate(text: string, values: TemplateValues = {}): string {
  return text.replace(PLACEHOLDER, (token, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : token,
  );
}

/** Splits a text at its placeholders; those with an element become it, everything else stays literal text. */
function richPieces(text: string, elements: Readonly<Record<string, ReactNode>>): ReactNode[] {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (match.index > last) pieces.push(text.slice(last, match.index));
    const name = match[1]!;
    pieces.push(Object.hasOwn(elements, name) ? elements[name] : match[0]);
    last = match.index + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces.map((piece, index) => createElement(Fragment, { key: index }, piece));
}

/** The plural category of a count in a language; `rules` are that language's. */
export function pluralCategory(rules: Intl.PluralRules, locale: Locale, count: number): Intl.LDMLPluralRule {
  // Brazilian Portuguese says "0 ditados", though CLDR puts 0 in "one" for Portuguese.
  return count === 0 && locale === 'pt-BR' ? 'other' : rules.select(count);
}

/** The form of a category; a category the record lacks shows its `other` form. */
export function pluralForm(forms: PluralForms, category: Intl.LDMLPluralRule): string {
  if (category === 'one') return forms.one;
  if (category === 'few') return forms.few ?? forms.other;
  if (category === 'many') return forms.many ?? forms.other;
  return forms.other;
}

export function pluralRulesFor(tag: string, locale: Locale): Intl.PluralRules {
  try {
    return new Intl.PluralRules(tag);
  } catch {
    return new Intl.PluralRules(locale);
  }
}

function wellFormedTag(tag: string, locale: Locale): string {
  try {
    new Intl.DateTimeFormat(tag);
    return tag;
  } catch {
    return locale;
  }
}

// Formatter instances are shared by every context; one context is built per language change.
const intlCache = createIntlCache();

function reportFormatError(error: { code?: string; message: string }): void {
  // No messages are given to FormatJS (texts come from the catalogs), and missing locale data falls back
  // to the platform's own; only real formatting failures are worth a line.
  if (error.code === 'MISSING_TRANSLATION' || error.code === 'MISSING_DATA') return;
  console.warn(`[QuillNote] formatting failed: ${error.message}`);
}

/** A context of a language whose catalog is loaded (`loadCatalog`); English always is. */
export function createLocaleContext(locale: Locale, tag: string = formattingTag(locale)): LocaleContext {
  const catalog = loadedCatalog(locale);
  if (!catalog) throw new Error(`The ${locale} catalog is not loaded.`);
  const rules = pluralRulesFor(tag, locale);
  const contextTag = wellFormedTag(tag, locale);
  const intl = createIntl({ locale: contextTag, defaultLocale: 'en', onError: reportFormatError }, intlCache);
  const number = (value: number | bigint, options?: FormatNumberOptions) => intl.formatNumber(value, options);

  const p = (forms: PluralForms, count: number, values: TemplateValues = {}): string =>
    formatTemplate(pluralForm(forms, pluralCategory(rules, locale, count)), { count: number(count), ...values });

  return {
    locale,
    tag: contextTag,
    t: catalog,
    f: formatTemplate,
    p,
    rich: richPieces,
    date: (value, options) => intl.formatDate(value, options),
    number,
    intl,
  };
}

let current: LocaleContext = createLocaleContext('en', 'en');

/** Makes a context the page-wide current one, read by code that is not a view. */
export function activateLocaleContext(context: LocaleContext): void {
  current = context;
}

export function currentLocaleContext(): LocaleContext {
  return current;
}

export function currentCatalog(): Catalog {
  return current.t;
}

export function currentLocale(): Locale {
  return current.locale;
}
