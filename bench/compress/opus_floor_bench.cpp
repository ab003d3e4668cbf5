// The floor: libopus alone encoding 16 kHz mono PCM that is already decoded (raw 32-bit float), with
// the part writer's encoder settings, in 20 ms frames. Packets go to a plain file, without Ogg.
// Usage: opus_floor_bench <pcm16k.f32> <output> <bitrate>
#include <opus/opus.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: opus_floor_bench <pcm16k.f32> <output> <bitrate>\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 1;
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr) return 1;
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(std::atoi(argv[3])));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(3));

  constexpr int kFrame = 320;
  std::vector<float> block(kFrame * 256);
  std::vector<float> frame(kFrame);
  unsigned char packet[4000];
  std::size_t got = 0;
  while ((got = std::fread(block.data(), sizeof(float), block.size(), in)) > 0) {
    for (std::size_t at = 0; at < got; at += kFrame) {
      for (int i = 0; i < kFrame; ++i) frame[i] = at + i < got ? block[at + i] : 0.0f;
      const int length = opus_encode_float(encoder, frame.data(), kFrame, packet, sizeof packet);
      if (length < 0) return 1;
      std::fwrite(packet, 1, static_cast<std::size_t>(length), out);
    }
  }
  opus_encoder_destroy(encoder);
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}
