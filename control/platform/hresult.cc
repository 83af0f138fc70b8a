// Texts for result codes.
#include "control/platform/hresult.h"

namespace vexlor::ole {

// Matches the signed values, so a failure constant built from high-bit hex matches its own case
// exactly. Every other value, success codes above one included, falls to the default. The result
// is a string literal that stays valid for the whole program and must not be freed.
const char* describe(HResult h) {
  switch (h) {
    case kOk: return "success";
    case kFalse: return "success (false)";
    case kNotImplemented: return "not implemented";
    case kNoInterface: return "no such interface";
    case kPointer: return "null pointer";
    case kFail: return "failure";
    case kOutOfMemory: return "out of memory";
    case kInvalidArg: return "invalid argument";
    case kModuleNotFound: return "module not found";
    case kMemberNotFound: return "no member with that dispatch id";
    case kTypeMismatch: return "argument of the wrong type";
    case kUnknownName: return "unknown name";
    case kBadParamCount: return "wrong number of arguments";
    case kNoAggregation: return "class cannot be aggregated";
    case kClassNotAvailable: return "class not available from this module";
    case kClassNotRegistered: return "class not registered";
    case kSelfRegTypeLib: return "type library registration failed";
    case kSelfRegClass: return "class registration failed";
    default: return "unknown error";
  }
}

}  // namespace vexlor::ole
