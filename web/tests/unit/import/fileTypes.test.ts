import { beforeEach, describe, expect, it } from 'vitest';

import { CATALOGS } from '../../../src/i18n/allCatalogs';
import { activateLocaleContext, createLocaleContext } from '../../../src/i18n/context';
import { measureDuration, type MediaProbe } from '../../../src/import/duration';
import { fileContentType, sniffContentType, validateImportFile } from '../../../src/import/fileTypes';
import { wavHeaderDuration } from '../../../src/import/wavDuration';
import { audioFile, HEADS, largeFile, wavHeader } from './fixtures';

const en = CATALOGS.en;

beforeEach(() => activateLocaleContext(createLocaleContext('en', 'en')));

describe('accepted files and their sniffed type', () => {
  it.each([
    // the nine accepted extensions, each with its own container's bytes
    { name: 'a.m4a', head: HEADS.mp4, type: 'audio/mp4' },
    { name: 'a.mp3', head: HEADS.id3, type: 'audio/mpeg' },
    { name: 'a.wav', head: HEADS.wav, type: 'audio/wav' },
    { name: 'a.mp4', head: HEADS.mp4, type: 'audio/mp4' },
    { name: 'a.aac', head: HEADS.adts, type: 'audio/aac' },
    { name: 'a.ogg', head: HEADS.ogg, type: 'audio/ogg' },
    { name: 'a.flac', head: HEADS.flac, type: 'audio/flac' },
    { name: 'a.webm', head: HEADS.webm, type: 'audio/webm' },
    { name: 'a.mov', head: HEADS.mp4, type: 'audio/mp4' },
    // the bytes win over a wrong extension and over the file's own label
    { name: 'talk.MP3', head: HEADS.ogg, own: 'audio/mpeg', type: 'audio/ogg' },
    { name: 'voice.m4a', head: HEADS.mpegFrame, own: 'audio/x-m4a', type: 'audio/mpeg' },
    { name: 'rec.wav', head: HEADS.webm, own: 'video/webm', type: 'audio/webm' },
    // unknown bytes: the file's own type, else its extension's, else M4A
    { name: 'odd.flac', head: HEADS.text, own: 'audio/x-flac', type: 'audio/x-flac' },
    { name: 'odd.mov', head: HEADS.text, type: 'video/quicktime' },
  ])('$name ($type)', async ({ name, head, own, type }) => {
    const file = audioFile(name, head, 1024, own);
    expect(validateImportFile(file, false, en)).toBeUndefined();
    expect(await fileContentType(file)).toBe(type);
  });

  it('reads the rules at the edge of their lengths and bits', () => {
    const sniff = (head: number[]) => sniffContentType(new Uint8Array(head), { name: 'x.bin', type: '' });
    expect(sniff([0, 0, 0, 0, ...[0x66, 0x74, 0x79, 0x70]])).toBe('audio/m4a'); // "ftyp" needs 12 bytes
    expect(sniff([0xff, 0xf9])).toBe('audio/aac'); // MPEG-2 ADTS
    expect(sniff([0xff, 0xe2])).toBe('audio/mpeg'); // MPEG 2.5 layer III
    expect(sniff([0xff, 0xe0])).toBe('audio/m4a'); // no layer
    expect(sniff([0xff, 0xea])).toBe('audio/m4a'); // reserved version
    expect(sniff([0xff])).toBe('audio/m4a');
    expect(sniff([])).toBe('audio/m4a');
  });

  it.each([
    { name: 'notes', size: 10, allowLarge: true, error: en.errors.unsupportedFile },
    { name: 'song.mp3.txt', size: 10, allowLarge: true, error: en.errors.unsupportedFile },
    { name: 'constructor', size: 10, allowLarge: true, error: en.errors.unsupportedFile },
    { name: 'empty.mp3', size: 0, allowLarge: true, error: en.errors.emptyFile },
    { name: 'big.mp3', size: 52_428_801, allowLarge: false, error: en.errors.fileTooLarge },
    { name: 'big.mp3', size: 52_428_801, allowLarge: true, error: undefined },
    { name: 'edge.mp3', size: 52_428_800, allowLarge: false, error: undefined },
  ])('$name of $size bytes (large allowed: $allowLarge)', ({ name, size, allowLarge, error }) => {
    expect(validateImportFile({ name, size }, allowLarge, en)?.message).toBe(error);
  });
});

describe('WAV header duration', () => {
  const seconds = (header: Uint8Array, fileSize = header.length) => wavHeaderDuration(header, fileSize);

  it.each([
    { what: 'canonical header', header: wavHeader(64_000), fileSize: 44 + 64_000, expected: 2 },
    { what: 'data size left at its maximum by a streaming writer', header: wavHeader(0xffffffff), fileSize: 44 + 96_000, expected: 3 },
    { what: 'data size beyond the file', header: wavHeader(1_000_000), fileSize: 44 + 32_000, expected: 1 },
    { what: 'a LIST chunk of odd size before the data', header: wavHeader(32_000, { id: 'LIST', size: 5 }), fileSize: 58 + 32_000, expected: 1 },
    { what: 'no data', header: wavHeader(0), fileSize: 44, expected: undefined },
  ])('$what', ({ header, fileSize, expected }) => {
    expect(seconds(header, fileSize)).toBe(expected);
  });

  it('answers nothing for what is not a WAV header, and stops on a chunk that would not move on', () => {
    const header = wavHeader(64_000);
    expect(seconds(header.slice(0, 43))).toBeUndefined();
    const notWave = header.slice();
    notWave[8] = 0x41;
    expect(seconds(notWave)).toBeUndefined();
    const noFmt = header.slice();
    noFmt.set([0x6a, 0x75, 0x6e, 0x6b], 12); // "junk" in place of "fmt ": its size moves past the data
    expect(seconds(noFmt, 100_000)).toBeUndefined();
  });
});

describe('duration measurement', () => {
  const probe = (answer: number | 'error' | 'timeout'): MediaProbe & { types: string[] } => {
    const types: string[] = [];
    return {
      types,
      readDuration: async (file) => {
        types.push(file.type);
        if (typeof answer === 'number') return answer;
        throw new Error(answer);
      },
    };
  };

  it.each([
    { answer: 754.2 as const, result: 754.2 },
    { answer: Infinity, error: en.errors.noReadableAudio },
    { answer: 0, error: en.errors.noReadableAudio },
    { answer: 'error' as const, error: en.errors.audioUnreadable },
    { answer: 'timeout' as const, error: en.errors.durationUnreadable },
  ])('the element answers $answer', async ({ answer, result, error }) => {
    const media = probe(answer);
    const measured = measureDuration(audioFile('talk.m4a', HEADS.id3, 2048, 'audio/x-m4a'), media, en);
    if (error) await expect(measured).rejects.toThrow(error);
    else expect(await measured).toBe(result);
    expect(media.types).toEqual(['audio/mpeg']); // labelled with the sniffed type
  });

  it('takes a WAV the element cannot read from its header, else keeps the element failure', async () => {
    const header = wavHeader(0xffffffff);
    const streamed = new File([header, new Uint8Array(80_000)], 'stream.wav');
    expect(await measureDuration(streamed, probe('error'), en)).toBe(2.5);
    const broken = new File([header.slice(0, 20), new Uint8Array(100)], 'broken.wav');
    await expect(measureDuration(broken, probe('timeout'), en)).rejects.toThrow(en.errors.durationUnreadable);
    await expect(measureDuration(largeFile('x.ogg', HEADS.ogg, 0), probe(1), en)).rejects.toThrow(en.errors.emptyFile);
  });
});
