/*
 * Keeps content hashes and vetting verdicts as small files in a per-user directory, for later
 * processes to reuse. Access goes through Dir, which opens and checks the directory once; when
 * that fails, lookups miss and nothing is kept. HashOf finds a file's hash by its device and
 * inode, and that hash, joined to a helper version, names the verdict that Keep writes and Find
 * reads. Exceptions are turned into a miss, so callers simply do the work again.
 */
#include "platform/vetting/store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/vetting/sha256.h"

namespace capstan::vetting::store {
namespace {

// A larger entry counts as missing, which also bounds what ReadEntry allocates.
constexpr size_t kMaxEntry = 64 * 1024;

// The directory's descriptor, or -1 when the store is not used.
int OpenStore() {
    const char* off = std::getenv("CAPSTAN_VERDICT_STORE");
    if (off && (!strcmp(off, "off") || !strcmp(off, "0") || !strcmp(off, "no") || !strcmp(off, "false")))
        return -1;
    std::string base;
    // A relative path would move the store with the host's working directory, so only absolute
    // ones count, here and for HOME.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string from_passwd;
        if (!home || home[0] != '/') {
            struct passwd pw, *found = nullptr;
            // pw.pw_dir points into this buffer, which dies with the block; hence the copy into
            // from_passwd, declared outside it.
            std::vector<char> buffer(16384);
            if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_dir)
                from_passwd = pw.pw_dir;
            home = from_passwd.c_str();
        }
        if (!home || home[0] != '/') {
            std::fprintf(stderr, "capstan: no verdict store (no home directory): files are vetted in each process\n");
            return -1;
        }
        base = std::string(home) + "/.cache";
    }
    const std::string dir = base + "/capstan";
    // The cache directory itself as the user's tools make it; ours private.
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "capstan: the verdict store %s cannot be made (%s): files are vetted in each process\n",
                     dir.c_str(), strerror(errno));
        return -1;
    }
    // An existing directory is fine here, whatever its mode: the checks after the open judge it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "capstan: the verdict store %s cannot be made (%s): files are vetted in each process\n",
                     dir.c_str(), strerror(errno));
        return -1;
    }
    // The checks below look at this descriptor rather than the path, so what was checked is what
    // gets used, even if the path is replaced meanwhile.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const char* wrong = nullptr;
    // The order matters: st is filled by the fstat in the second test, and the later ones read it.
    if (fd < 0) {
        wrong = "cannot be opened";
    } else if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        wrong = "is no directory";
    } else if (st.st_uid != geteuid()) {
        wrong = "is not owned by this user";
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        // A mode of 0755 passes and 0775 does not: others may read, but not write.
        wrong = "is writable by others";
    }
    if (wrong) {
        if (fd >= 0) close(fd);
        std::fprintf(stderr, "capstan: the verdict store %s %s, so it is not used: files are vetted in each process\n",
                     dir.c_str(), wrong);
        return -1;
    }
    return fd;
}

int Dir() {
    // One attempt per process, so a failure is reported once and its -1 stays. Later changes to
    // the environment have no effect.
    static const int fd = OpenStore();
    return fd;
}

