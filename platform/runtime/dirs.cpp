/*
 * Finds the user's home, data and program folders. The HOME variable is tried first, then the user
 * database entry for the real user id. XDG_DATA_HOME counts only when it is absolute. Each
 * function builds on the one before it, so an unknown home leaves every result empty.
 */
#include "platform/runtime/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace veltra {

std::optional<std::filesystem::path> home_dir() {
    const char* h = std::getenv("HOME");
    return home_dir(h ? std::optional<std::string>(h) : std::nullopt);
}

std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home_variable) {
    if (home_variable && !home_variable->empty()) return std::filesystem::path(*home_variable);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; a buffer of 16384 bytes is then used
    // instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        std::filesystem::path p(x);
        // A relative XDG_DATA_HOME is ignored and the ~/.local/share default applies.
        if (p.is_absolute()) return p;
    }
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> app_data_dir() {
    auto d = data_dir();
    if (!d) return std::nullopt;
    return *d / "veltra";
}

}  // namespace veltra
