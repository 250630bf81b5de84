#pragma once

#include <vips/vips.h>

#include <utility>

namespace tavelin::pictures {

// An image of the library, released with its last reference; out() receives one that an operation
// makes.
class VipsImagePtr {
 public:
  VipsImagePtr() = default;
  explicit VipsImagePtr(VipsImage* image) : image_(image) {}
  VipsImagePtr(VipsImagePtr&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  VipsImagePtr& operator=(VipsImagePtr&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~VipsImagePtr() {
    if (image_) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }

 private:
  VipsImage* image_ = nullptr;
};

}  // namespace tavelin::pictures
