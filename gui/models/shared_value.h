#pragma once
// A value that is never changed in place, held behind a shared pointer: copies share it,
// so copying a large one (a tab's selection or collapsed folders, ten thousand paths
// each) costs a reference count, and a copy handed to a worker stays valid however the
// owner moves on. Assigning replaces the pointer, never the value others see.
#include <memory>
#include <utility>

namespace quillmar::app {

template <typename T>
class SharedValue {
 public:
  SharedValue() : value_(empty()) {}
  // Implicit, so that a list of these takes plain values as a list of T does.
  SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  // No moves: a moved-from value would hold nothing, and a copy is as cheap.
  SharedValue(const SharedValue&) = default;
  SharedValue& operator=(const SharedValue&) = default;

  const T& get() const { return *value_; }
  operator const T&() const { return *value_; }  // NOLINT(google-explicit-constructor)
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedValue& a, const T& b) { return *a.value_ == b; }

 private:
  // Every default shares one empty value rather than allocating its own.
  static const std::shared_ptr<const T>& empty() {
    static const std::shared_ptr<const T> none = std::make_shared<const T>();
    return none;
  }

  std::shared_ptr<const T> value_;
};

}  // namespace quillmar::app
