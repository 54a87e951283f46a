#pragma once
// The user's directories by the desktop's base-directory conventions.

#include <filesystem>
#include <optional>
#include <string>

namespace veltra {

// $HOME when set and not empty, else the home directory of the user database; nothing when
// neither is known.
std::optional<std::filesystem::path> home_dir();
// The same with the value of HOME given (nullopt: unset), for readers of an environment of their
// own: the kubeconfig is looked up in the home folder the data folder is found in.
std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home_variable);

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. The home directory must be
// known in either case; without it there is no data directory.
std::optional<std::filesystem::path> data_dir();

// The program's own folder inside the data directory: "veltra". The logger and the window
// shell's settings store both live there.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace veltra
