#pragma once
// A whole file mapped read-only into memory. Its pages are the page cache's, shared with
// every other reader and dropped under pressure, so a large file read often (a font a
// bake reads again and again) costs the process no memory of its own while kept. The
// mapping goes with the object; an empty file maps to no bytes.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace quillmar {

class MappedFile {
 public:
  // The file at `path`, or why it could not be mapped.
  static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();

  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quillmar
