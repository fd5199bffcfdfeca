// The built-in dictionary's inflation on its own: the AI service links it alone, without
// the search and settings code beside it (and what that links).
#include <zlib.h>

#include <string>
#include <string_view>

#include "core/translate/search_translation.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::translate_commands {

namespace {
constexpr std::string_view EMBEDDED_DICT = "ai/audio_dict.json.gz";
}  // namespace

// Inflates one gzip stream held wholly in memory. What was gathered before a failure is dropped,
// so a caller gets the full text or an error, never a part.
Result<std::string> gunzip(std::string_view compressed) {
  z_stream stream{};
  // Adding 16 makes zlib expect a gzip header and trailer instead of its own zlib wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return err("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Input that ends early leaves inflate nothing to do on a later call; it then returns
    // Z_BUF_ERROR, which ends the loop here as an error.
    if (status != Z_OK && status != Z_STREAM_END) {
      std::string reason = stream.msg != nullptr ? stream.msg : (status == Z_BUF_ERROR ? "truncated data" : "corrupt data");
      inflateEnd(&stream);
      return err(reason);
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

Result<std::string> inflate_embedded_audio_dict() {
  auto compressed = resources::find(EMBEDDED_DICT);
  if (!compressed) return err("the program carries no built-in dictionary");
  return gunzip(*compressed);
}

// An empty string stands for a failure and its reason is lost; inflate_embedded_audio_dict returns
// the reason.
std::string embedded_audio_dict_json() {
  auto text = inflate_embedded_audio_dict();
  return text ? std::move(*text) : std::string();
}

}  // namespace quillmar::translate_commands
