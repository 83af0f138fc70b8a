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

  // Takes over the pixels of a preview the library filled.
  static Preview adopt(const vexlor_preview& p) {
    return Preview{Buffer(p.pixels, size_t{p.width} * p.height * p.bands), p.width, p.height, p.bands};
  }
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
  vexlor_status fileInfo(const std::string& path, vexlor_file_info* info) {
    return vexlor_read_file_info(get(), path.c_str(), info);
  }
  // Every header of a compressed file, stream or streamed file in memory, and its directory
  // when entries is not null. What could be read is filled in also when the bytes are damaged
  // (the result is then VEXLOR_ERROR_CORRUPT and lastError() lists the faults).
  vexlor_status inspect(std::span<const uint8_t> bytes, vexlor_inspection* inspection,
                        std::vector<vexlor_tile_entry>* entries = nullptr) {
    const uint8_t* data = bytes.data();
    if (entries != nullptr) {
      // The directory first, so that the context's message is the inspection's afterwards.
      size_t count = 0;
      vexlor_status d = vexlor_inspect_directory(get(), data, bytes.size(), nullptr, 0, &count);
      entries->resize(d == VEXLOR_OK || d == VEXLOR_ERROR_BUFFER_TOO_SMALL ? count : 0);
      if (d == VEXLOR_ERROR_BUFFER_TOO_SMALL)
        d = vexlor_inspect_directory(get(), data, bytes.size(), entries->data(), entries->size(), &count);
      if (d != VEXLOR_OK) entries->clear();
    }
    *inspection = vexlor_inspection{};
    inspection->struct_size = sizeof(vexlor_inspection);
    return vexlor_inspect(get(), data, bytes.size(), inspection);
  }
  vexlor_status preview(const std::string& path, Preview* out) {
    vexlor_preview p{};
    const vexlor_status s = vexlor_read_preview(get(), path.c_str(), &p);
    if (s == VEXLOR_OK) *out = Preview::adopt(p);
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

// A compressed image opened for windows (vexlor_reader). Movable, not copyable; every call
// takes the context whose lastError() says why it failed.
class Reader {
 public:
  Reader() = default;

  vexlor_status openFile(Context& context, const std::string& path) {
    vexlor_reader* r = nullptr;
    const vexlor_status s = vexlor_reader_open_file(context.get(), path.c_str(), &r);
    reader_.reset(r);
    return s;
  }
  // The bytes stay the caller's and must outlive the reader.
  vexlor_status openMemory(Context& context, std::span<const uint8_t> file) {
    vexlor_reader* r = nullptr;
    const vexlor_status s = vexlor_reader_open_memory(context.get(), file.data(), file.size(), &r);
    reader_.reset(r);
    return s;
  }
  vexlor_status openStream(Context& context, std::span<const uint8_t> stream) {
    vexlor_reader* r = nullptr;
    const vexlor_status s = vexlor_reader_open_stream(context.get(), stream.data(), stream.size(), &r);
    reader_.reset(r);
    return s;
  }

  explicit operator bool() const { return reader_ != nullptr; }
  vexlor_reader* get() const { return reader_.get(); }

  vexlor_status info(Context& context, vexlor_reader_info* out) const {
    return vexlor_reader_get_info(context.get(), get(), out);
  }
  // Rows of the window stride bytes apart (0: packed) in out.
  vexlor_status window(Context& context, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       std::span<uint8_t> out, size_t stride = 0) {
    return vexlor_decode_window(context.get(), get(), x, y, width, height, out.data(), stride, out.size());
  }
  vexlor_status palette(Context& context, vexlor_palette* out) const {
    return vexlor_reader_palette(context.get(), get(), out);
  }
  vexlor_status georeferencing(Context& context, vexlor_georeferencing* out) const {
    return vexlor_reader_georeferencing(context.get(), get(), out);
  }
  vexlor_status georeferencingTiff(Context& context, Buffer* out) const {
    uint8_t* data = nullptr;
    size_t size = 0;
    const vexlor_status s = vexlor_reader_georeferencing_tiff(context.get(), get(), &data, &size);
    if (s == VEXLOR_OK && out != nullptr) *out = Buffer(data, size); else vexlor_free(data);
    return s;
  }
  vexlor_status preview(Context& context, Preview* out) {
    vexlor_preview p{};
    const vexlor_status s = vexlor_reader_preview(context.get(), get(), &p);
    if (s == VEXLOR_OK) *out = Preview::adopt(p);
    return s;
  }

 private:
  struct Close {
    void operator()(vexlor_reader* r) const { vexlor_reader_close(r); }
  };
  std::unique_ptr<vexlor_reader, Close> reader_;
};

}  // namespace vexlor

#endif  // VEXLOR_VEXLOR_HPP
