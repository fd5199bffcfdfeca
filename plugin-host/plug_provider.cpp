/*
 * Builds one plug-in instance from a factory and takes it down again. Starting creates the
 * component, finds the edit controller on the same object or creates the class the component
 * names, joins the two through a pair of proxies and hands the component's state over. Flags
 * record how far this got, so the teardown run by the destructor can undo a partial start. The
 * shared host context is read when starting, so it must be set by then.
 */
#include "plugin-host/plug_provider.h"

#include <cstring>

#include "plugin-host/host_streams.h"

namespace Steinberg::Vst {

PluginContextFactory& PluginContextFactory::instance() {
  static PluginContextFactory factory;
  return factory;
}

IMPLEMENT_FUNKNOWN_METHODS(ConnectionProxy, IConnectionPoint, IConnectionPoint::iid)

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
  if (!other) return kInvalidArgument;
  if (destination_) return kResultFalse;
  // Set before the source is told, as the source may already send messages through this proxy from
  // inside its connect call; a refusal clears it again.
  destination_ = other;
  const tresult result = source_->connect(this);
  if (result != kResultTrue) destination_ = nullptr;
  return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
  if (!other || other != destination_.get()) return kInvalidArgument;
  if (source_) source_->disconnect(this);
  destination_ = nullptr;
  return kResultTrue;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
  if (!destination_) return kResultFalse;
  return destination_->notify(message);
}

// With nothing connected this passes null, which the check above answers with kInvalidArgument, so
// a repeated call just returns false.
bool ConnectionProxy::disconnect() { return disconnect(destination_.get()) == kResultTrue; }

PlugProvider::PlugProvider(const VST3::Hosting::PluginFactory& factory, VST3::Hosting::ClassInfo info,
                           bool /*plugIsGlobal: one plug-in per process, always global*/)
    : factory_(factory), info_(std::move(info)) {}

PlugProvider::~PlugProvider() { terminate(); }

bool PlugProvider::initialize() {
  IPluginFactory* factory = factory_.get();
  if (!factory) return false;
  FUnknown* context = PluginContextFactory::instance().getPluginContext();
  factory_.setHostContext(context);

  void* made = nullptr;
  TUID cid;
  std::memcpy(cid, info_.ID().data.data(), 16);
  if (factory->createInstance(cid, IComponent::iid, &made) != kResultOk || !made) return false;
  component_ = owned(static_cast<IComponent*>(made));
  if (component_->initialize(context) != kResultOk) return false;
  component_initialized_ = true;

  // A component that is its own controller needs no second instance.
  if (FUnknownPtr<IEditController> single(component_); single) {
    // Both pointers now refer to one object; separate_controller_ stays false, so terminate ends
    // that object once and not twice.
    controller_ = single;
    return true;
  }
  TUID controller_cid;
  if (component_->getControllerClassId(controller_cid) != kResultTrue) return false;
  made = nullptr;
  if (factory->createInstance(controller_cid, IEditController::iid, &made) != kResultOk || !made) return false;
  controller_ = owned(static_cast<IEditController*>(made));
  separate_controller_ = true;
  if (controller_->initialize(context) != kResultOk) return false;
  controller_initialized_ = true;

  FUnknownPtr<IConnectionPoint> component_point(component_);
  FUnknownPtr<IConnectionPoint> controller_point(controller_);
  if (!component_point || !controller_point) return false;
  component_cp_ = owned(new ConnectionProxy(component_point));
  controller_cp_ = owned(new ConnectionProxy(controller_point));
  if (component_cp_->connect(controller_point) != kResultTrue) return false;
  if (controller_cp_->connect(component_point) != kResultTrue) return false;

  // The controller starts from the component's own settings.
  IPtr<ResizableMemoryIBStream> state = owned(new ResizableMemoryIBStream);
  if (component_->getState(state) == kResultTrue) {
    // Writing left the position behind the last byte; the controller has to read from the first.
    state->rewind();
    controller_->setComponentState(state);
  }
  return true;
}

void PlugProvider::terminate() {
  // Both sides let go of the proxies while still initialised; ending them first would leave a live
  // connection to a peer already shut down.
  if (component_cp_) component_cp_->disconnect();
  if (controller_cp_) controller_cp_->disconnect();
  component_cp_ = nullptr;
  controller_cp_ = nullptr;
  if (controller_ && separate_controller_ && controller_initialized_) controller_->terminate();
  controller_ = nullptr;
  if (component_ && component_initialized_) component_->terminate();
  component_ = nullptr;
}

}  // namespace Steinberg::Vst
