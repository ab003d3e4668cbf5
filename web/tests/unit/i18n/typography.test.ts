import { describe, expect, it } from 'vitest';

import { type Locale, type RawCatalogNode } from '../../../src/i18n/catalog';
import { RAW_CATALOGS } from '../../../src/i18n/allCatalogs';
import { COMPLETE_LOCALES } from '../../../src/i18n/completeLocales';

// Each translated language's own quotation marks (opening, closing); a language listed here is held to them,
// to typographic apostrophes and to its punctuation rules once its catalog is complete.
const QUOTES: Partial<Record<Locale, readonly [string, string]>> = {
  fr: ['«', '»'],
  it: ['«', '»'],
  es: ['«', '»'],
  'pt-BR': ['“', '”'],
  ro: ['„', '”'],
  pl: ['„', '”'],
  de: ['„', '“'],
  fi: ['”', '”'],
  nb: ['«', '»'],
  sv: ['”', '”'],
  da: ['»', '«'],
  nl: ['“', '”'],
};
const ANY_QUOTE = /["«»“”„‟]/g;

function texts(node: RawCatalogNode, path = ''): [string, string][] {
  if (node === null) return [];
  if (typeof node === 'string') return [[path, node]];
  return Object.entries(node).flatMap(([key, child]) => texts(child, path ? `${path}.${key}` : key));
}

/** What breaks the language's typography in one text, one line per fault. */
function typographyFaults(locale: Locale, text: string): string[] {
  const faults: string[] = [];
  const [open, close] = QUOTES[locale]!;
  if (text.includes("'")) faults.push('straight apostrophe');
  const quotes = text.match(ANY_QUOTE) ?? [];
  if (quotes.some((mark) => mark !== open && mark !== close)) faults.push(`quotation marks other than ${open}…${close}`);
  if (quotes.filter((mark) => mark === open).length !== quotes.filter((mark) => mark === close).length) {
    faults.push('unpaired quotation mark');
  }
  if (locale === 'fr') {
    // A no-break space (narrow or not) before ; : ! ? % » and after «, never an ordinary one or none.
    if (/ [;:!?%»]|« /.test(text)) faults.push('ordinary space at French punctuation');
    if (/[\p{L}\p{N})}][;!?%»]|[\p{L}\p{N})}]:(\s|$)|«[^\u00a0\u202f]/u.test(text)) faults.push('no space at French punctuation');
  }
  // Romanian ș and ț carry a comma below; the cedilla letters are Turkish.
  if (locale === 'ro' && /[şţŞŢ]/.test(text)) faults.push('cedilla in place of the comma below');
  if (locale === 'es') {
    const count = (pattern: RegExp) => (text.match(pattern) ?? []).length;
    if (count(/¿/g) !== count(/[\p{L}\p{N})}»]\?/gu)) faults.push('question without ¿');
    if (count(/¡/g) !== count(/[\p{L}\p{N})}»]!/gu)) faults.push('exclamation without ¡');
  }
  return faults;
}

describe('typography of the translated languages', () => {
  it.each<[Locale, string, string[]]>([
    ['fr', 'Qui a dit quoi\u202f? Copie rapide\u00a0: {format}', []],
    ['fr', 'Qui a dit quoi ?', ['ordinary space at French punctuation']],
    ['fr', 'Copie rapide: {format}', ['no space at French punctuation']],
    ['fr', '{percent}% téléchargés', ['no space at French punctuation']],
    ['fr', 'Aucun résultat pour “{query}”.', ['quotation marks other than «…»']],
    ['fr', "Impossible d'enregistrer", ['straight apostrophe']],
    ['pl', 'Brak wyników dla „{query}”.', []],
    ['pl', 'Brak wyników dla „{query}.', ['unpaired quotation mark']],
    ['ro', 'Afişează pictograma', ['cedilla in place of the comma below']],
    ['es', '¿Quién dijo qué? ¡Listo!', []],
    ['es', 'Quién dijo qué?', ['question without ¿']],
  ])('%s %j', (locale, text, faults) => {
    expect(typographyFaults(locale, text)).toEqual(faults);
  });

  const held = COMPLETE_LOCALES.filter((locale) => QUOTES[locale]);
  it.runIf(held.length).each(held)('holds in every text of %s', (locale) => {
    const faults = texts(RAW_CATALOGS[locale]).flatMap(([path, text]) =>
      typographyFaults(locale, text).map((fault) => `${path}: ${fault}`),
    );
    expect(faults).toEqual([]);
  });
});
