// Audio thread: once its recording takes blocks ({ begin: the recording's number }), hands the first input
// channel to the page in blocks of 960 frames (20 ms at 48 kHz, one Opus packet each), as
// { recording, block }; before that it hands on nothing. Asked to flush ({ flush: the number }), it hands on the partial block padded with silence, so the last words
// before a stop are encoded too, stops handing on blocks and answers { recording, flushed: true } after
// them on the same port.
const BLOCK_FRAMES = 960;

class PcmCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK_FRAMES);
    this.filled = 0;
    this.recording = undefined;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message && message.begin !== undefined) {
        this.recording = message.begin;
        this.block.fill(0);
        this.filled = 0;
      } else if (message && message.flush !== undefined) {
        if (message.flush === this.recording) {
          if (this.filled > 0) this.send();
          this.recording = undefined;
        }
        this.port.postMessage({ recording: message.flush, flushed: true });
      }
    };
  }

  send() {
    // A new block is zeroed: the unfilled rest of a partial one is silence.
    this.port.postMessage({ recording: this.recording, block: this.block }, [this.block.buffer]);
    this.block = new Float32Array(BLOCK_FRAMES);
    this.filled = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && this.recording !== undefined) {
      let offset = 0;
      while (offset < channel.length) {
        const count = Math.min(channel.length - offset, BLOCK_FRAMES - this.filled);
        this.block.set(channel.subarray(offset, offset + count), this.filled);
        this.filled += count;
        offset += count;
        if (this.filled === BLOCK_FRAMES) this.send();
      }
    }
    return true;
  }
}

registerProcessor('quillnote-pcm-capture', PcmCapture);
