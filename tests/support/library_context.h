// A libvexlor context for tests of the C interface, destroyed when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "vexlor/vexlor.h"

namespace vexlor::test {

struct ContextDeleter {
  void operator()(vexlor_context* c) const { vexlor_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<vexlor_context, ContextDeleter>;

inline ContextPtr newContext() {
  vexlor_context* c = nullptr;
  EXPECT_EQ(vexlor_context_create(&c), VEXLOR_OK);
  return ContextPtr(c);
}

}  // namespace vexlor::test
