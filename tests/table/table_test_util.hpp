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

#include "kube_svc.hpp"
#include "log_processor.hpp"
#include "platform/runtime/log.hpp"

namespace veltra::test {

// Draws body inside a window covering the whole display, without decoration or scrolling.
inline void host_window(const std::function<void()>& body, const char* name = "host") {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    body();
    ImGui::End();
}

inline LogDataPtr plain_row(std::string_view line, ColumnMap columns = {}) {
    return LogData::make(std::nullopt, false, line, std::move(columns));
}

// A row with its own parsed time stamp, nanoseconds since the epoch.
inline LogDataPtr timed_row(std::int64_t ns, std::string_view line, ColumnMap columns = {}) {
    return LogData::make(ns, true, line, std::move(columns));
}

inline SearchPtr make_search(std::string name, Color32 color, std::string_view pattern = "x") {
    return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(), std::move(name), U'\u23FA',
                                    color);
}

// Everything the diagnostic log wrote since the last call. The logger is installed once per
// test program, at debug level, into a temporary folder.
class LogCapture {
  public:
    LogCapture() {
        static const bool installed = [] {
            auto dir =
                std::filesystem::temp_directory_path() / ("veltra_table_logs_" + std::to_string(::getpid()));
            return init_logger_in(dir, "debug").has_value();
        }();
        installed_ = installed;
        (void)take();
    }
    bool installed() const { return installed_; }
    std::string take() {
        flush_logger();
        auto path = log_file_path();
        if (!path) return {};
        std::ifstream in(*path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

  private:
    bool installed_ = false;
    std::size_t seen_ = 0;
};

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
