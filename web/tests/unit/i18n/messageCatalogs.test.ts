// Whatever a catalog holds, a text of it stored in one language shows in any other: checked over every
// translated entry of the 13 catalogs as they are shipped, so it grows with the translations.
import { describe, expect, it } from 'vitest';

import {
  LOCALES,
  catalogLeaves,
  catalogText,
  type Locale,
  type PluralForms,
} from '../../../src/i18n/catalog';
import { CATALOGS, RAW_CATALOGS } from '../../../src/i18n/allCatalogs';
import { createLocaleContext, pluralCategory, pluralForm, pluralRulesFor } from '../../../src/i18n/context';
import { formattingTag } from '../../../src/i18n/locales';
import { translateMessage } from '../../../src/i18n/messages';
import { ruleKey } from '../../../src/i18n/messageRules';

const PLACEHOLDER = /\{(\w+)\}/g;
const SAMPLE_WORDS = ['Kestrel', 'Juniper', 'Marigold', 'Tamarack', 'Bluebell', 'Saffron'];
const COUNTS = [1, 2, 3, 5, 22, 25, 0, 1.5];

const contexts = Object.fromEntries(
  LOCALES.map((locale) => [locale, createLocaleContext(locale, formattingTag(locale, []))]),
) as Record<Locale, ReturnType<typeof createLocaleContext>>;
const category = (locale: Locale, count: number) => pluralCategory(pluralRulesFor(locale, locale), locale, count);

/** Key paths by text, over every catalog: a text shared by several keys may show as any of them. */
const pathsByText = new Map<string, Set<string>>();
for (const locale of LOCALES) {
  for (const [path, text] of catalogLeaves(RAW_CATALOGS[locale])) {
    if (text !== null) pathsByText.set(text, (pathsByText.get(text) ?? new Set()).add(path));
  }
}

function pluralOf(path: string): { record: string; category: string } | undefined {
  const match = /^(.*)\.(zero|one|two|few|many|other)$/.exec(path);
  return match ? { record: match[1]!, category: match[2]! } : undefined;
}

function formsAt(locale: Locale, record: string): PluralForms {
  return record.split('.').reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], CATALOGS[locale]) as PluralForms;
}

/** What a key path shows in a language, filled with the sample words and, for a plural, the count. */
function expected(locale: Locale, path: string, words: Map<string, string>, count?: number): string {
  const plural = pluralOf(path);
  let template: string;
  if (!plural) template = catalogText(CATALOGS[locale], path)!;
  else if (count !== undefined) template = pluralForm(formsAt(locale, plural.record), category(locale, count));
  else template = (formsAt(locale, plural.record) as unknown as Record<string, string>)[plural.category] ?? formsAt(locale, plural.record).other;
  return template.replace(PLACEHOLDER, (token, name: string) =>
    name === 'count' && count !== undefined ? contexts[locale].number(count) : (words.get(name) ?? token),
  );
}

interface Sample {
  text: string;
  paths: Set<string>;
  words: Map<string, string>;
  count?: number;
}

function samplesOf(source: Locale): Sample[] {
  const samples: Sample[] = [];
  for (const [path, template] of catalogLeaves(RAW_CATALOGS[source])) {
    if (template === null || template.length < 12) continue;
    const names = [...new Set([...template.matchAll(PLACEHOLDER)].map((match) => match[1]!))];
    if (template.replace(PLACEHOLDER, '').trim().length < 12) continue;
    const plural = pluralOf(path);
    // A count its own language writes with this form.
    const counted = plural !== undefined && names.includes('count');
    const count = counted ? COUNTS.find((n) => category(source, n) === plural.category) : undefined;
    if (counted && count === undefined) throw new Error(`no sample count for ${source} ${path}`);
    const words = new Map(names.filter((name) => !counted || name !== 'count').map((name, i) => [name, SAMPLE_WORDS[i]!]));
    const text = template.replace(PLACEHOLDER, (token, name: string) =>
      name === 'count' && count !== undefined ? contexts[source].number(count) : (words.get(name) ?? token),
    );
    samples.push({ text, paths: pathsByText.get(template)!, words, count });
  }
  return samples;
}

describe.each(LOCALES)('texts stored in %s', (source) => {
  const samples = samplesOf(source);

  it('show in every language as the same entry', () => {
    const wrong: string[] = [];
    for (const target of LOCALES) {
      for (const { text, paths, words, count } of samples) {
        const shown = translateMessage(text, CATALOGS[target]);
        const candidates = [...paths].map((path) => expected(target, path, words, count));
        if (!candidates.includes(shown)) wrong.push(`${target}: "${text}" showed "${shown}", not "${candidates[0]}"`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

// A page maps native sentences by rule with English and its own language loaded: that gives the same answer
// as all 13 catalogs only while no other language holds a text that a rule matches and English does not.
it('holds a text that a rule matches only where English holds it too', () => {
  const english = new Set([...catalogLeaves(RAW_CATALOGS.en)].map(([, text]) => text?.trim()));
  const outside = LOCALES.flatMap((locale) =>
    [...catalogLeaves(RAW_CATALOGS[locale])]
      .filter(([, text]) => text !== null && ruleKey(text.trim()) !== undefined && !english.has(text.trim()))
      .map(([path]) => `${locale} ${path}`),
  );
  expect(outside).toEqual([]);
  // The check sees rule texts where catalogs hold them.
  expect([...english].filter((text) => text && ruleKey(text) !== undefined).length).toBeGreaterThan(0);
});
