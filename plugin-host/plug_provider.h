#pragma once
// The host side of one plug-in instance: its component, its edit controller (the
// component itself, or the separate class it names, connected through proxies) and the
// host context both are initialised with.
#include "plugin-host/vst3_module.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace Steinberg::Vst {

// The context every plug-in of this process is initialised with.
class PluginContextFactory {
 public:
  static PluginContextFactory& instance();
  void setPluginContext(FUnknown* context) { context_ = context; }
  FUnknown* getPluginContext() const { return context_; }

 private:
  FUnknown* context_ = nullptr;
};

// Forwards messages between component and controller, so neither holds the other.
class ConnectionProxy : public IConnectionPoint {
 public:
  explicit ConnectionProxy(IConnectionPoint* source) : source_(source) { FUNKNOWN_CTOR }
  virtual ~ConnectionProxy() = default;

  tresult PLUGIN_API connect(IConnectionPoint* other) SMTG_OVERRIDE;
  tresult PLUGIN_API disconnect(IConnectionPoint* other) SMTG_OVERRIDE;
  tresult PLUGIN_API notify(IMessage* message) SMTG_OVERRIDE;
  bool disconnect();

  DECLARE_FUNKNOWN_METHODS

 private:
  IPtr<IConnectionPoint> source_;
  IPtr<IConnectionPoint> destination_;
};

class PlugProvider {
 public:
  PlugProvider(const VST3::Hosting::PluginFactory& factory, VST3::Hosting::ClassInfo info,
               bool plugIsGlobal = true);
  ~PlugProvider();
  PlugProvider(const PlugProvider&) = delete;
  PlugProvider& operator=(const PlugProvider&) = delete;

  // Creates and initialises the component and its controller; false when any step fails,
  // a controller that cannot be had or connected included.
  bool initialize();
  IComponent* getComponent() const { return component_.get(); }
  IEditController* getController() const { return controller_.get(); }

 private:
  void terminate();

  const VST3::Hosting::PluginFactory& factory_;
  VST3::Hosting::ClassInfo info_;
  IPtr<IComponent> component_;
  IPtr<IEditController> controller_;
  IPtr<ConnectionProxy> component_cp_;
  IPtr<ConnectionProxy> controller_cp_;
  bool component_initialized_ = false;
  bool controller_initialized_ = false;
  bool separate_controller_ = false;
};

}  // namespace Steinberg::Vst
