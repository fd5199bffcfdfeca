#pragma once
// A plug-in's state and parameter edits applied to a freshly loaded instance.
#include <string>
#include <vector>

#include "plugin-host/host_streams.h"
#include "plugin-host/plugin_host.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace quillmar {

// The state blob handed to the component and to the controller (as its component state
// and as its own); the plug-in's answers are not looked at. "-" and empty apply nothing.
bool apply_state_base64(Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller,
                        const std::string& state, std::string& error);

// The edits as the process call's input parameter changes, one point at offset 0 each.
void fill_parameter_changes(Steinberg::Vst::ParameterChanges& changes, const std::vector<ParameterEdit>& edits);

}  // namespace quillmar
