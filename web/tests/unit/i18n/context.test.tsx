import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { completeCatalog } from '../../../src/i18n/catalog';
import { CATALOGS, RAW_CATALOGS } from '../../../src/i18n/allCatalogs';
import { createLocaleContext, formatTemplate } from '../../../src/i18n/context';

describe('templates', () => {
  it.each([
    ['Stop {time}', {}, 'Stop {time}'],
    ['Stop {time}', { time: 0 }, 'Stop 0'],
    ['{prefix}… · {status} · Expires {date}', { prefix: 'qn_1', status: 'Active' }, 'qn_1… · Active · Expires {date}'],
    ['{a}{a} {b_2}', { a: 'x', b_2: 'y', unused: 'z' }, 'xx y'],
    ['Add {modifiers} so {} and { x } stay', { modifiers: 'Ctrl' }, 'Add Ctrl so {} and { x } stay'],
    ['{toString} {constructor}', {}, '{toString} {constructor}'],
  ])('formats %j with %j', (text, values, expected) => {
    expect(formatTemplate(text, values)).toBe(expected);
  });
});

describe('plurals', () => {
  const sessionCount = (locale: Parameters<typeof createLocaleContext>[0], count: number) => {
    const context = createLocaleContext(locale);
    return context.p(context.t.capture.sessionCount, count);
  };

  it.each([
    ['en', 1, '1 dictation'],
    ['en', 1234, '1,234 dictations'],
    ['en', 0, '0 dictations'],
    ['pt-BR', 0, '0 ditados'],
    ['pt-BR', 1, '1 ditado'],
    ['pt-BR', 2, '2 ditados'],
    ['ro', 1, '1 dictare'],
    ['ro', 2, '2 dictări'],
    ['ro', 20, '20 de dictări'],
    ['pl', 1, '1 dyktowanie'],
    ['pl', 3, '3 dyktowania'],
    ['pl', 5, '5 dyktowań'],
    ['pl', 1.5, '1,5 dyktowania'],
  ] as const)('%s, count %d: %s', (locale, count, expected) => {
    expect(sessionCount(locale, count)).toBe(expected);
  });

  it('uses forms without {count}, lets a caller override count and falls back to other', () => {
    const en = createLocaleContext('en');
    expect(en.p(en.t.dictation.recoveredTitle, 1)).toBe('Recovered dictation is ready');
    expect(en.p(en.t.dictation.recoveredTitle, 3)).toBe('3 recovered dictations are ready');
    expect(en.p({ one: '{count} x', other: '{count} xs' }, 2, { count: 'two' })).toBe('two xs');
    const pl = createLocaleContext('pl');
    expect(pl.p({ one: 'jeden', other: '{count} inne' }, 5)).toBe('5 inne');
  });

  it('formats the count for the regional tag', () => {
    const forms = { one: '{count} Diktat', other: '{count} Diktate' };
    expect(createLocaleContext('de').p(forms, 1000)).toBe('1.000 Diktate');
    const austrian = createLocaleContext('de', 'de-AT');
    expect(austrian.tag).toBe('de-AT');
    // Austrian German groups thousands with a narrow space, not a dot.
    expect(austrian.p(forms, 1000)).toBe(`${new Intl.NumberFormat('de-AT').format(1000)} Diktate`);
    expect(austrian.p(forms, 1000)).not.toBe('1.000 Diktate');
  });
});

describe('locale context', () => {
  it('falls back to the locale code for a malformed tag', () => {
    const context = createLocaleContext('de', 'de_@@');
    expect(context.tag).toBe('de');
    expect(context.number(1234.5)).toBe('1.234,5');
  });

  it('formats dates from dates, epoch milliseconds and date texts', () => {
    const context = createLocaleContext('en', 'en-GB');
    const options = { timeZone: 'UTC', dateStyle: 'long' } as const;
    const expected = '2 March 2024';
    expect(context.date(new Date(Date.UTC(2024, 2, 2)), options)).toBe(expected);
    expect(context.date(Date.UTC(2024, 2, 2, 12), options)).toBe(expected);
    expect(context.date('2024-03-02T12:00:00Z', options)).toBe(expected);
  });

  it('gives untranslated entries the English text and translated ones their own', () => {
    const untranslated = JSON.parse(JSON.stringify(RAW_CATALOGS.en, (_, value: unknown) => (typeof value === 'string' ? null : value)));
    untranslated.tray.open = 'QuillNote öffnen';
    untranslated.history.days.other = '{count} Tage';
    const catalog = completeCatalog(untranslated);
    expect(catalog.tray.open).toBe('QuillNote öffnen');
    expect(catalog.common.back).toBe(CATALOGS.en.common.back);
    expect(catalog.history.days).toEqual({ one: CATALOGS.en.history.days.one, other: '{count} Tage' });
    expect(createLocaleContext('de').t.tray.open).toBe('QuillNote öffnen');
  });

  it('renders rich text with elements in place of their placeholders', () => {
    const context = createLocaleContext('en');
    const pieces = context.rich(context.t.shell.setupBanner, { file: <code>.env</code> });
    expect(pieces).toHaveLength(3);
    expect(renderToStaticMarkup(<p>{pieces}</p>)).toBe(
      '<p>Add desktop Supabase variables to <code>.env</code> before live dictation.</p>',
    );
    const unfilled = context.rich('{a} and {b}', { b: <b>B</b> });
    expect(renderToStaticMarkup(<p>{unfilled}</p>)).toBe('<p>{a} and <b>B</b></p>');
  });
});
