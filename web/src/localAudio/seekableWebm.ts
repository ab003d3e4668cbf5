// The dictation recorder writes its WebM as a stream: no length in the header and no index of clusters.
// The web view's player then knows only what it has read so far, and refuses to seek any further. Written
// again with both (the same Opus packets, nothing re-encoded), the recording plays and seeks throughout.
import { loadMuxer } from './muxer';

/** `audio` as a WebM with its length and cues; anything that is not WebM audio, or fails, comes back as it was. */
export async function seekableWebm(audio: Blob, mimeType: string): Promise<Blob> {
  if (!/^audio\/webm\b/i.test(mimeType)) return audio;
  try {
    const { BlobSource, BufferTarget, EncodedAudioPacketSource, EncodedPacketSink, Input, Output, WEBM, WebMOutputFormat } =
      await loadMuxer();
    const input = new Input({ source: new BlobSource(audio), formats: [WEBM] });
    const track = await input.getPrimaryAudioTrack();
    const config = await track?.getDecoderConfig();
    if (!track || !config || track.codec !== 'opus') return audio;
    const source = new EncodedAudioPacketSource('opus');
    const target = new BufferTarget();
    const output = new Output({ format: new WebMOutputFormat(), target });
    output.addAudioTrack(source);
    await output.start();
    let first = true;
    for await (const packet of new EncodedPacketSink(track).packets()) {
      await source.add(packet, first ? { decoderConfig: config } : undefined);
      first = false;
    }
    if (first) return audio;
    await output.finalize();
    return target.buffer ? new Blob([target.buffer], { type: audio.type || mimeType }) : audio;
  } catch {
    return audio;
  }
}
