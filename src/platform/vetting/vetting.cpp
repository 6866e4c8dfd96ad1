#include "platform/vetting/vetting.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "platform/mono/runtime.h"
#include "platform/dotnet/string.h"
#include "platform/vetting/child.h"
#include "platform/vetting/server.h"
#include "platform/vetting/sha256.h"
#include "platform/vetting/store.h"

namespace capstan::vetting {
namespace {

constexpr char kHelper[] = "capstan-vet";
constexpr char kChecker[] = "capstan-vet.exe";
constexpr char kAgent[] = "halyard.dll";
constexpr int kDefaultTimeoutSeconds = 30;

struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_s;
    long mtime_ns;
    bool operator<(const Identity& o) const {
        return std::tie(dev, ino, size, mtime_s, mtime_ns) < std::tie(o.dev, o.ino, o.size, o.mtime_s, o.mtime_ns);
    }
};

struct Verdict {
    bool done = false;
    bool admitted = false;
    std::string why;
};

std::mutex g_lock;
std::condition_variable g_settled;
std::map<Identity, Verdict> g_verdicts;   // guarded by g_lock
std::vector<std::string> g_probe_dirs;    // guarded by g_lock
std::string g_resource_dir;               // guarded by g_lock
std::atomic<MonoAssembly*> g_stand_in{nullptr};
thread_local std::string t_refusal;

bool Enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("CAPSTAN_VETTING");
        if (!v) return true;
        return !(strcmp(v, "off") == 0 || strcmp(v, "0") == 0 || strcmp(v, "no") == 0 ||
                 strcmp(v, "false") == 0);
    }();
    return enabled;
}

int TimeoutMs() {
    static const int ms = [] {
        const char* v = std::getenv("CAPSTAN_VETTING_TIMEOUT");
        char* end = nullptr;
        long s = v ? std::strtol(v, &end, 10) : 0;
        if (!v || end == v || *end || s <= 0 || s > 3600) s = kDefaultTimeoutSeconds;
        return int(s * 1000);
    }();
    return ms;
}

std::string Real(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory this library's code was loaded from (the host's executable when linked
// in statically).
std::string LibraryDir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&MayOpen), &info) || !info.dli_fname) return "";
    std::string real = Real(info.dli_fname);
    return real.empty() ? "" : DirOf(real);
}

// Where the helper is: CAPSTAN_VET_HELPER, else the resource directory, else beside the
// library, else in the resource directory an install puts beside it (<libdir>/capstan).
// Every place looked in is added to `looked`.
std::string FindHelper(std::string& looked) {
    std::vector<std::string> places;
    if (const char* chosen = std::getenv("CAPSTAN_VET_HELPER"); chosen && *chosen) {
        places.push_back(chosen);
    } else {
        std::string resource;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            resource = g_resource_dir;
        }
        if (!resource.empty()) places.push_back(resource + "/" + kHelper);
        std::string lib = LibraryDir();
        if (!lib.empty()) {
            places.push_back(lib + "/" + kHelper);
            places.push_back(lib + "/capstan/" + kHelper);
        }
    }
    for (const std::string& p : places) {
        if (!looked.empty()) looked += ", ";
        looked += p;
        if (access(p.c_str(), X_OK) == 0 && IsFile(p) && IsFile(DirOf(p) + "/" + kChecker)) return p;
    }
    return "";
}

// The system's global assembly caches, and the library's own files.
struct Trust {
    std::vector<std::string> caches;  // each ending in '/'
    std::vector<std::string> files;
};

const Trust& Trusted() {
    static const Trust trust = [] {
        Trust t;
        auto cache = [&t](const std::string& dir) {
            std::string real = Real(dir);
            if (!real.empty()) t.caches.push_back(real + "/");
        };
        if (const char* root = mono_assembly_getrootdir()) cache(std::string(root) + "/mono/gac");
        if (const char* prefixes = std::getenv("MONO_GAC_PREFIX")) {
            std::string all = prefixes;
            for (size_t start = 0; start <= all.size();) {
                size_t colon = all.find(':', start);
                if (colon == std::string::npos) colon = all.size();
                if (colon > start) cache(all.substr(start, colon - start) + "/lib/mono/gac");
                start = colon + 1;
            }
        }
        std::string lib = LibraryDir();
        if (!lib.empty()) {
            t.files.push_back(Real(lib + "/" + kAgent));
            t.files.push_back(Real(lib + "/capstan/" + kAgent));
        }
        return t;
    }();
    return trust;
}

// The run time's own framework directory (lib/mono/<version>, where its core library
// lies) and its Facades, as the run time itself reports them: the files it was installed
// with, trusted as the cache is. Only when the core library lies there, in the run time's
// own tree (not one that MONO_PATH found elsewhere). Unknown until the core library is
// loaded.
std::atomic<const std::vector<std::string>*> g_framework{nullptr};

