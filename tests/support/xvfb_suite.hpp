#pragma once
// A test suite whose tests share one private X server of the suite's size, started before the
// first test and stopped after the last; every test is skipped when no server could be started.

#include <gtest/gtest.h>

#include <optional>

#include "support/gui_harness.hpp"

namespace veltra::test {

template <int Width, int Height>
class XvfbSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x_ = new std::optional<Xvfb>(Xvfb::start(Width, Height)); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        if (!*x_) GTEST_SKIP() << "Xvfb could not be started";
    }
    static const Xvfb& x() { return **x_; }

    static inline std::optional<Xvfb>* x_ = nullptr;
};

}  // namespace veltra::test
