// The per-user verdict store: verdicts that outlive the process, under
// $XDG_CACHE_HOME/capstan (else ~/.cache/capstan), keyed by the file's SHA-256 and the
// helper's version, with the file's identity (device, inode, size, modification and
// change times) kept beside the hash, so that a later process pays a stat (and two small
// reads) for an unchanged file and a hash for a changed one.
//
// The store decides what the host's run time may open, so it is used only when it can be
// written by this user alone: the directory (made 0700) and every entry owned by the
// effective user and writable by nobody else, each entry opened without following links
// relative to the directory opened once. Otherwise files are vetted without it, and the
// host is told once on standard error. CAPSTAN_VERDICT_STORE=off leaves it unused.
#pragma once

#include <sys/stat.h>

#include <string>

namespace capstan::vetting::store {

struct Stored {
    bool admitted = false;
    std::string complaint;  // why it was refused, without the file's name
};

// The file's SHA-256: from the identity beside it when `st` still matches, else read
// through `fd` (and the identity kept). Empty when the store is unused or the file
// cannot be read.
std::string HashOf(int fd, const struct stat& st) noexcept;

// The verdict kept for content `sha` under helper `version`; false when none.
bool Find(const std::string& sha, const std::string& version, Stored& verdict) noexcept;

// Keeps a verdict for content `sha` under helper `version`, written whole or not at all.
void Keep(const std::string& sha, const std::string& version, const Stored& verdict) noexcept;

// Whether the store is in use (opened on first need).
bool Usable() noexcept;

}  // namespace capstan::vetting::store
