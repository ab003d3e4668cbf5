import { TYPE, parse, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { describe, expect, it } from 'vitest';

import { LOCALES, isPluralRecord, type Locale, type RawCatalogNode } from '../../../src/i18n/catalog';
import { RAW_CATALOGS } from '../../../src/i18n/allCatalogs';
import { COMPLETE_LOCALES } from '../../../src/i18n/completeLocales';
import { SAME_IN_EVERY_LANGUAGE, SAME_IN_LANGUAGE } from './sameAsEnglish';

// The plural forms each language's catalogs hold.
const PLURAL_FORMS: Record<Locale, string[]> = Object.fromEntries(
  LOCALES.map((locale) => [
    locale,
    locale === 'ro' ? ['one', 'few', 'other'] : locale === 'pl' ? ['one', 'few', 'many', 'other'] : ['one', 'other'],
  ]),
) as Record<Locale, string[]>;

interface Entry {
  path: string;
  /** A text, or a plural record's forms by category; null where not translated yet. */
  value: string | null | Record<string, string | null>;
}

function entries(node: RawCatalogNode, path = ''): Entry[] {
  if (node === null || typeof node === 'string' || isPluralRecord(node)) {
    return [{ path, value: node as Entry['value'] }];
  }
  return Object.entries(node).flatMap(([key, child]) => entries(child, path ? `${path}.${key}` : key));
}

function texts(entry: Entry): string[] {
  if (entry.value === null) return [];
  if (typeof entry.value === 'string') return [entry.value];
  return Object.values(entry.value).filter((text): text is string => text !== null);
}

/** Placeholder names of a text, read by the ICU parser: anything but plain text and `{name}` is refused. */
function placeholders(text: string): string[] {
  const elements: MessageFormatElement[] = parse(text);
  let rebuilt = '';
  const names: string[] = [];
  for (const element of elements) {
    if (element.type === TYPE.literal) rebuilt += element.value;
    else if (element.type === TYPE.argument) {
      rebuilt += `{${element.value}}`;
      names.push(element.value);
    } else throw new Error(`"${text}" holds more than text and placeholders`);
  }
  // ICU quoting (a straight apostrophe before a brace) would change what is shown.
  if (rebuilt !== text) throw new Error(`"${text}" reads as "${rebuilt}" in ICU syntax`);
  return [...new Set(names)].sort();
}

const english = entries(RAW_CATALOGS.en);
const englishPaths = english.map((entry) => entry.path);
const CAPITALS = /(^|\.)(kicker|eyebrow|chip)$|(Kicker|Eyebrow)$/;

describe('English catalog', () => {
  it('has a text in every entry and plural records of one and other', () => {
    const missing = english.filter((entry) => texts(entry).some((text) => !text.trim()) || entry.value === null);
    expect(missing.map((entry) => entry.path)).toEqual([]);
    for (const entry of english) {
      if (typeof entry.value === 'object' && entry.value) expect(Object.keys(entry.value), entry.path).toEqual(['one', 'other']);
    }
  });

  it('has a Linux variant beside every Windows one', () => {
    const windows = englishPaths.filter((path) => /Windows$|\.win(dows)?[A-Z]/.test(path));
    expect(windows.length).toBeGreaterThan(0);
    for (const path of windows) {
      const linux = path.replace(/Windows$/, 'Linux').replace(/\.win(dows)?([A-Z])/, '.linux$2');
      expect(englishPaths, `Linux variant of ${path}`).toContain(linux);
    }
  });
});

describe.each(LOCALES)('catalog %s', (locale) => {
  const catalog = entries(RAW_CATALOGS[locale]);
  const englishByPath = new Map(english.map((entry) => [entry.path, entry]));

  it('has exactly the English key paths, in the same order, and its plural forms', () => {
    expect(catalog.map((entry) => entry.path)).toEqual(englishPaths);
    for (const entry of catalog) {
      const isPlural = typeof englishByPath.get(entry.path)!.value === 'object';
      if (isPlural) expect(Object.keys(entry.value ?? {}), entry.path).toEqual(PLURAL_FORMS[locale]);
      else expect(entry.value === null || typeof entry.value === 'string', entry.path).toBe(true);
    }
  });

  it('parses, and keeps the placeholders of the English text', () => {
    for (const entry of catalog) {
      const expected = new Set(texts(englishByPath.get(entry.path)!).flatMap(placeholders));
      for (const text of texts(entry)) {
        const names = placeholders(text);
        if (typeof entry.value === 'string') expect(names, entry.path).toEqual([...expected].sort());
        // A plural form may leave out {count} ("Recovered dictation is ready").
        else for (const name of names) expect(expected.has(name) || name === 'count', `${entry.path}: {${name}}`).toBe(true);
      }
    }
  });

  it('follows the writing conventions', () => {
    for (const entry of catalog) {
      for (const text of texts(entry)) {
        expect(text, entry.path).not.toContain('...');
        if (CAPITALS.test(entry.path)) expect(text, entry.path).toBe(text.toLocaleUpperCase(locale));
      }
    }
  });
});

/** Leaves that hold nothing to translate once placeholders and names are taken out ("{count}", "Mac"). */
function hasWords(text: string): boolean {
  return /\p{L}/u.test(text.replace(/\{\w+\}/g, ''));
}

/**
 * What keeps a catalog from being complete, one line per fault: an untranslated entry or plural form, a text
 * left as in English (unless allowed), a placeholder lost or renamed, a plural form missing.
 */
function completenessFaults(locale: Locale, catalog: Entry[], englishEntries: Entry[]): string[] {
  const faults: string[] = [];
  const englishByPath = new Map(englishEntries.map((entry) => [entry.path, entry]));
  const allowed = new Set([...SAME_IN_EVERY_LANGUAGE, ...(SAME_IN_LANGUAGE[locale] ?? [])]);
  const check = (path: string, text: string | null | undefined, englishText: string, optional: string[] = []) => {
    if (text === null || text === undefined) {
      faults.push(`${path}: untranslated`);
      return;
    }
    if (text === englishText && hasWords(text) && !allowed.has(text)) faults.push(`${path}: same as English`);
    const want = placeholders(englishText).filter((name) => !optional.includes(name));
    const have = placeholders(text);
    for (const name of want) if (!have.includes(name)) faults.push(`${path}: lacks {${name}}`);
    for (const name of have) if (!placeholders(englishText).includes(name) && !optional.includes(name)) faults.push(`${path}: adds {${name}}`);
  };
  for (const entry of catalog) {
    const source = englishByPath.get(entry.path);
    if (!source) continue;
    if (typeof source.value === 'string') {
      if (typeof entry.value === 'object' && entry.value !== null) faults.push(`${entry.path}: plural record in place of a text`);
      else check(entry.path, entry.value, source.value);
      continue;
    }
    const englishForms = source.value as Record<string, string>;
    const forms = (entry.value ?? {}) as Record<string, string | null>;
    for (const category of PLURAL_FORMS[locale]) {
      if (!(category in forms)) {
        faults.push(`${entry.path}.${category}: missing plural form`);
        continue;
      }
      // "one" may name its count in words ("Recovered dictation is ready").
      const optional = category === 'one' ? ['count'] : [];
      check(`${entry.path}.${category}`, forms[category], englishForms[category] ?? englishForms.other!, optional);
    }
  }
  for (const path of englishByPath.keys()) if (!catalog.some((entry) => entry.path === path)) faults.push(`${path}: missing`);
  return faults;
}

describe('a complete catalog', () => {
  const source: Entry[] = [
    { path: 'a.save', value: 'Save' },
    { path: 'a.stop', value: 'Stop {time}' },
    { path: 'a.brand', value: 'Mac' },
    { path: 'a.days', value: { one: '{count} day', other: '{count} days' } },
  ];
  const german: Entry[] = [
    { path: 'a.save', value: 'Speichern' },
    { path: 'a.stop', value: '{time} beenden' },
    { path: 'a.brand', value: 'Mac' },
    { path: 'a.days', value: { one: 'ein Tag', other: '{count} Tage' } },
  ];
  const replace = (path: string, value: Entry['value']) =>
    german.map((entry) => (entry.path === path ? { path, value } : entry));

  it('passes a full translation that keeps names and lets "one" spell its count out', () => {
    expect(completenessFaults('de', german, source)).toEqual([]);
  });

  it.each<[string, Entry[], string]>([
    ['an untranslated text', replace('a.save', null), 'a.save: untranslated'],
    ['an untranslated plural form', replace('a.days', { one: 'ein Tag', other: null }), 'a.days.other: untranslated'],
    ['a text left in English', replace('a.save', 'Save'), 'a.save: same as English'],
    ['a lost placeholder', replace('a.stop', 'Beenden'), 'a.stop: lacks {time}'],
    ['a renamed placeholder', replace('a.stop', '{zeit} beenden'), 'a.stop: lacks {time}'],
    ['a lost count in "other"', replace('a.days', { one: 'ein Tag', other: 'Tage' }), 'a.days.other: lacks {count}'],
    ['a missing plural form', replace('a.days', { other: '{count} Tage' }), 'a.days.one: missing plural form'],
    ['a missing key', german.slice(1), 'a.save: missing'],
  ])('fails on %s', (_, catalog, fault) => {
    expect(completenessFaults('de', catalog, source)).toContain(fault);
  });

  it.each(COMPLETE_LOCALES)('holds for %s', (locale) => {
    expect(completenessFaults(locale, entries(RAW_CATALOGS[locale]), english)).toEqual([]);
  });
});

it('reports the untranslated entries of each language', () => {
  const counts = LOCALES.map((locale) => {
    const untranslated = entries(RAW_CATALOGS[locale]).filter((entry) =>
      entry.value === null || (typeof entry.value === 'object' && Object.values(entry.value).some((text) => text === null)),
    ).length;
    return `${locale} ${untranslated}/${english.length}`;
  });
  console.log(`untranslated entries: ${counts.join(', ')}`);
  expect(counts[0]).toBe(`en 0/${english.length}`);
});
