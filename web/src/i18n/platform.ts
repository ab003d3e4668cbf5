// Platform variants of a text: catalog keys named for Mac, Windows and Linux. The pages read the web
// view's own platform string and never change it.

export type Platform = 'mac' | 'windows' | 'linux';

function platformString(): string {
  if (typeof navigator === 'undefined') return '';
  return navigator.platform || navigator.userAgent || '';
}

/** The Mac test: the web view's platform string contains "Mac", in any case. */
export function isMacPlatform(): boolean {
  return /mac/i.test(platformString());
}

/** Mac first (its test is fixed); Linux by its own platform string; everything else takes the Windows branch. */
export function currentPlatform(): Platform {
  const value = platformString();
  if (/mac/i.test(value)) return 'mac';
  if (/linux|x11|freebsd|openbsd/i.test(value)) return 'linux';
  return 'windows';
}

/**
 * The variant for this platform. Where a text has no Mac variant of its own (`errors.micBlockedWindows`),
 * a Mac shows the Windows one, as it always has.
 */
export function pickPlatform<T>(variants: { mac?: T; windows: T; linux: T }): T {
  const platform = currentPlatform();
  if (platform === 'mac') return variants.mac ?? variants.windows;
  return variants[platform];
}
