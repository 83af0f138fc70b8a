// Loading the control module and creating the control through its class factory.
#include "cli/control_host.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "control/vexlor_ids.h"

namespace vexlor::cli {

std::string installedModulePath() {
  // Installed beside the program's library folder, or where the build puts it.
  static constexpr const char* kFromProgram[] = {"/" VEXLOR_MODULE_FROM_BIN "/Vexlor.so", "/../lib/Vexlor.so"};
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(".") + kFromProgram[0];
  const std::string program(self, static_cast<size_t>(n));
  const std::string folder = program.substr(0, program.find_last_of('/'));
  std::string module = folder + kFromProgram[0];
  if (::access(module.c_str(), F_OK) != 0) {
    const std::string built = folder + kFromProgram[1];
    if (::access(built.c_str(), F_OK) == 0) module = built;
  }
  // The registry records this path, so keep it free of "..".
  char canonical[PATH_MAX];
  return ::realpath(module.c_str(), canonical) != nullptr ? std::string(canonical) : module;
}

std::string hresultText(ole::HResult h) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(h));
  return std::string(ole::describe(h)) + " (" + code + ")";
}

bool ControlHost::open(const std::string& modulePath, std::string* why) {
  if (ole::LoadedModule::load(modulePath, &module_, why) != ole::kOk) return false;
  void* raw = nullptr;
  const ole::HResult h = module_.createInstance(kClsidVexlorCtrl, ole::Dispatch::kIid, &raw);
  if (ole::failed(h)) {
    *why = modulePath + ": cannot create the control: " + ole::describe(h);
    return false;
  }
  control_ = ole::Ref<ole::Dispatch>::adoptRaw(raw);
  return true;
}

ole::HResult ControlHost::invoke(ole::DispId id, std::span<const ole::Variant> args, ole::Variant* result) {
  return control_->invoke(id, args, result, nullptr);
}

}  // namespace vexlor::cli