// An entry's text, when it is a regular file of this user's that nobody else may write.
bool ReadEntry(const std::string& name, std::string& text) {
    // O_NONBLOCK keeps a FIFO of this name from stalling the open; the fstat below then turns it
    // away.
    int fd = openat(Dir(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              !(st.st_mode & (S_IWGRP | S_IWOTH)) && size_t(st.st_size) <= kMaxEntry;
    if (ok) {
        text.resize(size_t(st.st_size));
        ssize_t n = text.empty() ? 0 : pread(fd, &text[0], text.size(), 0);
        // A file that shrank after the fstat gives a short read and is rejected; text may then
        // hold leftovers, so callers use it only on true.
        ok = n == st.st_size;
    }
    close(fd);
    return ok;
}

// Written aside and renamed into place: a reader sees the whole entry or none.
void WriteEntry(const std::string& name, const std::string& text) {
    static std::atomic<unsigned> serial{0};
    // The process id keeps processes apart and the serial keeps threads apart. The file lies in
    // the same directory as its target, which the atomic rename needs.
    const std::string aside = ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + name;
    int fd = openat(Dir(), aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok || renameat(Dir(), aside.c_str(), Dir(), name.c_str()) != 0) unlinkat(Dir(), aside.c_str(), 0);
}

// Without size or times in the name, a changed file replaces its old entry instead of adding
// another.
std::string IdentityName(const struct stat& st) {
    return "i-" + std::to_string(uint64_t(st.st_dev)) + "-" + std::to_string(uint64_t(st.st_ino));
}

// Compared as text and never parsed, so the nanoseconds need no padding. The trailing space
// separates the hash that HashOf appends.
std::string IdentityText(const struct stat& st) {
    return std::to_string(int64_t(st.st_size)) + " " + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(int64_t(st.st_ctim.tv_sec)) + "." +
           std::to_string(st.st_ctim.tv_nsec) + " ";
}

bool IsHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool Usable() noexcept {
    try {
        return Dir() >= 0;
    } catch (...) {
        return false;
    }
}

// `st` must describe the file open on `fd`: the entry is named from the one and hashed from the
// other.
std::string HashOf(int fd, const struct stat& st) noexcept {
    try {
        if (Dir() < 0) return "";
        // "size mtime ctime sha\n": the content's hash while the file is as it was.
        const std::string name = IdentityName(st), identity = IdentityText(st);
        std::string text;
        // 65 is the 64 digits and the newline; the exact length makes the substr below yield a
        // full hash.
        if (ReadEntry(name, text) && text.size() == identity.size() + 65 && text.compare(0, identity.size(), identity) == 0 &&
            text.back() == '\n') {
            std::string sha = text.substr(identity.size(), 64);
            if (IsHex64(sha)) return sha;
        }
        std::string sha = Sha256OfFile(fd);
        if (sha.empty()) return "";
        // A file changed while it was read is hashed again by the next process.
        struct stat after;
        // When the identity moved, the hash may mix old and new bytes: it is returned but not
        // kept.
        if (fstat(fd, &after) == 0 && IdentityText(after) == identity) WriteEntry(name, identity + sha + "\n");
        return sha;
    } catch (...) {
        return "";
    }
}

// `verdict` is written only when true is returned; a malformed entry is a miss.
bool Find(const std::string& sha, const std::string& version, Stored& verdict) noexcept {
    try {
        if (Dir() < 0 || sha.empty() || version.empty()) return false;
        std::string text;
        if (!ReadEntry("v-" + sha + "-" + version, text)) return false;
        if (text == "admitted\n") {
            verdict = Stored{true, ""};
            return true;
        }
        static const std::string kRefused = "refused\n";
        if (text.compare(0, kRefused.size(), kRefused) == 0 && text.back() == '\n') {
            // Drops the heading and the last newline: "refused\nbad IL\n" has 15 characters, so 15
            // - 8 - 1 = 6 are taken.
            verdict = Stored{false, text.substr(kRefused.size(), text.size() - kRefused.size() - 1)};
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

void Keep(const std::string& sha, const std::string& version, const Stored& verdict) noexcept {
    try {
        // Without a hash or a version, unrelated verdicts would share one name.
        if (Dir() < 0 || sha.empty() || version.empty()) return;
        std::string complaint = verdict.complaint;
        // Keeps the complaint on one line, so that the entry stays a heading and a single line of
        // text.
        for (char& c : complaint)
            if (c == '\n' || c == '\r') c = ' ';
        // The + binds tighter than the ?:, so the complaint is added to a refusal only.
        WriteEntry("v-" + sha + "-" + version, verdict.admitted ? "admitted\n" : "refused\n" + complaint + "\n");
    } catch (...) {
    }
}

}  // namespace capstan::vetting::store
