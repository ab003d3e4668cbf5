// Start-up work that the first picture of a page does not need waits until that picture is on screen.
// Anything that reaches the web view's media devices is such work: the engine starts its media framework
// for it (half a second and more on a cold cache), on the page's own thread.

/** How long after the first frame deferred work waits, so the page's first frames come without it. */
export const AFTER_PAINT_MS = 1000;
/** A page that draws no frame (a window that starts hidden) takes this long as its first frame. */
export const NO_FRAME_MS = 3000;

let pageSettled = false;

/**
 * Runs `work` `AFTER_PAINT_MS` after the page's first frame, or at once once that moment has passed;
 * answers a function that cancels it if it has not run yet.
 */
export function afterFirstPaint(work: () => void): () => void {
  if (pageSettled) {
    work();
    return () => undefined;
  }
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout>;
  const painted = () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
    timer = setTimeout(() => {
      pageSettled = true;
      work();
    }, AFTER_PAINT_MS);
  };
  timer = setTimeout(painted, NO_FRAME_MS);
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = undefined;
      clearTimeout(timer);
      // A timer set from a frame's callback runs once that frame is drawn.
      timer = setTimeout(painted, 0);
    });
  }
  return () => {
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}

/**
 * Follows the web view's "devicechange" from `AFTER_PAINT_MS` after the first frame on; answers the
 * function that stops it. Changes before then still arrive as the shell's own device event.
 */
export function watchWebDeviceChanges(changed: () => void): () => void {
  const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!media?.addEventListener) return () => undefined;
  let listening = false;
  const cancel = afterFirstPaint(() => {
    listening = true;
    media.addEventListener('devicechange', changed);
  });
  return () => {
    cancel();
    if (listening) media.removeEventListener('devicechange', changed);
  };
}
