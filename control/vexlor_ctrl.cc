// The control's automation methods, drawing, persistence and registration.
#include "control/vexlor_ctrl.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "base/worker_pool.h"
#include "control/vexlor_ids.h"
#include "control/vexlor_resources.h"
#include "formats/loaded_image.h"
#include "formats/messages.h"
#include "lib/format_codes.h"

namespace vexlor {
namespace {

constexpr uint32_t kControlVersion = 1u << 16;  // 1.0
// 100 x 50 pixels at 96 dots per inch, in hundredths of a millimetre.
constexpr ole::Extent kInitialExtent{2646, 1323};
constexpr uint32_t kMiscStatus = 0x20191;

// The worker threads of a call: VEXLOR_THREADS when the host sets it, else one per processor
// this process may run on. Read at each call, so a host may change it between calls.
unsigned threadCount() { return parseThreadCount(std::getenv("VEXLOR_THREADS")); }

// Compresses rows padded to a multiple of 4 pixels. Returns the stream length, or 0 when the
// arguments describe no image, the source is shorter than the image or the stream does not
// fit the destination.
int32_t memCompress(vexlor_context* context, ole::ByteRef source, int32_t height, int32_t width, int32_t bands,
                    ole::ByteRef destination, float value, bool byQuality) {
  if ((bands != 1 && bands != 3) || height <= 0 || width <= 0) return 0;
  const uint64_t rowPixels = (uint64_t(uint32_t(width)) + 3) / 4 * 4;
  if (rowPixels > std::numeric_limits<uint32_t>::max()) return 0;
  const std::span<uint8_t> out = destination.mutableView();
  const vexlor_image image{source.data, source.size, uint32_t(rowPixels), uint32_t(height), uint32_t(bands), 0};
  size_t length = 0;
  if (vexlor_compress(context, &image, byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO, value, out.data(), out.size(),
                      &length) != VEXLOR_OK ||
      length > size_t(std::numeric_limits<int32_t>::max()))
    return 0;
  return int32_t(length);
}

// For the length of one file method, the library's alerts become the host's message boxes, its
// lines the host's printed output, and its progress the host's progress.
class ReporterLink {
 public:
  ReporterLink(vexlor_context* context, Reporter& reporter) : context_(context) {
    (void)vexlor_set_message_callback(context, &ReporterLink::message, &reporter);
    (void)vexlor_set_progress_callback(context, &ReporterLink::progress, &reporter);
  }
  ~ReporterLink() {
    (void)vexlor_set_message_callback(context_, nullptr, nullptr);
    (void)vexlor_set_progress_callback(context_, nullptr, nullptr);
  }
  ReporterLink(const ReporterLink&) = delete;
  ReporterLink& operator=(const ReporterLink&) = delete;

 private:
  static void message(void* user, vexlor_message_kind kind, const char* title, const char* text) {
    Reporter& r = *static_cast<Reporter*>(user);
    switch (kind) {
      case VEXLOR_MESSAGE_ALERT: r.messageBox(text, title); break;
      case VEXLOR_MESSAGE_WARNING: r.warning(text); break;
      default: r.print(text); break;
    }
  }
  static int progress(void* user, uint64_t done, uint64_t total) {
    static_cast<Reporter*>(user)->progress(done, total);
    return 0;
  }

