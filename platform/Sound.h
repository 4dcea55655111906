#pragma once
// sndPlaySound stand-in: the desktop's event sound, played without waiting; silent (never an
// error) where no player or sound device exists. Tests replace the player through the hook.

#include <functional>
#include <string>

namespace platform {

// Asks for the named freedesktop event sound ("complete", "bell" …) and returns at once.
void playEventSound(const std::string& name);

// Replaces the player (nullptr restores the real one). The hook runs on the caller's thread.
void setSoundHook(std::function<void(const std::string&)> hook);

}  // namespace platform
