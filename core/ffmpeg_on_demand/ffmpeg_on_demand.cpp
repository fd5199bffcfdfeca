// FFmpeg's libraries bring some 130 shared libraries with them (every codec's own), and
// mapping and relocating them cost each start of the program a large part of its time
// before main, whether or not it ever decodes. So the FFmpeg functions the program calls
// are defined here: the first call of any of them opens the library, and each looks its
// real function up once. The definitions are hidden, so FFmpeg's own libraries keep
// calling each other directly.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}
#pragma GCC visibility pop

namespace {

#define QUILLMAR_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)

enum class Library { format, scale };

// libavformat's handle also finds libavcodec's and libavutil's functions (its dependencies).
void* open_library(Library library) {
  const char* name = library == Library::format ? QUILLMAR_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)
                                                : QUILLMAR_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR);
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "[Quillmar][ffmpeg] cannot load %s: %s\n", name, ::dlerror());
  return handle;
}

void* library_handle(Library library) {
  static void* const format = open_library(Library::format);
  if (library == Library::format) return format;
  static void* const scale = open_library(Library::scale);
  return scale;
}

void* lookup(Library library, const char* name) {
  void* handle = library_handle(library);
  if (handle == nullptr) return nullptr;
  void* found = ::dlsym(handle, name);
  if (found == nullptr) std::fprintf(stderr, "[Quillmar][ffmpeg] missing function %s\n", name);
  return found;
}

// What a call answers when FFmpeg could not be loaded: an error code, no object.
template <typename R>
R unavailable() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(AVERROR(ENOSYS));
  }
}

}  // namespace

#define QUILLMAR_FORWARD(library, ret, name, params, args)                                        \
  extern "C" ret name params {                                                                   \
    using Fn = ret(*) params;                                                                    \
    static const Fn real = reinterpret_cast<Fn>(lookup(Library::library, #name));                \
    if (real == nullptr) return unavailable<ret>();                                              \
    return real args;                                                                            \
  }

// libavutil
QUILLMAR_FORWARD(format, AVFrame*, av_frame_alloc, (void), ())
QUILLMAR_FORWARD(format, void, av_frame_free, (AVFrame * *frame), (frame))
QUILLMAR_FORWARD(format, void, av_free, (void* ptr), (ptr))
QUILLMAR_FORWARD(format, void, av_freep, (void* ptr), (ptr))
QUILLMAR_FORWARD(format, void*, av_malloc, (size_t size), (size))
QUILLMAR_FORWARD(format, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt),
                 (sample_fmt))
QUILLMAR_FORWARD(format, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))
QUILLMAR_FORWARD(format, void, av_log_set_level, (int level), (level))
QUILLMAR_FORWARD(format, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))
QUILLMAR_FORWARD(format, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
QUILLMAR_FORWARD(format, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))

// libavcodec
QUILLMAR_FORWARD(format, AVPacket*, av_packet_alloc, (void), ())
QUILLMAR_FORWARD(format, void, av_packet_free, (AVPacket * *pkt), (pkt))
QUILLMAR_FORWARD(format, void, av_packet_unref, (AVPacket * pkt), (pkt))
QUILLMAR_FORWARD(format, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
QUILLMAR_FORWARD(format, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
QUILLMAR_FORWARD(format, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
QUILLMAR_FORWARD(format, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))
QUILLMAR_FORWARD(format, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
QUILLMAR_FORWARD(format, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
QUILLMAR_FORWARD(format, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                 (avctx, codec, options))
QUILLMAR_FORWARD(format, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
                 (codec, par))
QUILLMAR_FORWARD(format, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
QUILLMAR_FORWARD(format, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))

// libavformat
QUILLMAR_FORWARD(format, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name))
QUILLMAR_FORWARD(format, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
QUILLMAR_FORWARD(format, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
                 (s, stream_index, timestamp, flags))
QUILLMAR_FORWARD(format, AVFormatContext*, avformat_alloc_context, (void), ())
QUILLMAR_FORWARD(format, void, avformat_close_input, (AVFormatContext * *s), (s))
QUILLMAR_FORWARD(format, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
QUILLMAR_FORWARD(format, int, avformat_open_input,
                 (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                 (ps, url, fmt, options))
QUILLMAR_FORWARD(format, AVIOContext*, avio_alloc_context,
                 (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                  int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                 (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
QUILLMAR_FORWARD(format, void, avio_context_free, (AVIOContext * *s), (s))
QUILLMAR_FORWARD(format, int64_t, avio_seek, (AVIOContext * s, int64_t offset, int whence), (s, offset, whence))
QUILLMAR_FORWARD(format, int64_t, avio_size, (AVIOContext * s), (s))

// libswscale (the artwork road only)
QUILLMAR_FORWARD(scale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
QUILLMAR_FORWARD(scale, struct SwsContext*, sws_getContext,
                 (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                  int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                 (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
QUILLMAR_FORWARD(scale, int, sws_scale,
                 (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                  int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                 (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
