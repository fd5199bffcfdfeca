#pragma once
// The host's side of what crosses into a plug-in's process call and its state calls: a
// growable memory stream, the input event list, the input parameter changes with their
// queues, and the process data with its bus buffers.
#include <cstdint>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace Steinberg {

// A memory stream that grows as it is written; rewind it to read what was written.
class ResizableMemoryIBStream : public IBStream {
 public:
  ResizableMemoryIBStream() { FUNKNOWN_CTOR }
  virtual ~ResizableMemoryIBStream() = default;

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) SMTG_OVERRIDE;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) SMTG_OVERRIDE;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) SMTG_OVERRIDE;
  tresult PLUGIN_API tell(int64* pos) SMTG_OVERRIDE;

  void rewind() { cursor_ = 0; }
  const std::vector<std::uint8_t>& bytes() const { return data_; }

  DECLARE_FUNKNOWN_METHODS

 private:
  std::vector<std::uint8_t> data_;
  std::size_t cursor_ = 0;
};

namespace Vst {

class EventList : public IEventList {
 public:
  explicit EventList(int32 capacity = 50) : capacity_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)) {
    FUNKNOWN_CTOR
    events_.reserve(capacity_);
  }
  virtual ~EventList() = default;

  int32 PLUGIN_API getEventCount() SMTG_OVERRIDE { return static_cast<int32>(events_.size()); }
  tresult PLUGIN_API getEvent(int32 index, Event& e) SMTG_OVERRIDE;
  tresult PLUGIN_API addEvent(Event& e) SMTG_OVERRIDE;
  void clear() { events_.clear(); }

  DECLARE_FUNKNOWN_METHODS

 private:
  std::size_t capacity_;
  std::vector<Event> events_;
};

class ParameterValueQueue : public IParamValueQueue {
 public:
  explicit ParameterValueQueue(ParamID id) : id_(id) { FUNKNOWN_CTOR }
  virtual ~ParameterValueQueue() = default;

  ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return id_; }
  int32 PLUGIN_API getPointCount() SMTG_OVERRIDE { return static_cast<int32>(points_.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) SMTG_OVERRIDE;
  // A point at an offset that already has one replaces it.
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) SMTG_OVERRIDE;

  void reset(ParamID id) {
    id_ = id;
    points_.clear();
  }

  DECLARE_FUNKNOWN_METHODS

 private:
  struct Point {
    int32 offset;
    ParamValue value;
  };
  ParamID id_;
  std::vector<Point> points_;
};

class ParameterChanges : public IParameterChanges {
 public:
  ParameterChanges() { FUNKNOWN_CTOR }
  virtual ~ParameterChanges();

  int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE { return used_; }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) SMTG_OVERRIDE;
  // The queue of `id`, the same one when the id already has a queue.
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) SMTG_OVERRIDE;
  // Empties the changes; the queues are kept for reuse.
  void clearQueue() { used_ = 0; }

  DECLARE_FUNKNOWN_METHODS

 private:
  std::vector<ParameterValueQueue*> queues_;
  int32 used_ = 0;
};

// Process data whose bus buffers match the component's audio buses.
class HostProcessData : public ProcessData {
 public:
  HostProcessData() = default;
  ~HostProcessData();
  HostProcessData(const HostProcessData&) = delete;
  HostProcessData& operator=(const HostProcessData&) = delete;

  // One bus-buffer entry per audio bus of each direction with its current channel count;
  // with bufferSamples 0 the channel pointers stay null for the caller to set.
  bool prepare(IComponent& component, int32 bufferSamples, int32 symbolicSampleSize);

 private:
  void release();
  std::vector<std::vector<float>> owned_channels_;
};

}  // namespace Vst
}  // namespace Steinberg
