// The player's arithmetic over an audio element that may hold more than this transcript (a part of a
// split import starts at an offset inside its file).

export const PLAYBACK_SPEEDS = [1, 1.5, 2] as const;

/**
 * The playable length: the element's duration past the offset when it is known, else the row's duration.
 * A file written as a stream (the dictation recorder's WebM) has no length in its header, and the web view
 * then reports what it has read so far: never less than the recording's own length.
 */
export function playableLength(elementDuration: number, offsetSeconds: number, fallbackSeconds: number): number {
  const fallback = Number.isFinite(fallbackSeconds) ? Math.max(0, fallbackSeconds) : 0;
  if (!(Number.isFinite(elementDuration) && elementDuration > 0)) return fallback;
  const length = elementDuration - offsetSeconds;
  return length > 0 ? Math.max(length, fallback) : 0;
}

export function playablePosition(elementTime: number, offsetSeconds: number): number {
  return Number.isFinite(elementTime) ? Math.max(0, elementTime - offsetSeconds) : 0;
}

/** Where a seek to `seconds` lands, from the start of this transcript's audio. */
export function clampSeek(seconds: number, length: number): number {
  const wanted = Number.isFinite(seconds) ? seconds : 0;
  return length > 0 ? Math.min(Math.max(wanted, 0), length) : Math.max(wanted, 0);
}

/** True when a key press should play or pause instead of doing what it would do where it was aimed. */
export function spaceTogglesPlayback(event: Pick<KeyboardEvent, 'key' | 'code' | 'repeat' | 'metaKey' | 'ctrlKey' | 'altKey' | 'target'>): boolean {
  if (event.key !== ' ' && event.code !== 'Space') return false;
  if (event.repeat || event.metaKey || event.ctrlKey || event.altKey) return false;
  const target = event.target;
  if (!(target instanceof Element)) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return false;
  if (target.closest('[role="button"], [role="switch"]')) return false;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT' || tag === 'BUTTON' || tag === 'A') return false;
  if (tag === 'INPUT') return (target as HTMLInputElement).type === 'range';
  return true;
}
