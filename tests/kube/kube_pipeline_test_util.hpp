#pragma once
// Helpers of the tests that stream pods of the fake API server through the pipeline: a running
// pod to ask for, the tab's rows in order, and how often the server was asked for a pod's log.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_kube.hpp"
#include "pipeline/listings.hpp"
#include "pipeline/log_processor.hpp"

namespace kube_svc_test {

// A running pod of the namespace "default" with these containers.
inline veltra::PodData pod(std::string name, std::vector<std::string> containers) {
    return veltra::PodData{std::nullopt, std::move(name),       "default",
                           true,         std::move(containers), veltra::PodState::Running};
}

// Each row's text, top to bottom, and whether their times never go back.
inline std::pair<std::vector<std::string>, bool> rows_of(const veltra::SharedRows& rows) {
    std::vector<std::string> texts;
    bool ordered = true;
    std::int64_t last = INT64_MIN;
    for (const auto& r : *rows->read()) {
        texts.emplace_back(r->line());
        const auto t = r->timestamp().value_or(INT64_MIN);
        ordered = ordered && t >= last;
        last = t;
    }
    return {texts, ordered};
}

// How many log requests the server has had for the pod `pod` of the namespace "default".
inline std::size_t log_requests(const veltra::fake_kube::FakeKube& kube, std::string_view pod) {
    std::size_t n = 0;
    for (const auto& r : kube.requests())
        n += r.path == fmt::format("/api/v1/namespaces/default/pods/{}/log", pod);
    return n;
}

}  // namespace kube_svc_test
