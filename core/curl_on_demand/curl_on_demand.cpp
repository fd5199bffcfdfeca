// libcurl brings some twenty-five shared libraries with it (its TLS, HTTP/2, Kerberos,
// LDAP, SSH and RTMP back ends and theirs), and mapping and relocating them cost every
// start of a program that links it, whether or not it ever asks the network anything.
// So the libcurl functions the program calls are defined here: the first call of any of
// them opens the library, and each looks its real function up once. The definitions are
// hidden, so libcurl's own libraries keep calling each other directly.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <type_traits>

// The definitions below are plain functions, not the header's type-checking macros.
#define CURL_DISABLE_TYPECHECK
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

void* library_handle() {
  static void* const handle = [] {
    void* opened = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (opened == nullptr) std::fprintf(stderr, "[Quillmar][curl] cannot load libcurl.so.4: %s\n", ::dlerror());
    return opened;
  }();
  return handle;
}

void* lookup(const char* name) {
  void* handle = library_handle();
  if (handle == nullptr) return nullptr;
  void* found = ::dlsym(handle, name);
  if (found == nullptr) std::fprintf(stderr, "[Quillmar][curl] missing function %s\n", name);
  return found;
}

template <typename Fn>
Fn real_function(const char* name) {
  return reinterpret_cast<Fn>(lookup(name));
}

// What a call answers when libcurl could not be loaded: a failed start, no object.
template <typename R>
R unavailable() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return CURLE_FAILED_INIT;
  }
}

}  // namespace

#define QUILLMAR_FORWARD(ret, name, params, args)                         \
  extern "C" ret name params {                                           \
    using Fn = ret(*) params;                                            \
    static const Fn real = real_function<Fn>(#name);                     \
    if (real == nullptr) return unavailable<ret>();                      \
    return real args;                                                    \
  }

QUILLMAR_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
QUILLMAR_FORWARD(CURL*, curl_easy_init, (void), ())
QUILLMAR_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
QUILLMAR_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl))
QUILLMAR_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
QUILLMAR_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))

extern "C" const char* curl_easy_strerror(CURLcode code) {
  using Fn = const char* (*)(CURLcode);
  static const Fn real = real_function<Fn>("curl_easy_strerror");
  if (real == nullptr) return "libcurl could not be loaded";
  return real(code);
}

// The option's number says the type of its one argument, as in libcurl itself: a long, a
// pointer (data, text, list or callback), a file offset, or a blob's pointer.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  static const Fn real = real_function<Fn>("curl_easy_setopt");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(args, curl_off_t));
  } else {
    code = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every answer is written through the one pointer given.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  static const Fn real = real_function<Fn>("curl_easy_getinfo");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(curl, info, out);
}
