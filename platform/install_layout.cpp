/*
 * Finds data files and the per-user data folder using only paths and environment variables.
 * FindDataFile searches the current folder, then the program folder that ProgramFolder reports,
 * then the data folder relative to it. EnterUserDataFolder takes the path from UserDataFolder,
 * creates the folder and makes it the current directory.
 */
#include "platform/install_layout.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Set by the build from the install layout: the data folder relative to bin/.
#ifndef DATA_FOLDER_FROM_PROGRAM
#define DATA_FOLDER_FROM_PROGRAM "../share/psk-sounder"
#endif

std::string ProgramFolder()
{
    std::error_code ec;
    // On Linux /proc/self/exe links to the running executable; if the link can't be read, the
    // result is empty.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : program.parent_path().string();
}

std::string FindDataFile(const std::string& fileName, const std::string& currentFolder,
                         const std::string& programFolder)
{
    const fs::path inCurrent = fs::path(currentFolder) / fileName;
    std::error_code ec;
    if (fs::is_regular_file(inCurrent, ec))
        return inCurrent.string();
    if (!programFolder.empty()) {
        for (const fs::path& candidate :
             {fs::path(programFolder) / fileName, fs::path(programFolder) / DATA_FOLDER_FROM_PROGRAM / fileName}) {
            if (fs::is_regular_file(candidate, ec))
                return candidate.lexically_normal().string();
        }
    }
    // If no location has the file, the current-folder path is returned, so opening it fails there.
    return inCurrent.string();
}

std::string UserDataFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and HOME is used instead.
    if (dataHome && fs::path(dataHome).is_absolute())
        return (fs::path(dataHome) / PACKAGE_FOLDER_NAME).string();
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return (fs::path(home) / ".local" / "share" / PACKAGE_FOLDER_NAME).string();
}

bool EnterUserDataFolder(std::string& folder, std::string& error)
{
    folder = UserDataFolder();
    if (folder.empty()) {
        error = "no per-user data folder: neither XDG_DATA_HOME nor HOME is set";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The directory is changed only if creating it succeeded; either error ends up in `error`.
    if (!ec)
        fs::current_path(folder, ec);
    if (ec) {
        error = "cannot use the data folder '" + folder + "': " + ec.message();
        return false;
    }
    return true;
}
