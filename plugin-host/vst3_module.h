#pragma once
// The host side of VST3 module loading on Linux: a bundle folder NAME.vst3 holds
// Contents/x86_64-linux/NAME.so; a plain shared object named NAME.vst3 (the older layout)
// is opened directly. The module's entry is called before its factory is asked for and its
// exit before it is unloaded, so a plug-in never runs without its module set up.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"

namespace VST3 {

// A class id: the 16 bytes in the order the factory gives them.
struct UID {
  std::array<std::uint8_t, 16> data{};
  // The 16 bytes in order, each as two upper-case hexadecimal digits.
  std::string toString() const;
};

namespace Hosting {

class ClassInfo {
 public:
  ClassInfo() = default;
  ClassInfo(const Steinberg::PClassInfo& info);
  ClassInfo(const Steinberg::PClassInfo2& info);
  ClassInfo(const Steinberg::PClassInfoW& info);

  const UID& ID() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& category() const { return category_; }
  const std::string& vendor() const { return vendor_; }
  const std::string& version() const { return version_; }
  const std::string& sdkVersion() const { return sdk_version_; }
  const std::vector<std::string>& subCategories() const { return sub_categories_; }
  // The subcategories joined with "|".
  std::string subCategoriesString() const;

 private:
  void parse_sub_categories(const std::string& text);
  UID id_;
  std::string name_, category_, vendor_, version_, sdk_version_;
  std::vector<std::string> sub_categories_;
};

struct FactoryInfo {
  std::string vendor, url, email;
};

class PluginFactory {
 public:
  explicit PluginFactory(Steinberg::IPtr<Steinberg::IPluginFactory> factory) : factory_(std::move(factory)) {}
  FactoryInfo info() const;
  // Every class of the factory, in factory order.
  std::vector<ClassInfo> classInfos() const;
  // Hands the host context to a factory that takes one (IPluginFactory3).
  void setHostContext(Steinberg::FUnknown* context) const;
  Steinberg::IPluginFactory* get() const { return factory_.get(); }
  void release() { factory_ = nullptr; }

 private:
  Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
};

class Module {
 public:
  using Ptr = std::shared_ptr<Module>;
  // Loads the module at `path`; nothing when it cannot, with the reason in `errorDescription`.
  static Ptr create(const std::string& path, std::string& errorDescription);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const PluginFactory& getFactory() const { return factory_; }

 private:
  Module() : factory_(nullptr) {}
  void* handle_ = nullptr;
  bool entered_ = false;
  PluginFactory factory_;
};

}  // namespace Hosting
}  // namespace VST3
