import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  LANGUAGE_PREFERENCE_KEY,
  detectLocale,
  formattingTag,
  normalizeLocale,
  readLanguagePreference,
  resolveLocale,
  writeLanguagePreference,
} from '../../../src/i18n/locales';

describe('choosing the interface language', () => {
  it.each([
    [['de-AT', 'en-US'], 'de', 'de-AT'],
    [['zh-CN', 'ja'], 'en', 'en'],
    [['no'], 'nb', 'nb-NO'],
    [['nn-NO'], 'nb', 'nn-NO'],
    [['pt-PT'], 'pt-BR', 'pt-PT'],
    [['pt_BR'], 'pt-BR', 'pt-BR'],
    [['en_GB'], 'en', 'en-GB'],
    [['  FR-ca '], 'fr', 'FR-ca'],
    [[], 'en', 'en'],
  ] as const)('system languages %j give locale %s with tag %s', (languages, locale, tag) => {
    expect(resolveLocale('system', languages)).toBe(locale);
    expect(formattingTag(detectLocale(languages), languages).trim()).toBe(tag);
  });

  it('takes the regional tag of the preferred locale even when the preference names it', () => {
    expect(resolveLocale('fr', ['en-US', 'fr_CA'])).toBe('fr');
    expect(formattingTag('fr', ['en-US', 'fr_CA'])).toBe('fr-CA');
    expect(formattingTag('de', ['en-US', 'de'])).toBe('de');
  });

  it.each([
    ['zh-CN', undefined],
    ['', undefined],
    ['-de', undefined],
    [null, undefined],
    ['nb_NO', 'nb'],
    ['PT', 'pt-BR'],
    ['ro-RO', 'ro'],
  ] as const)('normalises %j to %s', (tag, locale) => {
    expect(normalizeLocale(tag)).toBe(locale);
  });
});

describe('stored language preference', () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([
    [null, 'system'],
    ['de', 'de'],
    ['pt-BR', 'pt-BR'],
    ['pt', 'system'],
    ['xx', 'system'],
    ['DE', 'system'],
  ])('reads the stored value %j as %s', (stored, preference) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_PREFERENCE_KEY, stored);
    expect(readLanguagePreference()).toBe(preference);
  });

  it('stores bare codes and removes the key for "system"', () => {
    writeLanguagePreference('pt-BR');
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe('pt-BR');
    writeLanguagePreference('system');
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
  });

  it('reads "system" from failing storage and ignores a failing write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(readLanguagePreference()).toBe('system');
    expect(() => writeLanguagePreference('de')).not.toThrow();
  });
});
