import { TYPE, parse, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { describe, expect, it } from 'vitest';

import { LOCALES, RAW_CATALOGS, isPluralRecord, type Locale, type RawCatalogNode } from '../../../src/i18n/catalog';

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
