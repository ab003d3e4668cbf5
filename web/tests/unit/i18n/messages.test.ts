import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type Locale } from '../../../src/i18n/catalog';
import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { catalogRef, resolveMessage, translateMessage, type MessageFallback } from '../../../src/i18n/messages';

// A few translated entries laid over the shipped catalogs, so the tests see real re-translation whatever
// state the translations are in.
const { overlay } = vi.hoisted(() => {
  type Node = { [key: string]: unknown };
  const overlay = (base: Node, patch: Node): Node =>
    Object.fromEntries(
      Object.entries(base).map(([key, value]) => [
        key,
        key in patch
          ? typeof patch[key] === 'object' && value !== null && typeof value === 'object' && !('other' in (patch[key] as Node))
            ? overlay(value as Node, patch[key] as Node)
            : patch[key]
          : value,
      ]),
    );
  return { overlay };
});
type Module = { default: Record<string, unknown> };

vi.mock('../../../src/i18n/catalogs/de.json', async (original) => ({
  default: overlay(((await original()) as Module).default, {
    runtimeErrors: {
      unexpected: 'Etwas ist schiefgelaufen. Bitte versuche es erneut.',
      cursorUnknown: 'QuillNote hat verloren, wo dein Cursor war. Dein Text ist in QuillNote gespeichert.',
      insertionBusy: 'QuillNote fügt noch deinen vorherigen Text ein. Dieser Text ist in QuillNote gespeichert.',
    },
    errors: {
      emptyFile: 'Diese Audiodatei ist leer.',
      insertionFailed: 'Der Text wurde transkribiert und gespeichert, aber das Einfügen ist fehlgeschlagen: {detail}',
    },
    dictation: { shortcutReserveFailed: 'Dein Computer konnte dieses Kürzel nicht reservieren: {reason}' },
  }),
}));
const en = CATALOGS.en;
const de = CATALOGS.de;

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

beforeEach(() => onPlatform('MacIntel'));
afterEach(() => vi.restoreAllMocks());

const BUSY = 'QuillNote is still finishing the previous insertion. Your text is saved in QuillNote.';
const SCREEN =
  'Allow QuillNote in System Settings → Privacy & Security → Screen & System Audio Recording (Screen Recording on older macOS), then quit and reopen QuillNote. Meeting recordings save audio only.';
const ACCESSIBILITY =
  'Allow QuillNote in System Settings → Privacy & Security → Accessibility to insert text. Your dictation is saved in QuillNote.';
const MICROPHONE = 'Allow QuillNote in System Settings → Privacy & Security → Microphone, then try the recording again.';
const TARGET_GONE = 'The Mac app containing your cursor is no longer available. Your dictation is saved in QuillNote.';

