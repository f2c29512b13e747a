// The file that holds the current user's keys:
// $XDG_CONFIG_HOME/kestivar/HKEY_CURRENT_USER.reg (XDG_CONFIG_HOME defaults to
// ~/.config, and is ignored unless it is an absolute path).
//
// Reading takes no lock: the file is only ever replaced whole. A change runs
// under an exclusive lock on a lock file beside it: read the file afresh,
// apply the change, write a temporary file in the same folder, flush it and
// rename it over the old one. A crash at any point leaves the old file or the
// new one, and two programs changing the store at once both keep their
// changes. A file that is not in the format is never written over, and is
// named once on stderr. Where the store is a symbolic link, the file it leads
// to is the one replaced, in its own folder, and the link stays; a link that
// leads nowhere yet gets its file made. A change waits at most about 2 s for
// another program's lock, then gives up and says so on stderr.
#pragma once

#include "RegeditDocument.h"
#include "winreg.h"

#include <filesystem>
#include <functional>

namespace kestivar::registry {

std::filesystem::path UserStorePath();

// Keeps the store in `folder` instead, under the same file name: a session
// manager gives each copy of the program a folder of its own. Set it before
// the store is first used; an empty path goes back to the user's file.
void SetUserStoreFolder(const std::filesystem::path& folder);

// The key this program keeps its choices in, below HKEY_CURRENT_USER. The
// store's file is read leniently elsewhere, strictly in this key.
KeyPath ProgramKey();

// Loads the store into doc. A missing file is an empty store. Answers
// ERROR_ACCESS_DENIED when the file cannot be read, ERROR_BADDB when it is
// not in the format (or not a regular file, or too large).
LONG ReadUserStore(RegeditDocument& doc);

// Whether this process may change the store: the file, if present, must be
// writable, and so must its folder (or the nearest folder above it that
// exists, where the folder is still to be made).
bool UserStoreWritable();

// Runs change on the store as it is on disk now, under the lock, and writes
// the result whole when change returns ERROR_SUCCESS with changed set.
using StoreChange = std::function<LONG(RegeditDocument& doc, bool& changed)>;
LONG ChangeUserStore(const StoreChange& change);

// For tests: runs between writing the temporary file and renaming it into
// place. Returning false fails the save there, as a failed write would.
void SetBeforeReplaceHook(std::function<bool()> hook);
// For tests: runs after each read of the store for an open key, so that a test
// can save another version of the file between two reads.
void SetAfterReadHook(std::function<void()> hook);

}  // namespace kestivar::registry