const std::vector<std::string>* FrameworkDirs() {
    if (const std::vector<std::string>* known = g_framework.load()) return known;
    MonoImage* corlib = mono_get_corlib();
    const char* name = corlib ? mono_image_get_filename(corlib) : nullptr;
    if (!name || !*name) return nullptr;
    std::string real = Real(name);
    if (real.empty()) return nullptr;
    auto* dirs = new (std::nothrow) std::vector<std::string>();
    if (!dirs) return nullptr;
    const std::string dir = DirOf(real);
    const char* root = mono_assembly_getrootdir();
    const std::string tree = root ? Real(std::string(root) + "/mono") : std::string();
    if (!tree.empty() && DirOf(dir) == tree) dirs->push_back(dir);
    if (dirs->empty()) {
        // Nothing to trust; kept all the same, so that this is asked once.
        const std::vector<std::string>* none = nullptr;
        if (!g_framework.compare_exchange_strong(none, dirs)) {
            delete dirs;
            return none;
        }
        return dirs;
    }
    if (std::string facades = Real(dir + "/Facades"); !facades.empty()) dirs->push_back(facades);
    const std::vector<std::string>* none = nullptr;
    if (!g_framework.compare_exchange_strong(none, dirs)) {
        delete dirs;
        return none;
    }
    return dirs;
}

bool IsTrusted(const std::string& real) {
    const Trust& t = Trusted();
    for (const std::string& c : t.caches)
        if (real.compare(0, c.size(), c) == 0) return true;
    for (const std::string& f : t.files)
        if (!f.empty() && real == f) return true;
    // Only files right in those directories: their subdirectories hold tools and
    // reference assemblies of other frameworks, which the run time never loads itself.
    if (const std::vector<std::string>* framework = FrameworkDirs()) {
        const std::string dir = DirOf(real);
        for (const std::string& d : *framework)
            if (dir == d) return true;
    }
    std::string resource;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        resource = g_resource_dir;
    }
    return !resource.empty() && real == Real(resource + "/" + kAgent);
}

// Says once per process why nothing can be vetted: every load is refused until then.
void Complain(const std::string& what) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr,
                 "capstan: assemblies outside the global assembly cache are refused: %s "
                 "(set CAPSTAN_VETTING=off to load them unvetted)\n",
                 what.c_str());
}

std::string Line(const std::string& text, size_t at) {
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The verifier's complaint: the first the helper passed on about `real`, else the first
// about any file, else the checker's own reason.
std::string Complaint(const ChildRun& run, const std::string& real, const std::string& reason) {
    static const std::string kPrefix = "capstan-vet: Could not load image ";
    std::string first;
    for (size_t at = run.err.find(kPrefix); at != std::string::npos; at = run.err.find(kPrefix, at + 1)) {
        std::string line = Line(run.err, at + kPrefix.size());
        size_t due = line.find(" due to ");
        if (due == std::string::npos) continue;
        std::string image = line.substr(0, due), why = line.substr(due + 8);
        if (image == real) return why;
        if (first.empty()) first = image + ": " + why;
    }
    return first.empty() ? reason : first;
}

// What a stored verdict was reached by: the helper, its checker and the run time they
// run on. A verdict of another helper, or of this one on another run time, is not used.
std::string HelperVersion(const std::string& helper) {
    static std::mutex lock;
    static std::map<std::string, std::pair<Identity, std::string>> known;  // by the helper's path
    const std::string checker = DirOf(helper) + "/" + kChecker;
    struct stat a, b;
    if (stat(helper.c_str(), &a) != 0 || stat(checker.c_str(), &b) != 0) return "";
    // Both files in one identity: a change of either is a new version.
    const Identity id{a.st_dev ^ (b.st_dev << 1), a.st_ino ^ (b.st_ino << 1), off_t(int64_t(a.st_size) + int64_t(b.st_size) * 65599),
                      int64_t(a.st_mtim.tv_sec) ^ int64_t(b.st_mtim.tv_sec) << 1, a.st_mtim.tv_nsec ^ b.st_mtim.tv_nsec};
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = known.find(helper);
        if (found != known.end() && !(found->second.first < id) && !(id < found->second.first))
            return found->second.second;
    }
    Sha256 sha;
    for (const std::string& part : {helper, checker}) {
        int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "";
        // Through the store's identities, as any file: a later process reads the digest.
        struct stat now;
        std::string digest = fstat(fd, &now) == 0 ? store::HashOf(fd, now) : "";
        close(fd);
        if (digest.empty()) return "";
        sha.update(digest.data(), digest.size());
    }
    if (char* runtime = mono_get_runtime_build_info()) {
        sha.update(runtime, strlen(runtime));
        mono_free(runtime);
    }
    const std::string version = sha.hex().substr(0, 32);
    std::lock_guard<std::mutex> hold(lock);
    known[helper] = {id, version};
    return version;
}

