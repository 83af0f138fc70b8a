// Result codes of the object layer: zero or positive is success, negative a failure.
#pragma once

#include <cstdint>

namespace vexlor::ole {

using HResult = int32_t;

constexpr HResult hresult(uint32_t bits) { return static_cast<HResult>(bits); }

inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNotImplemented = hresult(0x80004001);
inline constexpr HResult kNoInterface = hresult(0x80004002);
inline constexpr HResult kPointer = hresult(0x80004003);
inline constexpr HResult kFail = hresult(0x80004005);
inline constexpr HResult kOutOfMemory = hresult(0x8007000E);
inline constexpr HResult kInvalidArg = hresult(0x80070057);
inline constexpr HResult kModuleNotFound = hresult(0x8007007E);
// Dispatch errors.
inline constexpr HResult kMemberNotFound = hresult(0x80020003);
inline constexpr HResult kTypeMismatch = hresult(0x80020005);
inline constexpr HResult kUnknownName = hresult(0x80020006);
inline constexpr HResult kBadParamCount = hresult(0x8002000E);
// Class factories and activation.
inline constexpr HResult kNoAggregation = hresult(0x80040110);
inline constexpr HResult kClassNotAvailable = hresult(0x80040111);
inline constexpr HResult kClassNotRegistered = hresult(0x80040154);
// Self-registration.
inline constexpr HResult kSelfRegTypeLib = hresult(0x80040200);
inline constexpr HResult kSelfRegClass = hresult(0x80040201);

constexpr bool succeeded(HResult h) { return h >= 0; }
constexpr bool failed(HResult h) { return h < 0; }

// A short English text for any code above; "unknown error" otherwise.
const char* describe(HResult h);

}  // namespace vexlor::ole
