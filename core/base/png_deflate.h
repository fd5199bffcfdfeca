#pragma once
// zlib's deflate for the PNGs stb_image_write makes: stb's own compressor takes about seven
// times as long for a window-sized screenshot, and every screenshot of a test run is one.
// A file that defines STB_IMAGE_WRITE_IMPLEMENTATION includes this first and sets
//   #define STBIW_ZLIB_COMPRESS quillmar::png_deflate::compress_for_stb
// The files stay ordinary PNGs; only the time and a few per cent of their size change.

namespace quillmar::png_deflate {

// A zlib stream of `length` bytes at zlib's fastest level, in memory from malloc (stb
// frees it with free), its size in `out_length`; null when zlib refuses. stb's quality
// number is not used: a screenshot is written once and read by a test at once.
unsigned char* compress_for_stb(unsigned char* data, int length, int* out_length, int quality);

}  // namespace quillmar::png_deflate
