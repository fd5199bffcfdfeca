/*
 * Keeps state bytes, events, parameter points and bus buffers in vectors behind the interfaces a
 * plug-in calls. Parameter changes own a pool of value queues: addParameterData finds or takes a
 * queue, points are added through it, and clearQueue frees the whole pool for the next round
 * without deleting it. The process data takes its layout from the component's bus list, so prepare
 * has to run again when that layout changes. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "plugin-host/host_streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Steinberg {

IMPLEMENT_FUNKNOWN_METHODS(ResizableMemoryIBStream, IBStream, IBStream::iid)

tresult PLUGIN_API ResizableMemoryIBStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  // A seek may leave the cursor past the end, where the unsigned subtraction would wrap. With 10
  // bytes and the cursor at 8, a read of 16 copies 2 and still succeeds; the caller learns of the
  // short read from numBytesRead.
  const std::size_t left = cursor_ < data_.size() ? data_.size() - cursor_ : 0;
  const std::size_t n = std::min(left, static_cast<std::size_t>(numBytes));
  if (n > 0) std::memcpy(buffer, data_.data() + cursor_, n);
  cursor_ += n;
  if (numBytesRead) *numBytesRead = static_cast<int32>(n);
  return kResultTrue;
}

tresult PLUGIN_API ResizableMemoryIBStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  const std::size_t n = static_cast<std::size_t>(numBytes);
  // Writing past the end fills the gap with zeros: 4 bytes held, cursor at 10, 2 written gives 12
  // bytes. A write inside the data overwrites and never shortens it.
  if (cursor_ + n > data_.size()) data_.resize(cursor_ + n);
  if (n > 0) std::memcpy(data_.data() + cursor_, buffer, n);
  cursor_ += n;
  if (numBytesWritten) *numBytesWritten = numBytes;
  return kResultTrue;
}

tresult PLUGIN_API ResizableMemoryIBStream::seek(int64 pos, int32 mode, int64* result) {
  int64 base = 0;
  if (mode == kIBSeekCur) base = static_cast<int64>(cursor_);
  else if (mode == kIBSeekEnd) base = static_cast<int64>(data_.size());
  else if (mode != kIBSeekSet) return kInvalidArgument;
  const int64 target = base + pos;
  // A target before the start leaves the cursor where it was; one past the end is accepted, and
  // the data grows only on a write.
  if (target < 0) return kResultFalse;
  cursor_ = static_cast<std::size_t>(target);
  if (result) *result = target;
  return kResultTrue;
}

tresult PLUGIN_API ResizableMemoryIBStream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = static_cast<int64>(cursor_);
  return kResultTrue;
}

namespace Vst {

IMPLEMENT_FUNKNOWN_METHODS(EventList, IEventList, IEventList::iid)

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
  if (index < 0 || index >= getEventCount()) return kInvalidArgument;
  e = events_[static_cast<std::size_t>(index)];
  return kResultTrue;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
  // The constructor reserves this capacity, so adding an event never reallocates.
  if (events_.size() >= capacity_) return kResultFalse;
  events_.push_back(e);
  return kResultTrue;
}

IMPLEMENT_FUNKNOWN_METHODS(ParameterValueQueue, IParamValueQueue, IParamValueQueue::iid)

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kResultFalse;
  sampleOffset = points_[static_cast<std::size_t>(index)].offset;
  value = points_[static_cast<std::size_t>(index)].value;
  return kResultTrue;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  // Keeps the points sorted by offset. With points at 0 and 64, adding 32 inserts at index 1 and
  // moves 64 to index 2, so indexes given out earlier can shift.
  auto at = std::find_if(points_.begin(), points_.end(), [&](const Point& p) { return p.offset >= sampleOffset; });
  if (at != points_.end() && at->offset == sampleOffset) {
    at->value = value;
  } else {
    at = points_.insert(at, Point{sampleOffset, value});
  }
  index = static_cast<int32>(at - points_.begin());
  return kResultTrue;
}

IMPLEMENT_FUNKNOWN_METHODS(ParameterChanges, IParameterChanges, IParameterChanges::iid)

ParameterChanges::~ParameterChanges() {
  // Covers the queues beyond used_ too, since clearQueue leaves them in the pool.
  for (ParameterValueQueue* queue : queues_) queue->release();
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  // The limit is used_, not the pool's size: queues past it still hold ids and points from an
  // earlier round.
  if (index < 0 || index >= used_) return nullptr;
  return queues_[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (int32 i = 0; i < used_; ++i) {
    if (queues_[static_cast<std::size_t>(i)]->getParameterId() == id) {
      index = i;
      return queues_[static_cast<std::size_t>(i)];
    }
  }
  // Grows the pool only when every queue is in use. After a clear, the first new id takes queue 0
  // again, and the reset below drops its old points.
  if (used_ == static_cast<int32>(queues_.size())) queues_.push_back(new ParameterValueQueue(id));
  ParameterValueQueue* queue = queues_[static_cast<std::size_t>(used_)];
  queue->reset(id);
  index = used_++;
  return queue;
}

HostProcessData::~HostProcessData() { release(); }

void HostProcessData::release() {
  for (AudioBusBuffers* buses : {inputs, outputs}) {
    const int32 count = buses == inputs ? numInputs : numOutputs;
    // Only the pointer arrays are deleted here; the samples belong to owned_channels_ or to the
    // caller. When both bus pointers are null the count may be the wrong direction's, but the null
    // test stops the loop.
    for (int32 i = 0; buses && i < count; ++i) delete[] buses[i].channelBuffers32;
    delete[] buses;
  }
  inputs = outputs = nullptr;
  numInputs = numOutputs = 0;
  owned_channels_.clear();
}

bool HostProcessData::prepare(IComponent& component, int32 bufferSamples, int32 symbolicSampleSize) {
  release();
  this->symbolicSampleSize = symbolicSampleSize;
  numSamples = 0;
  for (BusDirection direction : {kInput, kOutput}) {
    const int32 count = std::max<int32>(0, component.getBusCount(kAudio, direction));
    AudioBusBuffers* buses = count > 0 ? new AudioBusBuffers[static_cast<std::size_t>(count)] : nullptr;
    for (int32 i = 0; i < count; ++i) {
      BusInfo info{};
      // A bus whose info cannot be read keeps its entry with no channels, so later buses keep
      // their indexes.
      const int32 channels = component.getBusInfo(kAudio, direction, i, info) == kResultTrue
                                 ? std::max<int32>(0, info.channelCount)
                                 : 0;
      buses[i].numChannels = channels;
      buses[i].silenceFlags = 0;
      buses[i].channelBuffers32 = channels > 0 ? new Sample32*[static_cast<std::size_t>(channels)] : nullptr;
      for (int32 c = 0; c < channels; ++c) {
        if (bufferSamples > 0) {
          // The outer vector may reallocate as it grows, but that moves the inner vectors with
          // their storage, so channel pointers taken earlier stay valid.
          owned_channels_.emplace_back(static_cast<std::size_t>(bufferSamples), 0.0f);
          buses[i].channelBuffers32[c] = owned_channels_.back().data();
        } else {
          buses[i].channelBuffers32[c] = nullptr;
        }
      }
    }
    if (direction == kInput) {
      inputs = buses;
      numInputs = count;
    } else {
      outputs = buses;
      numOutputs = count;
    }
  }
  return true;
}

}  // namespace Vst
}  // namespace Steinberg
