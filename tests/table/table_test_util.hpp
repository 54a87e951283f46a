#pragma once
// Helpers of the log table, log tab and details tests: a full-screen host window, rows, searches,
// a captured diagnostic log, and a sparse row list of millions of rows that only holds the rows a
// test draws.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "platform/runtime/log.hpp"
#include "support/headless_views.hpp"

namespace veltra::test {

// A row list of `n` rows in which only the filled ones exist: the rest is never-touched zero
// pages, so ten million rows cost almost nothing. Tests fill every row they let a table draw.
class SparseRows {
  public:
    explicit SparseRows(std::size_t n)
        : n_(n), mem_(static_cast<LogDataPtr*>(std::calloc(n, sizeof(LogDataPtr)))) {
        if (!mem_) throw std::bad_alloc();
    }
    ~SparseRows() {
        for (std::size_t i : filled_) mem_[i].~LogDataPtr();
        std::free(mem_);
    }
    SparseRows(const SparseRows&) = delete;
    SparseRows& operator=(const SparseRows&) = delete;

    // Fills rows [from, to) with their own rows, whose line names their index.
    void fill(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < n_; ++i) {
            new (&mem_[i]) LogDataPtr(plain_row("row " + std::to_string(i)));
            filled_.push_back(i);
        }
    }
    std::span<const LogDataPtr> rows() const { return {mem_, n_}; }

  private:
    std::size_t n_;
    LogDataPtr* mem_;
    std::vector<std::size_t> filled_;
};

}  // namespace veltra::test
