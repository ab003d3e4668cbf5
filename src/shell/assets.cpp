#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace quillnote::shell {

std::string asset_table_path(std::string_view request_path) {
  const auto end = request_path.find_first_of("?#");
  std::string_view path = request_path.substr(0, end);
  if (path.empty() || path == "/") {
    return "/index.html";
  }
  return std::string(path);
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array kinds{
      Kind{".html", "text/html"},
      Kind{".js", "text/javascript"},
      Kind{".mjs", "text/javascript"},
      Kind{".css", "text/css"},
      Kind{".json", "application/json"},
      Kind{".svg", "image/svg+xml"},
      Kind{".png", "image/png"},
      Kind{".ico", "image/x-icon"},
      Kind{".woff2", "font/woff2"},
      Kind{".wasm", "application/wasm"},
  };
  for (const auto& kind : kinds) {
    if (path.size() >= kind.extension.size() && path.substr(path.size() - kind.extension.size()) == kind.extension) {
      return std::string(kind.type);
    }
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) {
    return fail("could not start the brotli decoder");
  }
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const auto status =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      return out;
    }
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      continue;
    }
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return fail("embedded file is truncated");
    }
    return fail(std::string("embedded file does not decode: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::optional<Result<ServedAsset>> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  const std::string path = asset_table_path(request_path);
  for (const auto& asset : table) {
    if (asset.path == path) {
      auto bytes = brotli_decode({asset.brotli, asset.brotli_size});
      if (!bytes) {
        return Result<ServedAsset>(Error{bytes.error()});
      }
      return Result<ServedAsset>(ServedAsset{std::move(bytes).value(), content_type_for(path)});
    }
  }
  return std::nullopt;
}

}  // namespace quillnote::shell
