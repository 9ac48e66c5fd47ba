#pragma once

#include <string>

// Output files (reports, snapshots, recordings) are written beside their
// target under a temporary name and renamed over it when complete. This
// checks, before any work is done, that such a file can be made there and
// that the target is not a folder. On failure returns false with the reason
// ("Permission denied", "No such file or directory", "it is a folder").
bool CheckOutputPath(const std::string& path, std::string& reason);

// "cannot write the report 'out.csv': Permission denied"
std::string CannotWriteText(const std::string& what, const std::string& path, const std::string& reason);
