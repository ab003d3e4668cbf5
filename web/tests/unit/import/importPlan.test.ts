import { describe, expect, it } from 'vitest';

import '../../../src/i18n/allCatalogs';
import { createLocaleContext } from '../../../src/i18n/context';
import { estimateCompressedBytes, megabytesText, partCount, partFileName, partSeconds, planImport } from '../../../src/import/importPlan';

const english = createLocaleContext('en', 'en').number;
const german = createLocaleContext('de', 'de').number;

describe('the plan of a file', () => {
  it.each([
    // at the per-file bound (3,600 s), one second either side
    { size: 40_000_000, seconds: 3_599, installed: true, plan: { kind: 'direct' } },
    { size: 40_000_000, seconds: 3_600, installed: true, plan: { kind: 'direct' } },
    { size: 40_000_000, seconds: 3_601, installed: true, plan: { kind: 'split', partCount: 2, estimatedBytes: estimateCompressedBytes(3_597) } },
    // the tail rule: up to 2 s past a whole number of parts joins the last part
    { size: 40_000_000, seconds: 3_597 * 2 + 2, installed: true, plan: { kind: 'split', partCount: 2, estimatedBytes: estimateCompressedBytes(3_597) } },
    { size: 40_000_000, seconds: 3_597 * 2 + 3, installed: true, plan: { kind: 'split', partCount: 3, estimatedBytes: estimateCompressedBytes(3_597) } },
    // over the direct upload bound (50 MiB), one byte either side
    { size: 52_428_800, seconds: 1_200, installed: true, plan: { kind: 'direct' } },
    { size: 52_428_801, seconds: 1_200, installed: true, plan: { kind: 'compress', partCount: 1, estimatedBytes: estimateCompressedBytes(1_200) } },
    // a browser preview compresses nothing
    { size: 52_428_801, seconds: 1_200, installed: false, plan: { kind: 'tooLarge' } },
    { size: 1_000, seconds: 3_601, installed: false, plan: { kind: 'tooLong' } },
  ])('$size bytes, $seconds s (installed: $installed): $plan.kind', ({ size, seconds, installed, plan }) => {
    expect(planImport(size, seconds, installed)).toEqual(plan);
  });

  it('derives part lengths from the bound, never below a minute', () => {
    expect(partSeconds(3_600)).toBe(3_597);
    expect(partSeconds(30)).toBe(60);
    expect(partCount(1, 3_600)).toBe(1);
    expect(partCount(70 * 60, 3_600)).toBe(2);
  });

  it('tells the sizes the user reads', () => {
    // 60 MiB and 20 minutes: "The file is 60 MB – we'll compress it to about 3.5 MB"
    expect(megabytesText(62_914_560, english)).toBe('60');
    expect(megabytesText(estimateCompressedBytes(1_200), english)).toBe('3.5');
    expect(megabytesText(estimateCompressedBytes(1_200), german)).toBe('3,5');
    // a part of 3,597 s: about 11 MB
    expect(megabytesText(estimateCompressedBytes(3_597), english)).toBe('11');
    // short audio keeps the highest bitrate; very long audio is held to the budget, never below 8 kbit/s
    expect(estimateCompressedBytes(0)).toBe(Math.ceil(3_000 / 0.98) + 4_096);
    expect(estimateCompressedBytes(20_000)).toBe(Math.ceil((20_000 * 16_200) / 8 / 0.98) + 4_096);
    expect(estimateCompressedBytes(100_000)).toBe(Math.ceil((100_000 * 8_000) / 8 / 0.98) + 4_096);
  });
});

describe('part file names', () => {
  const partName = (name: string, index: number, count: number) => `${name} (part ${index} of ${count})`;
  it.each([
    { name: 'Board meeting.m4a', index: 1, count: 3, expected: 'Board meeting (part 2 of 3).ogg' },
    { name: 'Board meeting.m4a', index: 0, count: 1, expected: 'Board meeting.ogg' },
    { name: 'talk.2024.mp3', index: 0, count: 2, expected: 'talk.2024 (part 1 of 2).ogg' },
    { name: '.mp3', index: 0, count: 1, expected: '.mp3.ogg' },
    { name: 'a.b/c', index: 0, count: 1, expected: 'a.b/c.ogg' },
  ])('$name, part $index of $count', ({ name, index, count, expected }) => {
    expect(partFileName(name, index, count, partName)).toBe(expected);
  });
});
