#include "core/runtime/app_runtime.h"

namespace quillmar::app_runtime {

const ManagedState* AppHandle::find_state(std::type_index type) const {
  if (!inner_ || inner_->managed_states.empty()) return nullptr;
  auto found = inner_->managed_states.find(type);
  if (found == inner_->managed_states.end()) return nullptr;
  return &found->second;
}

void AppHandle::send_event(std::string_view name, nlohmann::json payload) const {
  // A receiving end that is gone means the GUI stopped listening: the event is simply
  // dropped, which is not the emitter's failure.
  (void)inner_->event_sink->send(CoreEvent{std::string(name), std::move(payload)});
}

AppHandleBuilder& AppHandleBuilder::event_sink(EventSender sender) {
  event_sink_ = std::move(sender);
  return *this;
}

AppHandle AppHandleBuilder::build() {
  auto inner = std::make_shared<AppHandleInner>();
  inner->event_sink = std::exchange(event_sink_, std::nullopt);
  inner->managed_states = std::exchange(managed_states_, {});
  return AppHandle(std::move(inner));
}

}  // namespace quillmar::app_runtime
