/*
 * Keeps the per-user store on disk. Its path is a folder set by SetUserStoreFolder or else the
 * config home. ReadUserStore parses the file without a lock. ChangeUserStore takes an exclusive
 * lock file beside the store, follows symbolic links to the real file, removes temporaries left by
 * crashed saves, re-reads the file, applies the caller's change and, only when the serialized text
 * differs, writes a temporary file, flushes it and renames it over the file. Refusals and failed
 * saves are told on stderr.
 */
#include "UserStore.h"

#include "FileLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace kestivar::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "kestivar";
constexpr const char* kFileName = "HKEY_CURRENT_USER.reg";
// A temporary is named after the file it replaces plus this suffix and six random characters, so
// RemoveStaleTemporaries can find it by prefix.
constexpr const char* kTempSuffix = ".tmp-";
constexpr const char* kLockName = "HKEY_CURRENT_USER.reg.lock";
// How long a change waits for another program's save before giving up.
constexpr auto kLockWait = std::chrono::seconds(2);

// One mutex guards both hooks. Each hook is copied out under it and called after it is released,
// so a hook that sets a hook does not deadlock.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}
std::function<bool()>& Hook() {
    static std::function<bool()> hook;
    return hook;
}
std::function<void()>& ReadHook() {
    static std::function<void()> hook;
    return hook;
}

// Owns one descriptor and closes it when destroyed; release hands it back so ReplaceFile can check
// close's own result.
class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Permission and read-only file-system errors become ERROR_ACCESS_DENIED; any other errno becomes
// ERROR_CANTWRITE.
LONG WriteError(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// A relative XDG_CONFIG_HOME or HOME is passed over, then the effective user's password entry is
// tried. An empty path means no home was found, which callers answer with ERROR_CANTOPEN.
fs::path ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".config";
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir) / ".config";
    return {};
}

// write may take fewer bytes than asked, so it loops on the remainder and retries after EINTR.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the folder and any missing folder above it, readable by the owner only.
int MakeFolders(const fs::path& dir) {
    struct stat st;
    // An existing path that is not a folder gives ENOTDIR. The recursion stops at the root, whose
    // parent is itself.
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        int err = MakeFolders(dir.parent_path());
        if (err != 0) return err;
    }
    // EEXIST is accepted because another program may make the same folder between the stat and the
    // mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// Temporary files are named after the file they replace.
std::string TempPrefix(const fs::path& file) {
    return file.filename().string() + kTempSuffix;
}

// Temporary files are only made under the lock, so any found while holding
// it were left by a save that crashed.
void RemoveStaleTemporaries(const fs::path& file) {
    DIR* d = ::opendir(file.parent_path().c_str());
    if (d == nullptr) return;
    const std::string prefix = TempPrefix(file);
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Says something on stderr; a message given before is not repeated, as the
// store's file is read afresh by every call.
void Tell(const std::string& message, bool once) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    // Only messages sent with once are remembered; save failures pass false and are printed each
    // time.
    if (once && !told.insert(message).second) return;
    std::fprintf(stderr, "kestivar: %s\n", message.c_str());
}

void TellRefused(const fs::path& file, const std::string& why) {
    Tell(file.string() + ": " + why +
             "; the file is left as it is, and settings are neither read from it nor saved "
             "into it",
         true);
}

void TellNotSaved(const fs::path& file, const std::string& why) {
    Tell("the settings could not be saved to " + file.string() + ": " + why, false);
}

// The file a save replaces: the store itself or, when that is a symbolic
// link, the file the links lead to, which need not exist yet.
std::optional<fs::path> LinkTarget(fs::path path) {
    // Each relative target is resolved against the link's own folder, e.g. a link in
    // ~/.config/kestivar to ../shared/s.reg becomes ~/.config/kestivar/../shared/s.reg. A failed
    // lstat ends the walk too, so a dangling link yields the file still to be made.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;  // a loop of links
}

LONG ReadFile(const fs::path& file, RegeditDocument& doc, bool& exists) {
    exists = false;
    // O_NONBLOCK keeps a FIFO or device from blocking the open; fstat then refuses anything that
    // is not a regular file.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // A missing file or folder reads as an empty store, with exists left false.
        if (errno == ENOENT || errno == ENOTDIR) {
            doc = RegeditDocument();
            return ERROR_SUCCESS;
        }
        return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    }
    exists = true;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ERROR_CANTREAD;
    if (!S_ISREG(st.st_mode)) {
        TellRefused(file, "not a regular file");
        return ERROR_BADDB;
    }
    // The size is checked here and again while reading, as the file may grow after fstat.
    if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
        TellRefused(file, "larger than 16 MiB");
        return ERROR_BADDB;
    }
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ERROR_CANTREAD;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileSize) {
            TellRefused(file, "larger than 16 MiB");
            return ERROR_BADDB;
        }
    }
    ReadError error;
    const KeyPath own = ProgramKey();
    // Passing ProgramKey makes the parser strict inside that key only; an error line of 0 means
    // the error has no line.
    auto parsed = RegeditDocument::Parse(text, &error, &own);
    if (!parsed) {
        TellRefused(file, error.line == 0
                              ? error.what
                              : "line " + std::to_string(error.line) + ": " + error.what);
        return ERROR_BADDB;
    }
    doc = std::move(*parsed);
    return ERROR_SUCCESS;
}

