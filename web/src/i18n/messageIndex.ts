// What the message mapping knows of the catalogs: every text of every language by its key path, and a
// pattern for every text with placeholders, so a text stored in one language can be shown in another.
import { LOCALES, type Locale, type RawCatalogNode } from './catalog';
import { loadedRawCatalog } from './catalogStore';

/** Shorter texts ("Cancel", "Save") are too ambiguous to re-translate. */
const MIN_LENGTH = 12;
const PLACEHOLDER = /\{(\w+)\}/g;
const HAS_PLACEHOLDER = /\{\w+\}/;

export interface MessagePattern {
  path: string;
  /** The language of the catalog the pattern came from (its numbers are written that way). */
  locale: Locale;
  names: string[];
  /** Length of the (trimmed) text without its placeholders. */
  literalLength: number;
  /** The literal pieces around the placeholders, for a cheap test before the regular expression. */
  pieces: string[];
  /** Made when a text first passes the cheap test: most patterns never need theirs. */
  regex?: RegExp;
}

export interface MessageIndex {
  exact: Map<string, string>;
  patterns: MessagePattern[];
}

const escapeRegex = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function patternOf(path: string, locale: Locale, text: string): MessagePattern | undefined {
  const names = [...text.matchAll(PLACEHOLDER)].map((match) => match[1]!);
  const pieces = text.split(/\{\w+\}/);
  const literal = pieces.join('');
  if (literal.trim().length < MIN_LENGTH) return undefined;
  return { path, locale, names, literalLength: literal.length, pieces };
}

/** The pattern's regular expression: its pieces, each placeholder a lazy group, anchored at both ends. */
export function patternRegex(pattern: MessagePattern): RegExp {
  pattern.regex ??= new RegExp(`^${pattern.pieces.map(escapeRegex).join('(.+?)')}$`, 's');
  return pattern.regex;
}

/** Every text leaf, depth first in key order (a plain walk: this runs over all 13 catalogs at once). */
function walkTexts(node: RawCatalogNode, path: string, visit: (path: string, text: string) => void): void {
  if (node === null) return;
  if (typeof node === 'string') {
    visit(path, node);
    return;
  }
  for (const key in node) walkTexts(node[key]!, path ? `${path}.${key}` : key, visit);
}

/**
 * Walks the loaded catalogs in locale order, each depth first in key order; untranslated entries are skipped.
 * With every catalog loaded this is the whole index; with some, the same index without the others' texts.
 */
export function buildMessageIndex(locales: readonly Locale[] = LOCALES): MessageIndex {
  const exact = new Map<string, string>();
  const patterns: MessagePattern[] = [];
  const patternTexts = new Set<string>();
  for (const locale of locales) {
    const stored = loadedRawCatalog(locale);
    if (stored === undefined) continue;
    walkTexts(stored, '', (path, leaf) => {
      // Texts are looked up trimmed, so fragments kept with their spacing (" · {count} to retry") are too.
      const text = leaf.trim();
      if (text.length < MIN_LENGTH) return;
      if (!text.includes('{') || !HAS_PLACEHOLDER.test(text)) {
        if (!exact.has(text)) exact.set(text, path);
      } else if (!patternTexts.has(text)) {
        const pattern = patternOf(path, locale, text);
        if (pattern) {
          patternTexts.add(text);
          patterns.push(pattern);
        }
      }
    });
  }
  // Array.prototype.sort is stable: patterns of equal length keep their walking order.
  patterns.sort((a, b) => b.literalLength - a.literalLength);
  return { exact, patterns };
}

/** The captured values by placeholder name, or undefined when the text is not this pattern filled in. */
export function matchPattern(pattern: MessagePattern, text: string): Map<string, string> | undefined {
  const { pieces } = pattern;
  // Most texts fail here, without the regular expression's backtracking over long texts.
  if (text.length <= pattern.literalLength) return undefined;
  if (!text.startsWith(pieces[0]!) || !text.endsWith(pieces[pieces.length - 1]!)) return undefined;
  for (let i = 1; i < pieces.length - 1; i++) {
    if (!text.includes(pieces[i]!)) return undefined;
  }
  const match = patternRegex(pattern).exec(text);
  if (!match) return undefined;
  const values = new Map<string, string>();
  pattern.names.forEach((name, i) => {
    if (!values.has(name)) values.set(name, match[i + 1]!);
  });
  return values;
}
