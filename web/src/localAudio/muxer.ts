// mediabunny (reading and writing WebM for the kept recordings) loads when first needed: the main page's
// first picture does not wait for it.
type Muxer = typeof import('./muxerParts');

let muxerModule: Promise<Muxer> | undefined;

/** The module's parts, loaded once; a failed load is tried again by the next call. */
export function loadMuxer(): Promise<Muxer> {
  muxerModule ??= import('./muxerParts').catch((error: unknown) => {
    muxerModule = undefined;
    throw error;
  });
  return muxerModule;
}
