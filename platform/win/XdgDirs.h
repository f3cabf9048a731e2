// The XDG base directories of the current user, read from the environment at
// each call (so that tests can point them at a scratch folder).
#pragma once

#include <string>

namespace xdg {

// $HOME, else the home folder of the user's account entry.
std::string homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string configHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string cacheHome();
// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::string stateHome();

} // namespace xdg
