import { afterEach, describe, expect, it, vi } from 'vitest';

import { currentPlatform, isMacPlatform, pickPlatform } from '../../../src/i18n/platform';

const variants = { mac: 'System Settings', windows: 'Windows Settings', linux: 'Sound settings' };

describe('platform variants', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['MacIntel', 'mac', 'System Settings'],
    ['macOS', 'mac', 'System Settings'],
    ['Linux x86_64', 'linux', 'Sound settings'],
    ['Win32', 'windows', 'Windows Settings'],
    ['', 'windows', 'Windows Settings'],
  ])('platform string %j takes the %s variant', (platform, expected, text) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('');
    expect(currentPlatform()).toBe(expected);
    expect(isMacPlatform()).toBe(expected === 'mac');
    expect(pickPlatform(variants)).toBe(text);
  });

  it('gives a Mac the Windows text where no Mac variant exists', () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    expect(pickPlatform({ windows: 'W', linux: 'L' })).toBe('W');
  });
});
