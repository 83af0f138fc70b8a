// The Vexlor control: the automation interface _DVexlor over libvexlor's calls, the about
// box, the placeholder drawing and the version/extent persistence.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "control/platform/control.h"
#include "vexlor/vexlor.h"

namespace vexlor {

class CVexlorCtrl final : public ole::Control {
 public:
  explicit CVexlorCtrl(ole::ControlModule& module);

  // The methods of _DVexlor, with the interface's parameters. The buffers carry their lengths:
  // nothing is read or written outside them.
  bool MemDeCompress(ole::ByteRef pSrcMem, ole::ByteRef pDesMem, int32_t iHeight, int32_t iWidth);
  int32_t MemCompressByQuality(ole::ByteRef pSrcMem, int32_t iImgHeight, int32_t iImgWidth, int32_t iBands,
                               ole::ByteRef pDesMem, float fQuality);
  int32_t MemCompressByRatio(ole::ByteRef pSrcMem, int32_t iImgHeight, int32_t iImgWidth, int32_t iBands,
                             ole::ByteRef pDesMem, float fRatio);
  void AboutBox();
  // The file methods: results 1 success, 0 failure, with the reasons shown as message boxes.
  int32_t ImgCompressByRatio(const char* pSrcFile, const char* pDesFile, float fRatio);
  int32_t ImgCompressByQuality(const char* pSrcFile, const char* pDesFile, float fQuality);
  int32_t ImgDeCompress(const char* pSrcFile, const char* pDesFile);

  // For the module's class factory.
  static ole::Unknown* create(ole::ControlModule& module);
  static void updateRegistry(ole::RegistryData& data, bool registering, std::string_view modulePath);

 protected:
  ole::HResult invokeMethod(const ole::MethodDesc& method, std::span<const ole::Variant> args,
                            ole::Variant* result) override;
  void onDraw(ole::DrawingSurface& surface, const ole::Rect& bounds) override;
  ole::HResult doPropExchange(ole::PropExchange& px) override;

 private:
  // The library's context every method runs on, made at the first call.
  vexlor_context* context();
  int32_t compressFile(const char* src, const char* dst, float value, bool byQuality);
  // A file method's result, 1 or 0; on failure the host's reporter is told why in the
  // library's words.
  int32_t explained(vexlor_context* c, vexlor_status s);

  struct ContextDeleter {
    void operator()(vexlor_context* c) const;
  };
  std::unique_ptr<vexlor_context, ContextDeleter> context_;
};

}  // namespace vexlor