// The content's hash for the store, read from the file as it is now (the stat that
// found it named the same file); empty when the store is not used.
std::string ContentHash(const std::string& real, const struct stat& st) {
    if (!store::Usable()) return "";
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    struct stat now;
    std::string sha;
    if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        sha = store::HashOf(fd, now);
    close(fd);
    return sha;
}

// Runs the helper on `real`. `ran` is false when it could not run at all.
Verdict Vet(const std::string& real, const struct stat& st, bool& ran) {
    Verdict v;
    v.done = true;
    ran = false;
    std::string looked;
    std::string helper = FindHelper(looked);
    if (helper.empty()) {
        v.why = real + ": not vetted: the vetting helper " + std::string(kHelper) + " (with " + kChecker +
                " beside it) was not found; looked at " + looked;
        Complain("the vetting helper " + std::string(kHelper) + " was not found (looked at " + looked + ")");
        return v;
    }
    // A verdict another process reached on the same content with the same helper.
    const std::string version = store::Usable() ? HelperVersion(helper) : "";
    const std::string sha = version.empty() ? "" : ContentHash(real, st);
    store::Stored stored;
    if (!sha.empty() && store::Find(sha, version, stored)) {
        ran = true;
        v.admitted = stored.admitted;
        if (!v.admitted) v.why = real + ": " + stored.complaint;
        return v;
    }
    ChildRun run = AskServer(helper, real, TimeoutMs());
    if (run.end == ChildRun::End::NotStarted) {
        v.why = real + ": not vetted: " + run.failure;
        Complain(run.failure);
        return v;
    }
    ran = true;
    static const std::string kAdmitted = "capstan-vet: admitted", kRefused = "capstan-vet: refused: ";
    size_t admitted = run.out.rfind(kAdmitted), refused = run.out.rfind(kRefused);
    switch (run.end) {
    case ChildRun::End::TimedOut:
        v.why = real + ": the verifier did not finish within " + std::to_string(TimeoutMs() / 1000) + " s";
        return v;
    case ChildRun::End::Signalled:
        v.why = real + ": the verifier's process ended with signal " + std::to_string(run.code) + " (" +
                strsignal(run.code) + ")";
        return v;
    default:
        break;
    }
    if (refused != std::string::npos && (admitted == std::string::npos || refused > admitted)) {
        const std::string complaint = Complaint(run, real, Line(run.out, refused + kRefused.size()));
        v.why = real + ": " + complaint;
        // The complaint may name the file (a dependency's complaint names its own): kept
        // as said, under this content.
        store::Keep(sha, version, store::Stored{false, complaint});
        return v;
    }
    if (admitted != std::string::npos && (run.code == 0 || run.code == -1)) {
        v.admitted = true;
        // Admitted with a reference missing is an answer about the file's surroundings
        // too (the walk could not reach what builds on it): not kept for other processes.
        if (Line(run.out, admitted) == kAdmitted) store::Keep(sha, version, store::Stored{true, ""});
        return v;
    }
    // A helper that ends without a verdict did not judge the file (it could not start the
    // run time, or is not ours): nothing is learnt, and the host is told once.
    size_t start = run.err.find_first_not_of("\n");
    std::string what = "the vetting helper " + helper + " exited with status " + std::to_string(run.code) +
                       " and no verdict" + (start == std::string::npos ? "" : ": " + Line(run.err, start));
    v.why = real + ": not vetted: " + what;
    Complain(what);
    ran = false;
    return v;
}

MonoAssembly* PreloadHook(MonoAssemblyName* aname, char** assemblies_path, void*) {
    try {
        if (!Enabled()) return nullptr;
        const char* name = mono_assembly_name_get_name(aname);
        if (!name || !*name || strchr(name, '/')) return nullptr;
        const char* culture = mono_assembly_name_get_culture(aname);
        std::vector<std::string> dirs;
        for (char** p = assemblies_path; p && *p; ++p) dirs.push_back(*p);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            dirs.insert(dirs.end(), g_probe_dirs.begin(), g_probe_dirs.end());
        }
        // Where the run time looks for a name in a directory: the file of that name, in a
        // subdirectory of the culture's name for a satellite, or of the assembly's name.
        std::string sub = culture && *culture ? std::string("/") + culture : "";
        for (const std::string& dir : dirs) {
            for (const char* ext : {".dll", ".exe"}) {
                for (const std::string& candidate : {dir + sub + "/" + name + ext,
                                                     dir + sub + "/" + name + "/" + name + ext}) {
                    if (!IsFile(candidate)) continue;
                    std::string why;
                    if (MayOpen(candidate.c_str(), &why)) continue;
                    t_refusal = why;
                    return g_stand_in.load();
                }
            }
        }
    } catch (...) {
    }
    return nullptr;
}