describe('translateMessage', () => {
  it.each<{ text: string; catalog?: Locale; fallback?: MessageFallback; shows: string }>([
    { text: 'Could not read the saved text cursor.', catalog: 'de', shows: de.runtimeErrors.cursorUnknown },
    { text: BUSY, shows: en.runtimeErrors.insertionBusy },
    { text: SCREEN, shows: en.runtimeErrors.macScreenRecording },
    { text: 'We couldn’t hear any speech', shows: en.errors.noSpeechRecognized },
    // A rule's beginning that fits a catalog text of another key leaves that text as it is.
    { text: 'No speech detected. Hold the shortcut and try again.', shows: en.dictation.noSpeech },
    { text: "we couldn't hear any speech", shows: en.errors.noSpeechRecognized },
    // Only rule 12 is anchored at the end as well.
    { text: 'Transcription failed. Choose the file and try again.', shows: en.runtimeErrors.importFailed },
    { text: 'Transcription failed. Choose the file and try again. Later.', shows: 'Transcription failed. Choose the file and try again. Later.' },
    // The backend client's texts for a fetch that never reached the server, in WebKit, Chromium and Firefox.
    ...['Load failed', 'TypeError: Load failed', 'Failed to fetch', 'TypeError: Failed to fetch',
      'NetworkError when attempting to fetch resource.', 'Failed to send a request to the Edge Function', '  Failed to fetch \n',
    ].map((text) => ({ text, shows: en.runtimeErrors.offline })),
    { text: 'Diese Audiodatei ist leer.', shows: en.errors.emptyFile },
    {
      text: `Text was transcribed and saved, but insertion failed: ${BUSY}`,
      catalog: 'de',
      shows: `Der Text wurde transkribiert und gespeichert, aber das Einfügen ist fehlgeschlagen: ${de.runtimeErrors.insertionBusy}`,
    },
    // A dictation's failure with its audio kept for recovery, stored in one language and shown in another.
    {
      text: `${en.errors.connectionLost} The audio is saved under Local audio recovery.`,
      catalog: 'de',
      shows: de.errors.audioKeptForRecovery.replace('{message}', de.errors.connectionLost),
    },
    {
      text: de.errors.audioKeptForRecovery.replace('{message}', de.errors.micUnavailable),
      shows: `${en.errors.micUnavailable} The audio is saved under Local audio recovery.`,
    },
    // Depth 1 fills a second pattern; the third level is only looked up, never taken apart.
    {
      text: `Text was transcribed and saved, but insertion failed: Your computer could not reserve this shortcut: Text was transcribed and saved, but insertion failed: ${BUSY}`,
      catalog: 'de',
      shows: `Der Text wurde transkribiert und gespeichert, aber das Einfügen ist fehlgeschlagen: Dein Computer konnte dieses Kürzel nicht reservieren: Text was transcribed and saved, but insertion failed: ${BUSY}`,
    },
    {
      text: 'Text was transcribed and saved, but insertion failed: Your computer could not reserve this shortcut: Could not read the saved text cursor.',
      catalog: 'de',
      shows: `Der Text wurde transkribiert und gespeichert, aber das Einfügen ist fehlgeschlagen: Dein Computer konnte dieses Kürzel nicht reservieren: ${de.runtimeErrors.cursorUnknown}`,
    },
    ...['Edge Function returned a non-2xx status code', 'x is not a function', 'not_connected', 'Soniox refused the temporary key.']
      .map((text) => ({ text, catalog: 'de' as Locale, shows: de.runtimeErrors.unexpected })),
    { text: 'not_connected', fallback: 'runtimeErrors.generic', shows: en.runtimeErrors.generic },
    { text: '   ', shows: '   ' },
    { text: 'The meeting room was double-booked.', shows: 'The meeting room was double-booked.' },
    { text: 'NOT_CONNECTED', shows: 'NOT_CONNECTED' },
  ])('$text → $shows', ({ text, catalog = 'en', fallback, shows }) => {
    expect(translateMessage(text, CATALOGS[catalog], fallback)).toBe(shows);
  });
});

describe('plural forms follow the language shown', () => {
  it.each<[text: string, catalog: Locale, shows: string]>([
    ['5 failed dictations are safe on this computer.', 'pl', '5 nieudanych dyktowań jest bezpiecznych na tym komputerze.'],
    ['22 failed dictations are safe on this computer.', 'pl', '22 nieudane dyktowania są bezpieczne na tym komputerze.'],
    ['12,345 failed dictations are safe on this computer.', 'pl', '12\u00a0345 nieudanych dyktowań jest bezpiecznych na tym komputerze.'],
    ['1 failed dictation is safe on this computer.', 'pl', '1 nieudane dyktowanie jest bezpieczne na tym komputerze.'],
    ['5 failed dictations are safe on this computer.', 'ro', '5 dictări eșuate sunt în siguranță pe acest computer.'],
    ['20 failed dictations are safe on this computer.', 'ro', '20 de dictări eșuate sunt în siguranță pe acest computer.'],
    ['5 dictări eșuate sunt în siguranță pe acest computer.', 'en', '5 failed dictations are safe on this computer.'],
    ['5 nieudanych dyktowań jest bezpiecznych na tym komputerze.', 'ro', '5 dictări eșuate sunt în siguranță pe acest computer.'],
    ['21 de dictări eșuate sunt în siguranță pe acest computer.', 'pl', '21 nieudanych dyktowań jest bezpiecznych na tym komputerze.'],
  ])('%s in %s', (text, catalog, shows) => {
    expect(translateMessage(text, CATALOGS[catalog])).toBe(shows);
  });
});

