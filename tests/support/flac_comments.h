#pragma once
// A FLAC file's comment block written by the tests themselves: after a FLAC an encoder made,
// any number of comments (up to what one block holds, 16 MiB), stated with any count.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::testing {

inline std::string flac_be(std::uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::string flac_le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A VORBIS_COMMENT body: the vendor text, the stated count, then each comment with its length.
inline std::string comment_block_body(const std::vector<std::string>& comments, std::uint32_t stated_count) {
  std::string body = flac_le32(5) + "flood" + flac_le32(stated_count);
  for (const std::string& comment : comments) body += flac_le32(static_cast<std::uint32_t>(comment.size())) + comment;
  return body;
}

// The comments of a flood: a title first, then distinct names (each new name grows a
// metadata dictionary by one), `count` in all.
inline std::vector<std::string> flood_comments(std::uint32_t count) {
  std::vector<std::string> comments = {"TITLE=Door Slam"};
  comments.reserve(count);
  for (std::uint32_t i = 1; i < count; ++i) comments.push_back(fmt::format("{:05x}=1", i));
  return comments;
}

// The FLAC file's bytes with every VORBIS_COMMENT block taken out and `body` put in as one
// right after STREAMINFO (at byte 42); the last block keeps the last-block flag.
inline std::string flac_with_comment_block(const std::string& flac, const std::string& body) {
  std::vector<std::pair<std::uint8_t, std::string>> blocks;
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= flac.size();) {
    const auto type = static_cast<std::uint8_t>(flac[at] & 0x7F);
    last = (flac[at] & 0x80) != 0;
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(flac[at + 1])) << 16) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(flac[at + 2])) << 8) |
                               static_cast<unsigned char>(flac[at + 3]);
    if (type != 4) blocks.emplace_back(type, flac.substr(at + 4, length));
    at += 4 + length;
  }
  blocks.insert(blocks.begin() + 1, {std::uint8_t{4}, body});
  std::string out = "fLaC";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const bool last = i + 1 == blocks.size();
    out += static_cast<char>(blocks[i].first | (last ? 0x80 : 0));
    out += flac_be(blocks[i].second.size(), 3);
    out += blocks[i].second;
  }
  return out + flac.substr(at);
}

}  // namespace quillmar::testing
