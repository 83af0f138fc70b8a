// CVexlor: the sample's handle on the Vexlor control. The control is created at run time by
// its class id through the registry store and called by dispatch id only; nothing of the
// control is linked into the sample.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/report.h"
#include "control/platform/activation.h"

namespace vexlor::sample {

class CVexlor {
 public:
  CVexlor() = default;
  // Wraps an object that already exists (a stand-in, in tests); it may lack OleObject.
  explicit CVexlor(ole::Ref<ole::Dispatch> dispatch);
  ~CVexlor();
  CVexlor(const CVexlor&) = delete;
  CVexlor& operator=(const CVexlor&) = delete;

  // Creates the control registered in store. kClassNotRegistered when the store names no
  // module for its class; *why says more on any failure.
  ole::HResult create(const ole::RegistryStore& store, std::string* why);
  bool created() const { return static_cast<bool>(dispatch_); }

  // The methods of _DVexlor by dispatch id. A call the control refuses returns 0 (false).
  bool MemDeCompress(std::span<const uint8_t> pSrcMem, std::span<uint8_t> pDesMem, int32_t iHeight, int32_t iWidth);
  int32_t ImgCompressByRatio(const std::string& pSrcFile, const std::string& pDesFile, float fRatio);
  int32_t ImgDeCompress(const std::string& pSrcFile, const std::string& pDesFile);
  int32_t ImgCompressByQuality(const std::string& pSrcFile, const std::string& pDesFile, float fQuality);
  int32_t MemCompressByQuality(std::span<const uint8_t> pSrcMem, int32_t iImgHeight, int32_t iImgWidth,
                               int32_t iBands, std::span<uint8_t> pDesMem, float fQuality);
  int32_t MemCompressByRatio(std::span<const uint8_t> pSrcMem, int32_t iImgHeight, int32_t iImgWidth,
                             int32_t iBands, std::span<uint8_t> pDesMem, float fRatio);
  void AboutBox();

  // The container side of the control; null for an object without one.
  ole::OleObject* oleObject() const { return object_.get(); }
  // Where the control's message boxes and printed lines go; null restores the console.
  void setReporter(Reporter* reporter);
  // The control's property page, created by its class id from the store the control came
  // from; null when there is none.
  ole::Ref<ole::PropertyPageObject> createPropertyPage(std::string* why) const;

 private:
  int32_t callInt32(ole::DispId id, std::span<const ole::Variant> args);

  std::string storePath_;
  ole::LoadedModule module_;  // declared first: the interfaces are released before it unloads
  ole::Ref<ole::Dispatch> dispatch_;
  ole::Ref<ole::OleObject> object_;
};

}  // namespace vexlor::sample
