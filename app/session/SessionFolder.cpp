/*
 * Checks the session path the server sends, creates its folder with owner-only permissions and
 * points the user store at it. Also turns the client id into the name used on the MIDI service.
 */
#include "SessionFolder.h"

#include "SessionClient.h"
#include "platform/mmsystem/DeviceName.h"
#include "platform/registry/UserStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace {

// Makes `dir` and the folders above it that are missing, for the owner only.
int MakeFolders(const std::filesystem::path& dir) {
    struct stat st;
    // An existing path must be a directory; any stat error other than a missing entry is returned
    // as it is.
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    // Missing parents are made first, from the top down. The root is its own parent, which ends
    // the recursion. EEXIST is accepted in case the folder appeared in between.
    if (dir.has_parent_path() && dir.parent_path() != dir)
        if (const int err = MakeFolders(dir.parent_path()); err != 0) return err;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

bool UseSessionFolder(const std::string& path, std::int32_t& code, std::string& why) {
    const std::filesystem::path folder(path);
    bool climbs = false;
    // The check for ".." goes by path component, so "/a/../b" is refused.
    for (const auto& part : folder) climbs = climbs || part == "..";
    if (path.empty() || path[0] != '/' || climbs || path.size() >= PATH_MAX) {
        code = nsm::ErrBadProject;
        why = "The session path must be an absolute path without '..'.";
        return false;
    }
    if (const int err = MakeFolders(folder); err != 0) {
        code = nsm::ErrCreateFailed;
        why = std::string("The session folder cannot be made: ") + std::strerror(err) + ".";
        return false;
    }
    // Write and search permission on the folder are needed to create the store's files inside it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        code = nsm::ErrCreateFailed;
        why = "The session folder does not take new files.";
        return false;
    }
    // The store is pointed at the folder only after every check has passed.
    kestivar::registry::SetUserStoreFolder(folder);
    return true;
}

std::string ClientNameFromId(const std::string& clientId) {
    std::string name = mm::safeDeviceName(clientId, "Kestivar");
    // ':' becomes '-', which has the same byte length, before the cut to kDeviceNameBytes.
    for (char& c : name)
        if (c == ':') c = '-';
    name.resize(mm::utf8Cut(name, mm::kDeviceNameBytes));
    return name;
}
