// Audio thread: once its recording takes blocks ({ begin: the recording's number }), hands the first input
// channel to the page as { recording, block }: first one block of 960 frames (20 ms at 48 kHz, one Opus
// packet), so the first chunk leaves at once, then blocks of 2880 frames (60 ms, one chunk), because every
// message to the page costs a trip through the engine's message ports; before that it hands on nothing.
// Asked to flush ({ flush: the number }), it hands on the partial block padded with silence to whole
// packets, so the last words before a stop are encoded too, stops handing on blocks and answers
// { recording, flushed: true } after them on the same port.
const PACKET_FRAMES = 960;
const FIRST_BLOCK_FRAMES = PACKET_FRAMES;
const BLOCK_FRAMES = 3 * PACKET_FRAMES;

class PcmCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(FIRST_BLOCK_FRAMES);
    this.filled = 0;
    this.recording = undefined;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message && message.begin !== undefined) {
        this.recording = message.begin;
        this.block = new Float32Array(FIRST_BLOCK_FRAMES);
        this.filled = 0;
      } else if (message && message.flush !== undefined) {
        if (message.flush === this.recording && this.filled > 0) {
          // A new block is zeroed: the unfilled rest of the last packet is silence.
          const packets = Math.ceil(this.filled / PACKET_FRAMES);
          this.block = this.block.slice(0, packets * PACKET_FRAMES);
          this.send();
        }
        if (message.flush === this.recording) this.recording = undefined;
        this.port.postMessage({ recording: message.flush, flushed: true });
      }
    };
  }

  send() {
    this.port.postMessage({ recording: this.recording, block: this.block }, [this.block.buffer]);
    this.block = new Float32Array(BLOCK_FRAMES);
    this.filled = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && this.recording !== undefined) {
      let offset = 0;
      while (offset < channel.length) {
        const count = Math.min(channel.length - offset, this.block.length - this.filled);
        this.block.set(channel.subarray(offset, offset + count), this.filled);
        this.filled += count;
        offset += count;
        if (this.filled === this.block.length) this.send();
      }
    }
    return true;
  }
}

registerProcessor('quillnote-pcm-capture', PcmCapture);