// Writes text whole into a new file beside the given one and renames it over
// that. The old file stays in place until the new one is complete on disk.
LONG ReplaceFile(const fs::path& file, const std::string& text) {
    const fs::path dir = file.parent_path();
    // mkostemp replaces the trailing XXXXXX in pattern and creates the file with mode 0600.
    std::string pattern = (dir / (TempPrefix(file) + "XXXXXX")).string();
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return WriteError(errno);
    bool ok = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    // errno is saved before close, which could overwrite it.
    int err = errno;
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        std::function<bool()> hook;
        {
            std::lock_guard<std::mutex> lock(HookMutex());
            hook = Hook();
        }
        // A false from the hook fails the save as EIO, exercising the same cleanup as a real write
        // error.
        if (hook && !hook()) {
            ok = false;
            err = EIO;
        }
    }
    if (ok && ::rename(pattern.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary is removed and the old file is left untouched.
    if (!ok) {
        ::unlink(pattern.c_str());
        TellNotSaved(file, std::strerror(err));
        return WriteError(err);
    }
    // Syncing the folder makes the rename itself durable; this runs only after the rename has
    // succeeded, and its result is not checked.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return ERROR_SUCCESS;
}

bool Writable(const fs::path& p, int mode) {
    return ::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) == 0;
}

std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}
fs::path& StoreFolder() {
    static fs::path folder;
    return folder;
}

}  // namespace

KeyPath ProgramKey() {
    return {"Software", "Oskerund", "Kestivar"};
}

void SetUserStoreFolder(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    StoreFolder() = folder;
}

fs::path UserStorePath() {
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        // A folder set by SetUserStoreFolder wins over the config home.
        if (!StoreFolder().empty()) return StoreFolder() / kFileName;
    }
    fs::path home = ConfigHome();
    if (home.empty()) return {};
    return home / kFolder / kFileName;
}

LONG ReadUserStore(RegeditDocument& doc) {
    fs::path file = UserStorePath();
    if (file.empty()) return ERROR_CANTOPEN;
    bool exists = false;
    const LONG r = ReadFile(file, doc, exists);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = ReadHook();
    }
    // The read hook runs after every read, whether it succeeded or not.
    if (hook) hook();
    return r;
}

bool UserStoreWritable() {
    fs::path store = UserStorePath();
    if (store.empty()) return false;
    auto target = LinkTarget(store);
    if (!target) return false;
    const fs::path& file = *target;
    struct stat st;
    // A file that does not exist yet is no obstacle; an existing one must be writable under the
    // effective ids, as AT_EACCESS checks.
    if (::stat(file.c_str(), &st) == 0 && !Writable(file, W_OK)) return false;
    // The folder, or the nearest one above it that exists, must take new files.
    fs::path dir = file.parent_path();
    for (;;) {
        // The folder needs write and search rights for the temporary file and the rename.
        if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && Writable(dir, W_OK | X_OK);
        if (errno != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) return false;
        dir = dir.parent_path();
    }
}

LONG ChangeUserStore(const StoreChange& change) {
    const fs::path store = UserStorePath();
    if (store.empty()) return ERROR_CANTOPEN;
    const fs::path dir = store.parent_path();
    // The folders must exist before the lock file can be opened in them.
    if (int err = MakeFolders(dir); err != 0) return WriteError(err);

    // The lock stays beside the store even where the store links elsewhere:
    // every program reaches the file through the store's path, and no lock
    // file is left among the files the link leads to.
    Fd lock(::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (lock.get() < 0) return WriteError(errno);
    // LockExclusive waits at most kLockWait before answering Busy.
    switch (LockExclusive(lock.get(), kLockWait)) {
        case LockOutcome::Taken:
            break;
        case LockOutcome::Busy:
            TellNotSaved(store, "it is locked by another program (waited 2 s)");
            return ERROR_CANTWRITE;
        case LockOutcome::Failed:
            TellNotSaved(store, "its lock file cannot be locked");
            return ERROR_CANTWRITE;
    }
    const auto target = LinkTarget(store);
    if (!target) {
        TellNotSaved(store, "its symbolic links lead round in a loop");
        return ERROR_CANTWRITE;
    }
    const fs::path& file = *target;
    // Temporaries are cleared beside the store and, for a link, beside its target, where
    // ReplaceFile writes them.
    RemoveStaleTemporaries(store);
    if (file != store) RemoveStaleTemporaries(file);

    RegeditDocument doc;
    bool exists = false;
    if (LONG r = ReadFile(file, doc, exists); r != ERROR_SUCCESS) return r;
    if (exists && !Writable(file, W_OK)) return ERROR_ACCESS_DENIED;
    // Parsing keeps every byte, so this is the file's text as it is now.
    const std::string before = exists ? doc.Serialize() : std::string();
    bool changed = false;
    if (LONG r = change(doc, changed); r != ERROR_SUCCESS || !changed) return r;
    std::string text = doc.Serialize();
    if (exists && text == before) return ERROR_SUCCESS;  // the same value again
    // The size is checked before writing so a save never makes a file that ReadFile would refuse.
    if (text.size() > kMaxFileSize) {
        TellNotSaved(store, "it would grow larger than 16 MiB");
        return ERROR_CANTWRITE;
    }
    return ReplaceFile(file, text);
}

void SetBeforeReplaceHook(std::function<bool()> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

void SetAfterReadHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    ReadHook() = std::move(hook);
}

}  // namespace kestivar::registry