  vexlor_context* context_;
};

constexpr ole::Guid kPropertyPages[] = {kClsidVexlorPropPage};

}  // namespace

CVexlorCtrl::CVexlorCtrl(ole::ControlModule& module)
    : ole::Control(module, ole::ControlDescription{&vexlorTypeLibrary(), vexlorTypeLibrary().interfaces[0],
                                                   vexlorTypeLibrary().interfaces[1], &vexlorResources(),
                                                   kPropertyPages, kControlVersion, kInitialExtent}) {}

ole::Unknown* CVexlorCtrl::create(ole::ControlModule& module) {
  return static_cast<ole::Dispatch*>(new (std::nothrow) CVexlorCtrl(module));
}

void CVexlorCtrl::ContextDeleter::operator()(vexlor_context* c) const { vexlor_context_destroy(c); }

vexlor_context* CVexlorCtrl::context() {
  if (!context_) {
    vexlor_context* c = nullptr;
    if (vexlor_context_create(&c) == VEXLOR_OK) context_.reset(c);
  }
  if (context_) static_cast<void>(vexlor_set_threads(context_.get(), threadCount()));
  return context_.get();
}

bool CVexlorCtrl::MemDeCompress(ole::ByteRef pSrcMem, ole::ByteRef pDesMem, int32_t, int32_t) {
  // The output size follows from the stream; the library bounds every write by pDesMem.
  const std::span<uint8_t> out = pDesMem.mutableView();
  return vexlor_decompress(context(), pSrcMem.data, pSrcMem.size, out.data(), 0, out.size()) == VEXLOR_OK;
}

int32_t CVexlorCtrl::MemCompressByQuality(ole::ByteRef pSrcMem, int32_t iImgHeight, int32_t iImgWidth, int32_t iBands,
                                          ole::ByteRef pDesMem, float fQuality) {
  return memCompress(context(), pSrcMem, iImgHeight, iImgWidth, iBands, pDesMem, fQuality, true);
}

int32_t CVexlorCtrl::MemCompressByRatio(ole::ByteRef pSrcMem, int32_t iImgHeight, int32_t iImgWidth, int32_t iBands,
                                        ole::ByteRef pDesMem, float fRatio) {
  return memCompress(context(), pSrcMem, iImgHeight, iImgWidth, iBands, pDesMem, fRatio, false);
}

void CVexlorCtrl::AboutBox() { showDialog(kDialogAbout); }

int32_t CVexlorCtrl::compressFile(const char* src, const char* dst, float value, bool byQuality) {
  // The control knows a source by the last three letters of its name only.
  const std::optional<SourceFormat> format = sourceFormatFromName(src);
  if (!format) {
    reporter().messageBox(formatmsg::kReadHeaderError, formatmsg::kNoCaption);
    return 0;
  }
  vexlor_context* c = context();
  if (c == nullptr) return 0;
  const ReporterLink link(c, reporter());
  return explained(c, vexlor_compress_file(c, src, dst, publicFormat(*format),
                                           byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO, value));
}

int32_t CVexlorCtrl::explained(vexlor_context* c, vexlor_status s) {
  if (s == VEXLOR_OK) return 1;
  reporter().explain(vexlor_last_error(c));
  return 0;
}

int32_t CVexlorCtrl::ImgCompressByRatio(const char* pSrcFile, const char* pDesFile, float fRatio) {
  return compressFile(pSrcFile, pDesFile, fRatio, false);
}

int32_t CVexlorCtrl::ImgCompressByQuality(const char* pSrcFile, const char* pDesFile, float fQuality) {
  return compressFile(pSrcFile, pDesFile, fQuality, true);
}

int32_t CVexlorCtrl::ImgDeCompress(const char* pSrcFile, const char* pDesFile) {
  vexlor_context* c = context();
  if (c == nullptr) return 0;
  const ReporterLink link(c, reporter());
  return explained(c, vexlor_decompress_file(c, pSrcFile, pDesFile));
}

ole::HResult CVexlorCtrl::invokeMethod(const ole::MethodDesc& method, std::span<const ole::Variant> a,
                                       ole::Variant* result) {
  // The arguments have been checked against the type library, so every conversion succeeds.
  switch (method.id) {
    case dispid::kMemDeCompress:
      *result = ole::Variant::boolean(
          MemDeCompress(*a[0].toBytes(), *a[1].toBytes(), *a[2].toInt32(), *a[3].toInt32()));
      return ole::kOk;
    case dispid::kMemCompressByQuality:
      *result = ole::Variant::int32(MemCompressByQuality(*a[0].toBytes(), *a[1].toInt32(), *a[2].toInt32(),
                                                         *a[3].toInt32(), *a[4].toBytes(), *a[5].toFloat32()));
      return ole::kOk;
    case dispid::kMemCompressByRatio:
      *result = ole::Variant::int32(MemCompressByRatio(*a[0].toBytes(), *a[1].toInt32(), *a[2].toInt32(),
                                                       *a[3].toInt32(), *a[4].toBytes(), *a[5].toFloat32()));
      return ole::kOk;
    case dispid::kAboutBox:
      AboutBox();
      return ole::kOk;
    case dispid::kImgCompressByRatio:
    case dispid::kImgCompressByQuality: {
      // Paths reach the file system as given; a string with an embedded NUL names no file.
      const std::string src(*a[0].toString()), dst(*a[1].toString());
      if (src.find('\0') != std::string::npos || dst.find('\0') != std::string::npos) {
        *result = ole::Variant::int32(0);
        return ole::kOk;
      }
      const float value = *a[2].toFloat32();
      *result = ole::Variant::int32(method.id == dispid::kImgCompressByRatio
                                        ? ImgCompressByRatio(src.c_str(), dst.c_str(), value)
                                        : ImgCompressByQuality(src.c_str(), dst.c_str(), value));
      return ole::kOk;
    }
    case dispid::kImgDeCompress: {
      const std::string src(*a[0].toString()), dst(*a[1].toString());
      if (src.find('\0') != std::string::npos || dst.find('\0') != std::string::npos) {
        *result = ole::Variant::int32(0);
        return ole::kOk;
      }
      *result = ole::Variant::int32(ImgDeCompress(src.c_str(), dst.c_str()));
      return ole::kOk;
    }
    default:
      return ole::kMemberNotFound;
  }
}

void CVexlorCtrl::onDraw(ole::DrawingSurface& surface, const ole::Rect& bounds) {
  surface.fillRect(bounds, ole::kWhite);
  surface.ellipse(bounds);
}

ole::HResult CVexlorCtrl::doPropExchange(ole::PropExchange& px) {
  if (const ole::HResult h = exchangeVersion(px, true); ole::failed(h)) return h;
  return ole::Control::doPropExchange(px);
}

void CVexlorCtrl::updateRegistry(ole::RegistryData& data, bool registering, std::string_view modulePath) {
  if (!registering) {
    ole::unregisterClass(data, kClsidVexlorCtrl, kProgIdVexlorCtrl);
    return;
  }
  const ole::ControlRegistration r{
      kClsidVexlorCtrl, kProgIdVexlorCtrl, vexlorResources().string(kStringControlName), kBitmapToolbox,
      "Apartment",      false,             kMiscStatus, kLibidVexlorLib, 1, 0};
  ole::registerControlClass(data, r, modulePath);
}

}  // namespace vexlor
