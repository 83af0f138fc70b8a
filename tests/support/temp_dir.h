// A fixture with a fresh folder of its own for each test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace vexlor::test {

// A gtest fixture that gives each test its own folder under the system temporary directory,
// created in SetUp and deleted with its contents in TearDown; path builds file names inside it and
// filesInDir counts what is there.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and the suite and test names keep
    // tests within one process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("vexlor-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Counts only direct entries, not those in subfolders.
  size_t filesInDir() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir_;
};

}  // namespace vexlor::test
