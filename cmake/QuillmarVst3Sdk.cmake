# The VST3 interfaces (pluginterfaces and base, SDK 3.7.2) as Debian's juce-modules-source-data
# ships them. The package holds no hosting code beyond the host application object: the
# helper's loader, provider and process-data classes are its own (plugin-host/).
#
#   quillmar_vst3_sdk       interfaces, interface ids and the host application (the helper)
#   quillmar_vst3_sdk_plug  the component and controller base classes (the test plug-ins)
# Both are position independent: the test plug-ins are shared objects.
find_path(QUILLMAR_VST3_SDK_DIR pluginterfaces/base/funknown.h
  PATHS /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
  NO_DEFAULT_PATH
  DOC "The VST3_SDK folder of juce-modules-source-data")
if(NOT QUILLMAR_VST3_SDK_DIR)
  message(FATAL_ERROR "VST3 interface headers not found: install juce-modules-source-data (scripts/setup.sh)")
endif()

set(sdk "${QUILLMAR_VST3_SDK_DIR}")
add_library(quillmar_vst3_sdk STATIC
  ${sdk}/pluginterfaces/base/funknown.cpp
  ${sdk}/pluginterfaces/base/coreiids.cpp
  ${sdk}/pluginterfaces/base/ustring.cpp
  ${sdk}/public.sdk/source/vst/vstinitiids.cpp
  ${sdk}/public.sdk/source/vst/hosting/hostclasses.cpp
  ${sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp
  ${sdk}/base/source/baseiids.cpp
  ${sdk}/base/source/fobject.cpp
  ${sdk}/base/source/fstring.cpp
  ${sdk}/base/source/fdebug.cpp
  ${sdk}/base/source/fbuffer.cpp
  ${sdk}/base/source/updatehandler.cpp
  ${sdk}/base/thread/source/flock.cpp)
target_include_directories(quillmar_vst3_sdk SYSTEM PUBLIC "${sdk}")
# RELEASE in every build: the development build of the base classes writes diagnostics
# to the standard streams, which the helper keeps for its answers.
target_compile_definitions(quillmar_vst3_sdk PUBLIC RELEASE=1)
# Not our code: its warnings are not ours to fix.
target_compile_options(quillmar_vst3_sdk PRIVATE -w)
set_target_properties(quillmar_vst3_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
target_link_libraries(quillmar_vst3_sdk PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

add_library(quillmar_vst3_sdk_plug STATIC
  ${sdk}/public.sdk/source/vst/vstcomponent.cpp
  ${sdk}/public.sdk/source/vst/vstcomponentbase.cpp
  ${sdk}/public.sdk/source/vst/vsteditcontroller.cpp
  ${sdk}/public.sdk/source/vst/vstbus.cpp
  ${sdk}/public.sdk/source/vst/vstparameters.cpp)
target_compile_options(quillmar_vst3_sdk_plug PRIVATE -w)
set_target_properties(quillmar_vst3_sdk_plug PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
target_link_libraries(quillmar_vst3_sdk_plug PUBLIC quillmar_vst3_sdk)
unset(sdk)
