#pragma once

#include <string>

// Where the installed files lie, and where a program started from the desktop
// menu keeps the user's files. No toolkit: plain paths and the environment.

// The folder name under share/ (installed data) and under the per-user data
// folder ($XDG_DATA_HOME).
inline constexpr const char* PACKAGE_FOLDER_NAME = "psk-sounder";

// The folder that holds the running program (from /proc/self/exe); empty when unknown.
std::string ProgramFolder();

// Where to open `fileName` from: the first of the current directory, the
// program's own folder (the build tree keeps data files beside the programs)
// and the installed data folder (share/psk-sounder beside bin/) that holds it.
// When none does, the current directory's path, so that the caller's request
// fails as it always did.
std::string FindDataFile(const std::string& fileName, const std::string& currentFolder,
                         const std::string& programFolder);

// $XDG_DATA_HOME/psk-sounder when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/psk-sounder; empty when neither is set.
std::string UserDataFolder();

// Creates the per-user data folder when missing and makes it the current
// directory, so that STANAG.SET, reports and logs named without a folder land
// there. On failure returns false with a one-line reason in `error`.
bool EnterUserDataFolder(std::string& folder, std::string& error);
