#pragma once
// A test suite whose tests share one fake cluster, started once from the suite's scenario.

#include <gtest/gtest.h>

#include <memory>

#include "fake_kube.hpp"

namespace veltra::test {

template <const char* Scenario>
class FakeKubeSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = fake_kube::FakeKube::start_yaml(Scenario);
        ASSERT_TRUE(started) << started.error().full();
        kube_ = std::move(*started);
    }
    static void TearDownTestSuite() { kube_.reset(); }

    static inline std::unique_ptr<fake_kube::FakeKube> kube_;
};

}  // namespace veltra::test
