// Creating the control by class id and calling its methods by dispatch id.
#include "sample/vexlor_control.h"

#include "control/vexlor_ids.h"

namespace vexlor::sample {

// dispatch_ is declared before object_, so it is already moved in when object_ queries it. module_
// and storePath_ stay empty here, so createPropertyPage returns null for a control wrapped this
// way.
CVexlor::CVexlor(ole::Ref<ole::Dispatch> dispatch)
    : dispatch_(std::move(dispatch)), object_(dispatch_.query<ole::OleObject>()) {}

CVexlor::~CVexlor() {
  // The reporter belongs to the host and may go before the control does.
  setReporter(nullptr);
  // Both interfaces are released here, before member destruction unloads module_.
  object_.reset();
  dispatch_.reset();
}

// A failure before the new object_ is assigned leaves every member as it was, so a control created
// earlier stays usable. Only a successful call replaces it.
ole::HResult CVexlor::create(const ole::RegistryStore& store, std::string* why) {
  ole::ActivatedObject activated;
  if (const ole::HResult h = ole::createInstanceByClassId(store, kClsidVexlorCtrl, &activated, why); ole::failed(h))
    return h;
  auto dispatch = activated.object.query<ole::Dispatch>();
  if (!dispatch) {
    if (why) *why = "the registered class has no dispatch interface";
    return ole::kNoInterface;
  }
  // This may be null when the class has no OleObject. created() needs only dispatch_.
  object_ = activated.object.query<ole::OleObject>();
  dispatch_ = std::move(dispatch);
  // Dropping activated's own reference now leaves the members as the only holders. The module then
  // moves into module_, which outlives both interfaces.
  activated.object.reset();
  module_ = std::move(activated.module);
  // Kept so createPropertyPage can open the same store again later.
  storePath_ = store.path();
  return ole::kOk;
}

void CVexlor::setReporter(Reporter* reporter) {
  if (object_) object_->setReporter(reporter);
}

// Returns 0 in three cases: the control was never created, invoke fails, or the result does not
// convert to int32. A genuine result of 0 looks the same.
int32_t CVexlor::callInt32(ole::DispId id, std::span<const ole::Variant> args) {
  if (!dispatch_) return 0;
  ole::Variant result;
  if (ole::failed(dispatch_->invoke(id, args, &result, nullptr))) return 0;
  return result.toInt32().value_or(0);
}

// The array passes iHeight before iWidth, in parameter order. False covers no control, a failed
// invoke and a result that is not a bool.
bool CVexlor::MemDeCompress(std::span<const uint8_t> pSrcMem, std::span<uint8_t> pDesMem, int32_t iHeight,
                            int32_t iWidth) {
  if (!dispatch_) return false;
  // pDesMem goes as a writable buffer, so the control writes its output straight into the caller's
  // memory. Both spans must stay valid until invoke returns.
  const ole::Variant args[] = {ole::Variant::constBuffer(pSrcMem), ole::Variant::buffer(pDesMem),
                               ole::Variant::int32(iHeight), ole::Variant::int32(iWidth)};
  ole::Variant result;
  if (ole::failed(dispatch_->invoke(dispid::kMemDeCompress, args, &result, nullptr))) return false;
  return result.toBool().value_or(false);
}

// There is no dispatch_ check here: callInt32 does it and returns 0.
int32_t CVexlor::ImgCompressByRatio(const std::string& pSrcFile, const std::string& pDesFile, float fRatio) {
  const ole::Variant args[] = {ole::Variant::string(pSrcFile), ole::Variant::string(pDesFile),
                               ole::Variant::float32(fRatio)};
  return callInt32(dispid::kImgCompressByRatio, args);
}

int32_t CVexlor::ImgDeCompress(const std::string& pSrcFile, const std::string& pDesFile) {
  const ole::Variant args[] = {ole::Variant::string(pSrcFile), ole::Variant::string(pDesFile)};
  return callInt32(dispid::kImgDeCompress, args);
}

int32_t CVexlor::ImgCompressByQuality(const std::string& pSrcFile, const std::string& pDesFile, float fQuality) {
  const ole::Variant args[] = {ole::Variant::string(pSrcFile), ole::Variant::string(pDesFile),
                               ole::Variant::float32(fQuality)};
  return callInt32(dispid::kImgCompressByQuality, args);
}

int32_t CVexlor::MemCompressByQuality(std::span<const uint8_t> pSrcMem, int32_t iImgHeight, int32_t iImgWidth,
                                      int32_t iBands, std::span<uint8_t> pDesMem, float fQuality) {
  const ole::Variant args[] = {ole::Variant::constBuffer(pSrcMem), ole::Variant::int32(iImgHeight),
                               ole::Variant::int32(iImgWidth),     ole::Variant::int32(iBands),
                               ole::Variant::buffer(pDesMem),      ole::Variant::float32(fQuality)};
  return callInt32(dispid::kMemCompressByQuality, args);
}

int32_t CVexlor::MemCompressByRatio(std::span<const uint8_t> pSrcMem, int32_t iImgHeight, int32_t iImgWidth,
                                    int32_t iBands, std::span<uint8_t> pDesMem, float fRatio) {
  const ole::Variant args[] = {ole::Variant::constBuffer(pSrcMem), ole::Variant::int32(iImgHeight),
                               ole::Variant::int32(iImgWidth),     ole::Variant::int32(iBands),
                               ole::Variant::buffer(pDesMem),      ole::Variant::float32(fRatio)};
  return callInt32(dispid::kMemCompressByRatio, args);
}

void CVexlor::AboutBox() {
  // No result is asked for, and a failed invoke is ignored.
  if (dispatch_) (void)dispatch_->invoke(dispid::kAboutBox, {}, nullptr, nullptr);
}

ole::Ref<ole::PropertyPageObject> CVexlor::createPropertyPage(std::string* why) const {
  // Any one of these gives null. There may be no OleObject, as with a wrapped object. The control
  // may list no pages. Or storePath_ may be empty because create never succeeded.
  if (!object_ || object_->propertyPages().empty() || storePath_.empty()) {
    if (why) *why = "the control has no property page";
    return {};
  }
  ole::ActivatedObject activated;
  // Only the first listed page class is created. The store is reopened from its remembered path.
  if (ole::failed(ole::createInstanceByClassId(ole::RegistryStore(storePath_), object_->propertyPages()[0],
                                               &activated, why)))
    return {};
  // The page's module is the control's own, which stays loaded while the control lives.
  return activated.object.query<ole::PropertyPageObject>();
}

}  // namespace vexlor::sample
