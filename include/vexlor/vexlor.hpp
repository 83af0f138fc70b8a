// Vexlor for C++20: the C interface of vexlor.h with owning types and spans. Header only; links
// against the same library. Calls return a vexlor_status (no exceptions are thrown); the
// context's lastError() says why a call failed.
#ifndef VEXLOR_VEXLOR_HPP
#define VEXLOR_VEXLOR_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlor/vexlor.h"

namespace vexlor {

// Memory the library allocated: freed with vexlor_free when the Buffer goes.
class Buffer {
 public:
  Buffer() = default;
  Buffer(uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  std::span<uint8_t> bytes() { return {data_.get(), size_}; }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { vexlor_free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// A preview image: its pixels (top row first, width * bands bytes a row) and size.
struct Preview {
  Buffer pixels;
  uint32_t width = 0, height = 0, bands = 0;
};

// Pixels to compress: rows of width * bands bytes, stride bytes apart (0: packed).
struct ImageView {
  std::span<const uint8_t> pixels;
  uint32_t width = 0, height = 0, bands = 1;
  size_t stride = 0;
};

// One context (vexlor_context) with its options and callbacks. Movable, not copyable.
class Context {
 public:
  // The called function gets (done, total) and returns true to go on, false to stop.
  using ProgressFunction = std::function<bool(uint64_t done, uint64_t total)>;
  using MessageFunction = std::function<void(vexlor_message_kind kind, const char* title, const char* text)>;

  Context() {
    vexlor_context* raw = nullptr;
    status_ = vexlor_context_create(&raw);
    context_.reset(raw);
  }

  // False when the context could not be created (creationStatus() says why).
  explicit operator bool() const { return context_ != nullptr; }
  vexlor_status creationStatus() const { return status_; }
  vexlor_context* get() const { return context_.get(); }
  std::string lastError() const { return vexlor_last_error(context_.get()); }

  vexlor_status setThreads(unsigned threads) { return vexlor_set_threads(get(), threads); }
  vexlor_status setLimits(const vexlor_limits& limits) { return vexlor_set_limits(get(), &limits); }
  vexlor_limits limits() const {
    vexlor_limits l{};
    (void)vexlor_get_limits(get(), &l);
    return l;
  }

  // An empty function removes the callback.
  vexlor_status onProgress(ProgressFunction f) {
    callbacks_->progress = std::move(f);
    return callbacks_->progress ? vexlor_set_progress_callback(get(), &Callbacks::progressThunk, callbacks_.get())
                                : vexlor_set_progress_callback(get(), nullptr, nullptr);
  }
  vexlor_status onMessage(MessageFunction f) {
    callbacks_->message = std::move(f);
    return callbacks_->message ? vexlor_set_message_callback(get(), &Callbacks::messageThunk, callbacks_.get())
                               : vexlor_set_message_callback(get(), nullptr, nullptr);
  }

  vexlor_status compress(const ImageView& image, vexlor_rate_mode mode, float value, Buffer* out) {
    const vexlor_image img = cImage(image);
    uint8_t* data = nullptr;
    size_t size = 0;
    const vexlor_status s = vexlor_compress_alloc(get(), &img, mode, value, &data, &size);
    if (s == VEXLOR_OK && out != nullptr) *out = Buffer(data, size); else vexlor_free(data);
    return s;
  }
  vexlor_status compress(const ImageView& image, vexlor_rate_mode mode, float value, std::span<uint8_t> out,
                         size_t* size) {
    const vexlor_image img = cImage(image);
    return vexlor_compress(get(), &img, mode, value, out.data(), out.size(), size);
  }

  vexlor_status streamInfo(std::span<const uint8_t> stream, vexlor_stream_info* info) {
    return vexlor_stream_info_read(get(), stream.data(), stream.size(), info);
  }
  vexlor_status directory(std::span<const uint8_t> stream, std::vector<vexlor_tile_entry>* entries) {
    size_t count = 0;
    vexlor_status s = vexlor_stream_directory(get(), stream.data(), stream.size(), nullptr, 0, &count);
    if (s != VEXLOR_OK && s != VEXLOR_ERROR_BUFFER_TOO_SMALL) return s;
    entries->resize(count);
    return vexlor_stream_directory(get(), stream.data(), stream.size(), entries->data(), entries->size(), &count);
  }

  vexlor_status decompress(std::span<const uint8_t> stream, Buffer* pixels, vexlor_stream_info* info = nullptr) {
    uint8_t* data = nullptr;
    size_t size = 0;
    const vexlor_status s = vexlor_decompress_alloc(get(), stream.data(), stream.size(), &data, &size, info);
    if (s == VEXLOR_OK && pixels != nullptr) *pixels = Buffer(data, size); else vexlor_free(data);
    return s;
  }
  vexlor_status decompress(std::span<const uint8_t> stream, std::span<uint8_t> pixels, size_t stride = 0) {
    return vexlor_decompress(get(), stream.data(), stream.size(), pixels.data(), stride, pixels.size());
  }

  vexlor_status detectFormat(const std::string& path, vexlor_format* format) {
    return vexlor_detect_format(get(), path.c_str(), format);
  }
  vexlor_status compressFile(const std::string& source, const std::string& destination, vexlor_rate_mode mode,
                             float value, vexlor_format format = VEXLOR_FORMAT_UNKNOWN) {
    return vexlor_compress_file(get(), source.c_str(), destination.c_str(), format, mode, value);
  }
  vexlor_status decompressFile(const std::string& source, const std::string& destination) {
    return vexlor_decompress_file(get(), source.c_str(), destination.c_str());
  }
  vexlor_status preview(const std::string& path, Preview* out) {
    vexlor_preview p{};
    const vexlor_status s = vexlor_read_preview(get(), path.c_str(), &p);
    if (s != VEXLOR_OK) return s;
    const size_t size = size_t{p.width} * p.height * p.bands;
    out->pixels = Buffer(p.pixels, size);
    out->width = p.width;
    out->height = p.height;
    out->bands = p.bands;
    return s;
  }

 private:
  struct Destroy {
    void operator()(vexlor_context* c) const { vexlor_context_destroy(c); }
  };
  // Kept apart from the Context so that the address given to the library survives a move.
  struct Callbacks {
    ProgressFunction progress;
    MessageFunction message;
    static int progressThunk(void* user, uint64_t done, uint64_t total) {
      return static_cast<Callbacks*>(user)->progress(done, total) ? 0 : 1;
    }
    static void messageThunk(void* user, vexlor_message_kind kind, const char* title, const char* text) {
      static_cast<Callbacks*>(user)->message(kind, title, text);
    }
  };

  static vexlor_image cImage(const ImageView& v) {
    return vexlor_image{v.pixels.data(), v.pixels.size(), v.width, v.height, v.bands, v.stride};
  }

  std::unique_ptr<vexlor_context, Destroy> context_;
  std::unique_ptr<Callbacks> callbacks_ = std::make_unique<Callbacks>();
  vexlor_status status_ = VEXLOR_OK;
};

}  // namespace vexlor

#endif  // VEXLOR_VEXLOR_HPP
