// Shared by the control tests: the built module loaded as a host loads it, a control created
// through its class factory, and a private registry store per test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/platform/activation.h"
#include "control/vexlor_ids.h"

namespace vexlor::test {

inline ole::LoadedModule loadVexlorModule() {
  ole::LoadedModule m;
  std::string why;
  EXPECT_EQ(ole::LoadedModule::load(VEXLOR_MODULE_PATH, &m, &why), ole::kOk) << why;
  return m;
}

template <class T>
ole::Ref<T> createObject(const ole::LoadedModule& module, const ole::Guid& clsid) {
  void* raw = nullptr;
  EXPECT_EQ(module.createInstance(clsid, T::kIid, &raw), ole::kOk);
  return ole::Ref<T>::adoptRaw(raw);
}

// Points VEXLOR_REGISTRY at a store in a fresh temporary folder for the test's duration.
class TemporaryRegistry {
 public:
  TemporaryRegistry() {
    dir_ = std::filesystem::temp_directory_path() /
           ("vexlor-registry-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "registry.txt").string();
    ::setenv("VEXLOR_REGISTRY", path_.c_str(), 1);
  }
  ~TemporaryRegistry() {
    ::unsetenv("VEXLOR_REGISTRY");
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace vexlor::test
