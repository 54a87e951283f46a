#pragma once
// Opening an address in the user's web browser through the desktop's opener.

#include <string>
#include <string_view>

#include "platform/text/error.hpp"

namespace veltra::shell {

// Starts `xdg-open` with the address as its only argument, directly (no shell, so no character of
// the address is ever interpreted), and returns once it has started; the opener is reaped in the
// background. Fails when the opener cannot be started.
Result<void> open_url(std::string_view url);

// The same with another opener program, found on PATH; for tests.
Result<void> open_url_with(const std::string& opener, std::string_view url);

}  // namespace veltra::shell
