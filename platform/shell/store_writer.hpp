#pragma once
// The settings-writer thread: takes serialised snapshots of the store from the UI thread and
// writes them to disk atomically. Only the newest pending snapshot matters, so older ones that
// were not written yet are dropped.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace veltra::shell {

class StoreWriter {
  public:
    explicit StoreWriter(std::filesystem::path file);
    // Writes what is still pending, then ends the thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    void submit(std::string text);
    // Returns when every text submitted so far has been written (or its write has failed).
    void flush();

    const std::filesystem::path& file() const { return file_; }

  private:
    void run(std::stop_token stop);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    std::optional<std::string> pending_;
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    std::jthread thread_;
};

}  // namespace veltra::shell
