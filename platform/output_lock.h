#pragma once

#include <string>

// A file or folder a long run writes into for its whole length (the live
// log, a recording, a folder of day logs), checked and claimed before the run
// starts: it must be writable, and no other program may be writing it (two
// receivers on one log would interleave their rows, and the second recording
// would replace the first). The claim is an advisory lock (flock) on the file
// itself, held until released or until the program ends however it ends.

struct OutputLock {
    int fd = -1;  // the locked file or folder, -1 while none
    std::string path;
    bool createdEmpty = false;  // the file was made by the claim (removed on release while still empty)
};

// Claims the file `path` (made empty when missing; an existing one is kept as
// it is). False with the reason ("Permission denied", "Is a directory",
// "another program is writing it") when it cannot be written or is claimed.
bool ClaimOutputFile(OutputLock& lock, const std::string& path, std::string& reason);
// Claims the folder `path`, made when missing (with its parents), and checks
// that a file can be made in it.
bool ClaimOutputFolder(OutputLock& lock, const std::string& path, std::string& reason);
// Gives the claim up; a file the claim made that was never written is removed.
void ReleaseOutput(OutputLock& lock);

// A file replaced whole at each write (a status file renamed into place) can
// hold no lock for long: its claim is a name in the abstract socket
// namespace made from the file's full path, held the same way. False with
// the reason as ClaimOutputFile gives it.
bool ClaimOutputName(OutputLock& lock, const std::string& path, std::string& reason);

// False with the reason ("another program is writing into the folder
// '/data/days'") when a folder holding `path` is claimed by another program
// (ClaimOutputFolder): what lies inside is that program's. Check before
// this program claims folders of its own.
bool CheckNoClaimedFolderHolds(const std::string& path, std::string& reason);
