#include "platform/shell/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "platform/runtime/thread.hpp"

extern char** environ;

namespace veltra::shell {

Result<void> open_url(std::string_view url) {
    return open_url_with("xdg-open", url);
}

Result<void> open_url_with(const std::string& opener, std::string_view url) {
    std::string address(url);
    std::string program = opener;
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        return fail("Failed to start " + opener + ": " +
                    std::error_code(rc, std::generic_category()).message());
    }
    // Reap the opener so it does not linger as a zombie; it usually hands over to the browser and
    // exits at once.
    spawn_named_thread("url-opener", [pid](std::stop_token) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace veltra::shell
