// The pieces around a dictation: the language hints sent to the service, the warm-up's pace, and the
// sentence shown for each kind of failure.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { languageHints } from '../../../src/speech/languageHints';
import { SpeechWarmUp } from '../../../src/speech/warmUp';
import { mapSpeechError, SpeechFailure } from '../../../src/speech/speechErrors';
import { CATALOGS } from '../../../src/i18n/allCatalogs';

describe('language hints', () => {
  it.each([
    [['nb-NO', 'de-DE'], ['no', 'de', 'en']],
    [['fr', 'de', 'es', 'it', 'pt', 'nl'], ['fr', 'de', 'es', 'it', 'pt']],
    [['es-419', 'zh-Hant-TW'], ['es', 'zh']],
    [['nn', 'en-GB', 'EN-us', 'x-klingon', 'i'], ['no', 'en']],
    [[], []],
  ])('%j → %j', (preferred, hints) => {
    expect(languageHints(preferred)).toEqual(hints);
  });
});

describe('the warm-up', () => {
  afterEach(() => vi.useRealTimers());

  it('wakes the function at most once per 240 s, counts a real connection as one, and needs a signed-in user', async () => {
    vi.useFakeTimers();
    const requests: [string, RequestInit][] = [];
    let token: string | undefined = 'access';
    const warmUp = new SpeechWarmUp({
      functionsUrl: 'https://backend.test/functions/v1',
      anonKey: 'anon',
      accessToken: async () => token,
      fetch: (async (url: string, init: RequestInit) => (requests.push([url, init]), new Response('{}'))) as typeof fetch,
    });
    expect(await warmUp.warm()).toBe(true);
    expect(requests[0][0]).toBe('https://backend.test/functions/v1/create-dictation-session');
    expect(requests[0][1]).toMatchObject({ method: 'GET', cache: 'no-store', headers: { Authorization: 'Bearer access', apikey: 'anon' } });
    vi.advanceTimersByTime(239_999);
    expect(await warmUp.warm()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await warmUp.warm()).toBe(true);
    warmUp.noteUsed();
    expect(await warmUp.warm()).toBe(false);
    expect(await warmUp.warm({ force: true })).toBe(true);
    warmUp.reset();
    token = undefined;
    expect(await warmUp.warm()).toBe(false);
    expect(requests).toHaveLength(3);
  });
});

describe('failure sentences', () => {
  const errors = CATALOGS.en.errors;
  it.each([
    [new DOMException('The request is not allowed by the user agent', 'NotAllowedError'), [errors.micBlockedWindows, errors.micBlockedLinux]],
    [new DOMException('Requested device not found', 'NotFoundError'), [errors.micUnavailable]],
    [new Error('OverconstrainedError: deviceId'), [errors.micUnavailable]],
    [new Error('The device is not available'), [errors.micUnavailable]],
    [new Error('Request timeout.'), [errors.noAudioReached, errors.noAudioReachedLinux]],
    [new Error('No audio was confirmed by the transcription service.'), [errors.noAudioReached, errors.noAudioReachedLinux]],
    [new Error('WebSocket closed before finished response'), [errors.connectionLost]],
    [new Error('Connection timed out'), [errors.connectionLost]],
    ['Cannot continue request (code N). Please restart the request.', ['Cannot continue request (code N). Please restart the request.']],
  ])('%s', (raw, shown) => {
    expect(shown).toContain(mapSpeechError(raw).message);
  });

  it('keeps a sentence that is already the one to show', () => {
    const shown = new SpeechFailure('The socket of the microphone is loose.');
    expect(mapSpeechError(shown)).toBe(shown);
  });
});