// The agent's view (Halyard.Vetting): the verdict on a file it is about to load, the
// refusal its last load by name met, and the application base of its domain.
MonoString* AgentCheck(MonoString* file) {
    try {
        std::string path = dotnet::String(file).ToUtf8();
        std::string why;
        if (MayOpen(path.c_str(), &why)) return nullptr;
        try {
            return dotnet::String::FromAnsi(why.c_str()).raw();
        } catch (...) {
            return dotnet::String::FromAnsi("the file was refused by vetting").raw();
        }
    } catch (...) {
        return mono_string_new(mono_domain_get(), "the file could not be vetted");
    }
}

MonoString* AgentTakeRefusal() {
    try {
        std::string why = TakeRefusal();
        return why.empty() ? nullptr : dotnet::String::FromAnsi(why.c_str()).raw();
    } catch (...) {
        return nullptr;
    }
}

void AgentWatch(MonoString* dir) {
    try {
        AddProbeDirectory(dotnet::String(dir).ToUtf8());
    } catch (...) {
    }
}

}  // namespace

bool MayOpen(const char* file, std::string* why) noexcept {
    try {
        if (!file || !Enabled()) return true;
        struct stat st;
        if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return true;

        // Trusted files are kept by identity too: a repeated call costs the stat alone.
        const Identity id{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
        std::unique_lock<std::mutex> hold(g_lock);
        for (;;) {
            auto found = g_verdicts.find(id);
            if (found == g_verdicts.end()) break;
            if (found->second.done) {
                if (!found->second.admitted && why) *why = found->second.why;
                return found->second.admitted;
            }
            // Another thread is vetting this file now: its verdict is ours (or, when it
            // could not vet at all, the next try is).
            g_settled.wait(hold);
        }
        g_verdicts.emplace(id, Verdict{});
        hold.unlock();

        bool ran = false;
        bool trusted = false;
        Verdict verdict;
        std::string real;
        try {
            real = Real(file);
            if (real.empty()) real = file;
            trusted = IsTrusted(real);
            if (trusted) {
                verdict = Verdict{true, true, ""};
                ran = true;
            } else {
                verdict = Vet(real, st, ran);
            }
        } catch (...) {
            verdict = Verdict{true, false, std::string(file) + ": not vetted: out of memory"};
        }

        hold.lock();
        if (verdict.admitted && !trusted) {
            std::string dir = DirOf(real);
            bool known = false;
            for (const std::string& d : g_probe_dirs) known = known || d == dir;
            if (!known) g_probe_dirs.push_back(dir);
        }
        if (ran) {
            g_verdicts[id] = verdict;
        } else {
            // Nothing was learnt about the file: a helper put in place later vets it.
            g_verdicts.erase(id);
        }
        g_settled.notify_all();
        hold.unlock();
        if (!verdict.admitted && why) *why = verdict.why;
        return verdict.admitted;
    } catch (...) {
        if (why) *why = std::string(file ? file : "") + ": not vetted: out of memory";
        return false;
    }
}

void SetResourceDirectory(const char* dir) noexcept {
    try {
        std::lock_guard<std::mutex> hold(g_lock);
        g_resource_dir = dir ? dir : "";
    } catch (...) {
    }
}

void AddProbeDirectory(const std::string& dir) noexcept {
    try {
        std::string real = Real(dir);
        if (real.empty()) return;
        std::lock_guard<std::mutex> hold(g_lock);
        for (const std::string& d : g_probe_dirs)
            if (d == real) return;
        g_probe_dirs.push_back(real);
    } catch (...) {
    }
}

void Install(MonoAssembly* stand_in) noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [stand_in] {
            g_stand_in.store(stand_in);
            mono_install_assembly_preload_hook(&PreloadHook, nullptr);
            // Reflection-only loads by name open and read the file's metadata just the same.
            mono_install_assembly_refonly_preload_hook(&PreloadHook, nullptr);
            dotnet::add_internal_call("Halyard.Vetting::Check", reinterpret_cast<const void*>(&AgentCheck));
            dotnet::add_internal_call("Halyard.Vetting::TakeRefusal",
                                      reinterpret_cast<const void*>(&AgentTakeRefusal));
            dotnet::add_internal_call("Halyard.Vetting::Watch", reinterpret_cast<const void*>(&AgentWatch));
        });
    } catch (...) {
    }
}

bool IsStandIn(MonoImage* image) noexcept {
    MonoAssembly* stand_in = g_stand_in.load();
    return image && stand_in && image == mono_assembly_get_image(stand_in);
}

std::string TakeRefusal() noexcept {
    try {
        std::string why;
        why.swap(t_refusal);
        return why;
    } catch (...) {
        return "";
    }
}

}  // namespace capstan::vetting
