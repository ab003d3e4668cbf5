// The parts of mediabunny the pages use, loaded through `loadMuxer` (a dynamic import of the package
// itself would keep every part of it).
export {
  BlobSource,
  BufferTarget,
  EncodedAudioPacketSource,
  EncodedPacketSink,
  Input,
  Output,
  WEBM,
  WebMOutputFormat,
} from 'mediabunny';
