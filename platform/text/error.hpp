#pragma once
// The error value of every fallible operation: a readable message and the chain of causes
// below it (outermost first). Never thrown; returned inside std::expected.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace veltra {

struct Error {
    std::string message;
    std::vector<std::string> causes;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::vector<std::string> chain)
        : message(std::move(msg)), causes(std::move(chain)) {}

    // Wraps this error as the cause of a new, outer message.
    [[nodiscard]] Error context(std::string outer) const {
        Error e(std::move(outer));
        e.causes.reserve(causes.size() + 1);
        e.causes.push_back(message);
        e.causes.insert(e.causes.end(), causes.begin(), causes.end());
        return e;
    }

    // "message: cause: cause ..." for log records and toasts.
    [[nodiscard]] std::string full() const {
        std::string s = message;
        for (const auto& c : causes) {
            s += ": ";
            s += c;
        }
        return s;
    }

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg) {
    return std::unexpected(Error(std::move(msg)));
}

}  // namespace veltra