/** Every string literal of the native sources that ends like a feature still to be built. */
function notAvailableSentences(): string[] {
  const root = resolve(import.meta.dirname, '../../../..');
  const sentences = new Set<string>();
  for (const folder of ['src', 'native']) {
    for (const file of readdirSync(join(root, folder), { recursive: true, encoding: 'utf8' })) {
      if (!/\.(cpp|h)$/.test(file)) continue;
      for (const match of readFileSync(join(root, folder, file), 'utf8').matchAll(/"([^"]*is not available in this build\.)"/g)) {
        sentences.add(match[1]!.startsWith(' ') ? `Command plugin:updater|check${match[1]}` : match[1]!);
      }
    }
  }
  return [...sentences];
}

describe('sentences of the native core on Linux', () => {
  const linux: [string, string][] = [
    [ACCESSIBILITY, en.runtimeErrors.accessibilityLinux],
    [TARGET_GONE, en.runtimeErrors.targetGoneLinux],
    [MICROPHONE, en.errors.micBlockedLinux],
    [SCREEN, en.runtimeErrors.computerAudioLinux],
    ['Another application kept the clipboard, so QuillNote could not put the text on it.', en.runtimeErrors.clipboardTakenLinux],
    ['The X server does not accept synthetic key events (no XTEST extension).', en.runtimeErrors.syntheticKeysLinux],
    ['The X server refused a synthetic key event.', en.runtimeErrors.syntheticKeysLinux],
    ['The keyboard layout has no Control key.', en.runtimeErrors.pasteKeysLinux],
    ['The keyboard layout has no V key and no free key code to lend it.', en.runtimeErrors.pasteKeysLinux],
    ['The clipboard is not available: no X display is open.', en.runtimeErrors.noDisplayLinux],
  ];

  it.each(linux)('%s', (sentence, shows) => {
    onPlatform('Linux x86_64');
    expect(translateMessage(sentence, en)).toBe(shows);
  });

  it('answers a feature still to be built with its own text, never the sentence', () => {
    onPlatform('Linux x86_64');
    const sentences = notAvailableSentences();
    expect(sentences.length).toBeGreaterThan(0);
    for (const sentence of sentences) expect(translateMessage(sentence, en), sentence).toBe(en.runtimeErrors.notInThisBuild);
  });

  it('keeps the macOS texts on a Mac', () => {
    expect([ACCESSIBILITY, TARGET_GONE, MICROPHONE, SCREEN].map((text) => translateMessage(text, en))).toEqual([
      en.runtimeErrors.macAccessibility,
      en.runtimeErrors.macTargetGone,
      en.runtimeErrors.macMicrophone,
      en.runtimeErrors.macScreenRecording,
    ]);
  });
});

describe('resolveMessage', () => {
  it('shows nothing as empty, translates plain texts with the fallback, and resolves references in the catalog shown', () => {
    expect([null, undefined, ''].map((message) => resolveMessage(message, de))).toEqual(['', '', '']);
    expect(resolveMessage('not_connected', en, 'runtimeErrors.generic')).toBe(en.runtimeErrors.generic);
    const reference = catalogRef((t) => t.runtimeErrors.cursorUnknown);
    expect(resolveMessage(reference, en)).toBe(en.runtimeErrors.cursorUnknown);
    expect(resolveMessage(reference, de)).toBe(de.runtimeErrors.cursorUnknown);
  });
});
