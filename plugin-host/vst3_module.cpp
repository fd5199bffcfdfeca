/*
 * Loads a VST3 shared object, runs its entry function and turns the fixed-size records of its
 * factory into ordinary strings. Module::create resolves the path, opens the file, calls
 * ModuleEntry and only then asks for the factory, which the Module keeps. PluginFactory reads
 * class records through the richest factory interface that answers, and ClassInfo copies them, so
 * its strings outlive the module. The Module destructor undoes the steps in reverse: factory,
 * ModuleExit, unload.
 */
#include "plugin-host/vst3_module.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>

namespace VST3 {

// The high half of a byte comes first, so 0x5A becomes "5A" and the result has 32 digits without
// separators.
std::string UID::toString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (std::uint8_t byte : data) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

namespace Hosting {

namespace {

// A fixed-size text field of the factory's records, which need not be terminated.
template <std::size_t N>
std::string field(const Steinberg::char8 (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

// Converts UTF-16 to UTF-8, stopping at the first zero or after N units. The pair D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four bytes F0 9F 98 80.
template <std::size_t N>
std::string field(const Steinberg::char16 (&text)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N && text[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // The test on i + 1 keeps a high surrogate in the last unit from reading past the array.
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < N) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xdc00 && low < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        // The low half is consumed here, or the loop would meet it again as a lone surrogate.
        ++i;
      }
    }
    if (c >= 0xd800 && c < 0xe000) c = 0xfffd;  // a lone surrogate
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Copies the bytes as they stand, with no reordering, so the text form follows the factory's
// order.
UID uid_of(const Steinberg::TUID cid) {
  UID id;
  std::memcpy(id.data.data(), cid, 16);
  return id;
}

}  // namespace

// This record carries no vendor, version or subcategories, so those stay empty.
ClassInfo::ClassInfo(const Steinberg::PClassInfo& info)
    : id_(uid_of(info.cid)), name_(field(info.name)), category_(field(info.category)) {}

ClassInfo::ClassInfo(const Steinberg::PClassInfo2& info)
    : id_(uid_of(info.cid)),
      name_(field(info.name)),
      category_(field(info.category)),
      vendor_(field(info.vendor)),
      version_(field(info.version)),
      sdk_version_(field(info.sdkVersion)) {
  parse_sub_categories(field(info.subCategories));
}

ClassInfo::ClassInfo(const Steinberg::PClassInfoW& info)
    : id_(uid_of(info.cid)),
      name_(field(info.name)),
      category_(field(info.category)),
      vendor_(field(info.vendor)),
      version_(field(info.version)),
      sdk_version_(field(info.sdkVersion)) {
  parse_sub_categories(field(info.subCategories));
}

// Splits at "|" and drops empty pieces: "Fx||EQ" gives "Fx" and "EQ", and an empty text gives
// nothing.
void ClassInfo::parse_sub_categories(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    const std::size_t end = bar == std::string::npos ? text.size() : bar;
    if (end > start) sub_categories_.push_back(text.substr(start, end - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

std::string ClassInfo::subCategoriesString() const {
  std::string out;
  for (const std::string& sub : sub_categories_) {
    if (!out.empty()) out += '|';
    out += sub;
  }
  return out;
}

// Without a factory, or when it reports an error, all three strings are empty.
FactoryInfo PluginFactory::info() const {
  FactoryInfo out;
  Steinberg::PFactoryInfo info;
  if (factory_ && factory_->getFactoryInfo(&info) == Steinberg::kResultOk) {
    out.vendor = field(info.vendor);
    out.url = field(info.url);
    out.email = field(info.email);
  }
  return out;
}

// Each class tries the Unicode record, then the second version, then the plain one. The fallback
// is per index, so one failing record does not downgrade the others; a class that fails all three
// is left out.
std::vector<ClassInfo> PluginFactory::classInfos() const {
  std::vector<ClassInfo> out;
  if (!factory_) return out;
  Steinberg::FUnknownPtr<Steinberg::IPluginFactory3> f3(factory_);
  Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> f2(factory_);
  const Steinberg::int32 count = factory_->countClasses();
  for (Steinberg::int32 i = 0; i < count; ++i) {
    if (f3) {
      Steinberg::PClassInfoW info{};
      if (f3->getClassInfoUnicode(i, &info) == Steinberg::kResultOk) {
        out.emplace_back(info);
        continue;
      }
    }
    if (f2) {
      Steinberg::PClassInfo2 info{};
      if (f2->getClassInfo2(i, &info) == Steinberg::kResultOk) {
        out.emplace_back(info);
        continue;
      }
    }
    Steinberg::PClassInfo info{};
    if (factory_->getClassInfo(i, &info) == Steinberg::kResultOk) out.emplace_back(info);
  }
  return out;
}

void PluginFactory::setHostContext(Steinberg::FUnknown* context) const {
  if (!factory_) return;
  Steinberg::FUnknownPtr<Steinberg::IPluginFactory3> f3(factory_);
  if (f3) f3->setHostContext(context);
}

namespace {

using GetFactoryProc = Steinberg::IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// The shared object of a bundle folder, or the path itself for the single-file layout.
std::string module_file(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  // With an error code these calls do not throw; a path that cannot be examined counts as no
  // folder and goes on to dlopen, which reports the reason.
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return path;
  fs::path bundle(path);
  // A trailing slash leaves the file name empty: "/p/Foo.vst3/" is cut back to "/p/Foo.vst3",
  // whose stem then names Foo.so.
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  const fs::path so = bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
  if (!fs::exists(so, ec)) {
    error = fmt::format("VST3 bundle has no x86_64-linux module: {} not found", so.string());
    return {};
  }
  return so.string();
}

}  // namespace

Module::Ptr Module::create(const std::string& path, std::string& errorDescription) {
  errorDescription.clear();
  const std::string file = module_file(path, errorDescription);
  // An empty result without a reason arises only from an empty path.
  if (file.empty()) {
    if (errorDescription.empty()) errorDescription = "empty VST3 module path";
    return nullptr;
  }
  // RTLD_LOCAL keeps this module's symbols from resolving references in modules loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    errorDescription = why ? why : "";
    return nullptr;
  }
  // From here the Module owns the handle, so each failing return below also closes the library
  // through the destructor.
  Ptr module(new Module);
  module->handle_ = handle;
  auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(handle, "ModuleEntry"));
  if (!entry) {
    errorDescription = fmt::format("VST3 module does not export ModuleEntry: {}", file);
    return nullptr;
  }
  if (!entry(handle)) {
    errorDescription = fmt::format("ModuleEntry of the VST3 module failed: {}", file);
    return nullptr;
  }
  // Set only after the entry succeeded, because the destructor calls ModuleExit on this flag.
  module->entered_ = true;
  auto get_factory = reinterpret_cast<GetFactoryProc>(::dlsym(handle, "GetPluginFactory"));
  if (!get_factory) {
    errorDescription = fmt::format("VST3 module does not export GetPluginFactory: {}", file);
    return nullptr;
  }
  Steinberg::IPluginFactory* factory = get_factory();
  if (!factory) {
    errorDescription = fmt::format("GetPluginFactory of the VST3 module returned no factory: {}", file);
    return nullptr;
  }
  // GetPluginFactory hands over one reference.
  module->factory_ = PluginFactory(Steinberg::owned(factory));
  return module;
}

Module::~Module() {
  // The factory's code lives in the library, so its reference must go before the exit call and the
  // unload.
  factory_.release();
  if (entered_) {
    if (auto exit = reinterpret_cast<ModuleExitProc>(::dlsym(handle_, "ModuleExit"))) exit();
  }
  if (handle_) ::dlclose(handle_);
}

}  // namespace Hosting
}  // namespace VST3
