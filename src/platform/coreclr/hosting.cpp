/*
 * Starts the CoreCLR run time through hostfxr, or joins one already running, and hands out native
 * pointers to managed methods. A start finds the configuration and the assembly, then hostfxr,
 * takes two delegates from it, loads the assembly and publishes the result in one process-wide
 * State. Lookups and the description need that start first and otherwise answer null or empty. One
 * mutex covers the start and the lookups; the atomic `started` tells the other threads that the
 * rest may be read. A build without the hosting headers keeps the same functions, which then fail
 * or answer empty.
 */
#include "platform/coreclr/hosting.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <map>
#include <vector>

#ifndef CAPSTAN_HAVE_NETHOST
// Defaults to no .NET support, so a build that does not set the macro needs none of the hosting
// headers.
#define CAPSTAN_HAVE_NETHOST 0
#endif
#if CAPSTAN_HAVE_NETHOST
#include <coreclr_delegates.h>
#include <hostfxr.h>
#include <nethost.h>
#endif

namespace capstan::coreclr {
namespace {

// The full path of a library loaded in the process whose file is called `file_name`.
struct LoadedSearch {
    // Compared with the whole last component of a path, so it must be a bare file name.
    const char* file_name;
    std::string path;
};

// Callback of dl_iterate_phdr: 0 goes on to the next module, and 1 stops the walk with the path
// stored.
int match_loaded(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    const char* name = info->dlpi_name;
    // The main program is usually reported with an empty name, and so cannot match.
    if (!name || !*name) return 0;
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    if (std::strcmp(base, search->file_name) != 0) return 0;
    search->path = name;
    return 1;
}

// An empty result means that no such library is loaded, which the callers use as their test. It
// looks only at what is in the process and loads nothing.
std::string loaded_library(const char* file_name) {
    LoadedSearch search{file_name, {}};
    dl_iterate_phdr(match_loaded, &search);
    return search.path;
}

#if CAPSTAN_HAVE_NETHOST

// The assembly-qualified form that get_function_pointer needs; the bare name below serves the
// error messages.
constexpr const char* kEntryClass = "Capstan.CoreClr.Entry, Capstan.CoreClr";
constexpr const char* kEntryClassName = "Capstan.CoreClr.Entry";
constexpr const char* kAssemblyFile = "Capstan.CoreClr.dll";
constexpr const char* kRuntimeConfigFile = "capstan.runtimeconfig.json";

// Shown unsigned, as hosting statuses are usually written: -1 becomes 0xffffffff. That takes ten
// characters and a NUL, well within the buffer.
std::string hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(status));
    return text;
}

// stat follows links, so a link to a regular file is accepted, while a directory of that name is
// not.
bool is_file(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b.so" gives "/a", "/b.so" gives "/", and a bare "b.so" gives "." for the current directory.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The directory of the file this code was linked into: libcapstan.so, or the
// executable that linked the library's archive.
std::string own_directory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&own_directory), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Links are resolved first, so the managed files are looked for beside the real library and
    // not beside a link to it. If that fails, the loader's name is used as it stands.
    if (realpath(info.dli_fname, resolved)) return directory_of(resolved);
    return directory_of(info.dli_fname);
}

// Where the runtime configuration and the managed assembly may lie, in order.
std::vector<std::string> candidate_directories(std::string& described) {
    // A directory set here replaces the usual ones instead of joining them, so a wrong value fails
    // with its name in the message. An empty value counts as unset. `described` exists for those
    // messages alone.
    if (const char* chosen = std::getenv("CAPSTAN_CORECLR_DIR"); chosen && *chosen) {
        described = std::string(chosen) + " (CAPSTAN_CORECLR_DIR)";
        return {chosen};
    }
    const std::string own = own_directory();
    if (own.empty()) {
        described = "the library's directory (not found)";
        return {};
    }
    described = own + " and " + own + "/capstan";
    return {own, own + "/capstan"};
}

// The first directory that has the file wins. The configuration and the assembly are searched for
// separately, so they may come from different candidates.
std::string find_in(const std::vector<std::string>& directories, const char* file) {
    for (const std::string& d : directories) {
        std::string path = d + "/" + file;
        if (is_file(path)) return path;
    }
    return {};
}

// One line of text from hostfxr's own messages (several lines, each with a newline).
std::string one_line(const std::string& text) {
    // Each run of white space becomes one space, and none is left at either end: "\n a\n\n b\n"
    // becomes "a b".
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// What one process shares. The mutex guards the start and `entries`, which grows with later
// lookups. `origin` and the two delegates below the hostfxr functions are written once, before
// `started` is set, and can be read without the lock by anyone who has seen it true.
struct State {
    std::mutex mutex;
    std::atomic<bool> started{false};
    void* hostfxr_library = nullptr;
    hostfxr_initialize_for_runtime_config_fn initialize = nullptr;
    hostfxr_get_runtime_delegate_fn get_delegate = nullptr;
    hostfxr_close_fn close = nullptr;
    hostfxr_set_error_writer_fn set_error_writer = nullptr;
    get_function_pointer_fn get_function_pointer = nullptr;
    load_assembly_fn load_assembly = nullptr;
    Origin origin;
    // Found by the caller's text without a copy of it: a known entry's lookup allocates
    // nothing, so it cannot fail for want of memory.
    std::map<std::string, void*, std::less<>> entries;
};

// Never destroyed: threads may still call in while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

// hostfxr writes its failures to standard error unless given a writer; its writer is
// per thread, so the messages of this thread's calls are collected here instead.
thread_local std::string* t_hostfxr_messages = nullptr;

// Called by hostfxr with one message at a time. The newline between messages is turned into a
// space later by one_line.
void collect_hostfxr_message(const char_t* message) {
    if (!t_hostfxr_messages || !message) return;
    try {
        if (!t_hostfxr_messages->empty()) t_hostfxr_messages->push_back('\n');
        t_hostfxr_messages->append(message);
    } catch (...) {
        // Out of memory: the status code alone will have to do.
    }
}

// Redirects this thread's hostfxr messages into a string for the length of a scope and then puts
// the previous writer back. The string must outlive the object, so start_locked declares it first.
class CollectHostfxrMessages {
public:
    CollectHostfxrMessages(hostfxr_set_error_writer_fn set, std::string& into) : set_(set) {
        // The target is set before the writer is installed, and the destructor undoes the two in
        // reverse, so the writer has somewhere to put its text for as long as it is active.
        t_hostfxr_messages = &into;
        previous_ = set_ ? set_(collect_hostfxr_message) : nullptr;
    }
    ~CollectHostfxrMessages() {
        if (set_) set_(previous_);
        t_hostfxr_messages = nullptr;
    }
    CollectHostfxrMessages(const CollectHostfxrMessages&) = delete;
    CollectHostfxrMessages& operator=(const CollectHostfxrMessages&) = delete;

private:
    hostfxr_set_error_writer_fn set_;
    hostfxr_error_writer_fn previous_ = nullptr;
};

std::string with_messages(std::string text, const std::string& messages) {
    const std::string line = one_line(messages);
    if (!line.empty()) text += ": " + line;
    return text;
}

// The `dotnet` that PATH names, followed through links, as a .NET root.
std::string dotnet_root_from_path() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list(path);
    size_t begin = 0;
    // `<=` lets the last entry through. For "/a:/b", `begin` goes 0, 3, 6, and 6 is past the size
    // 5, which ends the loop.
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(begin, end - begin);
        begin = end + 1;
        // An empty PATH entry means the current directory to a shell; here it is passed over.
        if (dir.empty()) continue;
        std::string candidate = dir + "/dotnet";
        if (access(candidate.c_str(), X_OK) != 0) continue;
        char resolved[PATH_MAX];
        // The link's target matters, not the link: with /usr/bin/dotnet pointing to
        // /usr/lib/dotnet/dotnet, the root is /usr/lib/dotnet. One that cannot be resolved does
        // not end the search.
        if (!realpath(candidate.c_str(), resolved)) continue;
        return directory_of(resolved);
    }
    return {};
}

// Tries in order a hostfxr already loaded, then nethost's own search, then the dotnet on PATH. The
// last step is taken only when DOTNET_ROOT is unset or empty. On success only the path is given;
// open_hostfxr does the loading.
bool locate_hostfxr(const std::string& assembly, std::string& hostfxr, std::string& error) {
    // A .NET program that loaded us: join its host, whichever it is.
    hostfxr = loaded_library("libhostfxr.so");
    if (!hostfxr.empty()) return true;

    // A DOTNET_ROOT that the user set is the one place looked in: nethost would
    // otherwise go on to the global install when it names nothing.
    const char* root = std::getenv("DOTNET_ROOT");
    if (root && !*root) root = nullptr;
    std::vector<char_t> buffer(PATH_MAX);
    size_t size = buffer.size();
    get_hostfxr_parameters parameters{sizeof(get_hostfxr_parameters), assembly.c_str(), root};
    int32_t status = get_hostfxr_path(buffer.data(), &size, &parameters);
    // When the buffer is too small, `size` comes back as the length needed, so one retry with that
    // size is enough. Other failures leave it no larger than the buffer and are not retried.
    if (status != 0 && size > buffer.size()) {
        buffer.resize(size);
        status = get_hostfxr_path(buffer.data(), &size, &parameters);
    }
    if (status == 0) {
        hostfxr = buffer.data();
        return true;
    }

    std::string looked;
    if (root) {
        looked = "under DOTNET_ROOT=" + std::string(root);
    } else {
        looked = "beside " + assembly + ", in the global install location (no DOTNET_ROOT)";
        const std::string from_path = dotnet_root_from_path();
        if (!from_path.empty()) {
            // The earlier call may have changed `size`, so it is set back to the buffer's real
            // length before the buffer is offered again.
            size = buffer.size();
            parameters.dotnet_root = from_path.c_str();
            if (get_hostfxr_path(buffer.data(), &size, &parameters) == 0) {
                hostfxr = buffer.data();
                return true;
            }
            looked += ", beside the dotnet on PATH in " + from_path;
        } else {
            looked += ", no dotnet on PATH";
        }
    }
    // `status` is that of the main search, not of the PATH attempt, while `looked` lists all the
    // places tried.
    error = "CoreCLR: no .NET host (libhostfxr.so) found " + looked + ": get_hostfxr_path failed with " + hex(status);
    return false;
}

// Looks up one exported function and casts it to the type of `into`. On failure `into` is null and
// the message names the symbol.
template <typename Function>
bool bind(void* library, const char* name, Function& into, const std::string& path, std::string& error) {
    into = reinterpret_cast<Function>(dlsym(library, name));
    if (into) return true;
    error = "CoreCLR: " + path + " has no " + name + " (hostfxr older than .NET 8?)";
    return false;
}

bool open_hostfxr(State& s, const std::string& path, std::string& error) {
    // The handle stays in State even if a later step fails, so the next start attempt binds from
    // the same library and does not open another.
    if (!s.hostfxr_library) {
        // RTLD_LOCAL: hostfxr's symbols are no one else's business. Never closed: the run
        // time it starts stays for the life of the process.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            error = "CoreCLR: cannot open " + path + ": " + (why ? why : "dlopen failed");
            return false;
        }
        s.hostfxr_library = library;
    }
    void* l = s.hostfxr_library;
    // Stops at the first function that is absent, so `error` names that one.
    return bind(l, "hostfxr_initialize_for_runtime_config", s.initialize, path, error) &&
           bind(l, "hostfxr_get_runtime_delegate", s.get_delegate, path, error) &&
           bind(l, "hostfxr_close", s.close, path, error) &&
           bind(l, "hostfxr_set_error_writer", s.set_error_writer, path, error);
}

// hostfxr's statuses for a context made beside a run time that was already running.
constexpr int32_t kSuccessHostAlreadyInitialized = 0x00000001;
// Like the status above, it is positive, so the test for a negative status lets it through as a
// success.
constexpr int32_t kSuccessDifferentRuntimeProperties = 0x00000002;

// The caller holds the mutex. Each step that fails writes `error` and returns; the delegates, the
// origin and `started` are stored only at the end, so a failed start can be tried again from the
// beginning.
bool start_locked(State& s, std::string& error) {
    std::string where;
    const std::vector<std::string> directories = candidate_directories(where);
    const std::string config = find_in(directories, kRuntimeConfigFile);
    if (config.empty()) {
        error = std::string("CoreCLR: no ") + kRuntimeConfigFile + " in " + where;
        return false;
    }
    const std::string assembly = find_in(directories, kAssemblyFile);
    if (assembly.empty()) {
        error = std::string("CoreCLR: no ") + kAssemblyFile + " in " + where;
        return false;
    }

    // Asked before hostfxr is opened, so it tells of a run time that someone else loaded and not
    // of the one started below.
    const bool coreclr_before = in_process();
    std::string hostfxr;
    if (!locate_hostfxr(assembly, hostfxr, error)) return false;
    // locate_hostfxr may have found a hostfxr on disk only. If CoreCLR runs without one loaded, a
    // newly opened hostfxr would know nothing of that run time and could not join it.
    if (coreclr_before && loaded_library("libhostfxr.so").empty()) {
        error = "CoreCLR: the process runs CoreCLR (" + loaded_library("libcoreclr.so") +
                ") but not through hostfxr, which the library needs to join it";
        return false;
    }
    if (!open_hostfxr(s, hostfxr, error)) return false;

    std::string messages;
    CollectHostfxrMessages collect(s.set_error_writer, messages);

    hostfxr_handle context = nullptr;
    const int32_t status = s.initialize(config.c_str(), nullptr, &context);
    if (status < 0 || !context) {
        // A failed call may still have made a context, and it has to be closed here because no
        // later step will do so.
        if (context) s.close(context);
        error = with_messages("CoreCLR: hostfxr_initialize_for_runtime_config(" + config + ") with " + hostfxr +
                                  " failed with " + hex(status),
                              messages);
        return false;
    }
    // Recorded for describe_line. The status is needed as well as the earlier look, since hostfxr
    // may already hold a run time of its own when asked.
    const bool joined = coreclr_before || status == kSuccessHostAlreadyInitialized ||
                        status == kSuccessDifferentRuntimeProperties;

    load_assembly_fn load_assembly = nullptr;
    get_function_pointer_fn get_function_pointer = nullptr;
    // The second delegate is asked for only if the first came. Otherwise `d2` repeats the failure,
    // and the message below shows the status that failed first.
    int32_t d1 = s.get_delegate(context, hdt_load_assembly, reinterpret_cast<void**>(&load_assembly));
    int32_t d2 = d1 < 0 ? d1
                        : s.get_delegate(context, hdt_get_function_pointer,
                                         reinterpret_cast<void**>(&get_function_pointer));
    // The delegates stay valid without the context.
    s.close(context);
    if (d1 < 0 || d2 < 0 || !load_assembly || !get_function_pointer) {
        error = with_messages("CoreCLR: hostfxr_get_runtime_delegate (" + hostfxr + ", " + config +
                                  ") failed with " + hex(d1 < 0 ? d1 : d2),
                              messages);
        return false;
    }

    // Into the default load context, which is the library's own.
    const int32_t loaded = load_assembly(assembly.c_str(), nullptr, nullptr);
    if (loaded < 0) {
        error = with_messages("CoreCLR: loading " + assembly + " failed with " + hex(loaded), messages);
        return false;
    }

    using describe_fn = int (*)(unsigned char*, int);
    describe_fn describe_entry = nullptr;
    // The method is marked as callable from native code, so no delegate type is passed and the
    // pointer can be called directly. This first lookup also proves that the assembly holds the
    // expected class.
    const int32_t found = get_function_pointer(kEntryClass, "Describe", UNMANAGEDCALLERSONLY_METHOD, nullptr,
                                               nullptr, reinterpret_cast<void**>(&describe_entry));
    if (found < 0 || !describe_entry) {
        error = with_messages(std::string("CoreCLR: ") + assembly + " has no entry " + kEntryClassName +
                                  "::Describe (get_function_pointer failed with " + hex(found) + ")",
                              messages);
        return false;
    }
    unsigned char text[4096];
    const int length = describe_entry(text, static_cast<int>(sizeof text));
    Origin origin;
    // A length of 0, a negative one or one beyond the buffer is not read as text; the start still
    // succeeds, with version and directory left empty.
    if (length > 0 && length <= static_cast<int>(sizeof text)) {
        std::string both(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        // The text is the version, a newline and the framework's directory: "V\n/d/" gives "V" and
        // "/d". Without a newline it is all version. The trimming stops at one character, so a
        // root of "/" survives.
        const size_t newline = both.find('\n');
        origin.version = both.substr(0, newline);
        if (newline != std::string::npos) origin.framework_dir = both.substr(newline + 1);
        while (origin.framework_dir.size() > 1 && origin.framework_dir.back() == '/')
            origin.framework_dir.pop_back();
    }
    origin.hostfxr = hostfxr;
    origin.runtime_config = config;
    origin.assembly = assembly;
    origin.joined = joined;

    s.get_function_pointer = get_function_pointer;
    s.load_assembly = load_assembly;
    s.origin = std::move(origin);
    s.entries["Describe"] = reinterpret_cast<void*>(describe_entry);
    // Comes last: the release store makes all the writes above visible to a thread whose acquire
    // load sees true.
    s.started.store(true, std::memory_order_release);
    return true;
}

#endif  // CAPSTAN_HAVE_NETHOST

}  // namespace

bool supported() { return CAPSTAN_HAVE_NETHOST != 0; }

// True whoever loaded the library, this code or the host program, which is why start_locked asks
// before it starts anything.
bool in_process() { return !loaded_library("libcoreclr.so").empty(); }

#if CAPSTAN_HAVE_NETHOST

bool started() { return state().started.load(std::memory_order_acquire); }

// Safe to call again: once started it returns true without taking the lock. After a failure
// `started` stays false, so the next call makes a new attempt. Exceptions are turned into a
// message and false.
bool start(std::string& error) {
    try {
        State& s = state();
        if (s.started.load(std::memory_order_acquire)) return true;
        std::lock_guard<std::mutex> lock(s.mutex);
        // Another thread may have finished the start while this one waited. Relaxed is enough here
        // because the mutex already orders the two.
        if (s.started.load(std::memory_order_relaxed)) return true;
        error.clear();
        return start_locked(s, error);
    } catch (const std::bad_alloc&) {
        error = "CoreCLR: out of memory while starting";
    } catch (const std::exception& e) {
        error = std::string("CoreCLR: ") + e.what();
    } catch (...) {
        error = "CoreCLR: start failed";
    }
    return false;
}

// Gives the native pointer of a method of the entry class, looked up once and then taken from the
// map. A failed lookup is not stored, so it is made again next time. `error` is written only when
// null is returned.
void* entry(const char* method, std::string& error) {
    try {
        State& s = state();
        if (!s.started.load(std::memory_order_acquire)) {
            error = "CoreCLR: not started";
            return nullptr;
        }
        if (!method) {
            error = "CoreCLR: no entry name";
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        auto known = s.entries.find(method);
        if (known != s.entries.end()) return known->second;
        void* function = nullptr;
        const int32_t status = s.get_function_pointer(kEntryClass, method, UNMANAGEDCALLERSONLY_METHOD, nullptr,
                                                      nullptr, &function);
        if (status < 0 || !function) {
            error = std::string("CoreCLR: no entry ") + kEntryClassName + "::" + method + " in " + kAssemblyFile +
                    " (get_function_pointer failed with " + hex(status) + ")";
            return nullptr;
        }
        s.entries.emplace(method, function);
        return function;
    } catch (...) {
        error = "CoreCLR: out of memory resolving an entry";
        return nullptr;
    }
}

// Like entry, but for a class in an assembly the caller names, with `type_name` in the same
// "Class, Assembly" form as kEntryClass. Nothing is cached: each call loads and looks up again
// under the lock, so a caller should keep the pointer.
void* function(const char* assembly_path, const char* type_name, const char* method, std::string& error) {
    try {
        State& s = state();
        if (!s.started.load(std::memory_order_acquire)) {
            error = "CoreCLR: not started";
            return nullptr;
        }
        if (!assembly_path || !type_name || !method) {
            error = "CoreCLR: no assembly, class or method named";
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        const int32_t loaded = s.load_assembly(assembly_path, nullptr, nullptr);
        if (loaded < 0) {
            error = std::string("CoreCLR: loading ") + assembly_path + " failed with " + hex(loaded);
            return nullptr;
        }
        void* fn = nullptr;
        const int32_t status =
            s.get_function_pointer(type_name, method, UNMANAGEDCALLERSONLY_METHOD, nullptr, nullptr, &fn);
        if (status < 0 || !fn) {
            error = std::string("CoreCLR: no entry ") + type_name + "::" + method + " (get_function_pointer failed with " +
                    hex(status) + ")";
            return nullptr;
        }
        return fn;
    } catch (...) {
        error = "CoreCLR: out of memory resolving a function";
        return nullptr;
    }
}

// Returns a copy, so it needs no lock and the caller may keep it. Before the start, or if the copy
// runs out of memory, it is empty.
Origin describe() {
    try {
        State& s = state();
        if (!s.started.load(std::memory_order_acquire)) return {};
        return s.origin;  // written once, before started was set
    } catch (...) {
        return {};
    }
}

#else  // no .NET support in this build

bool started() { return false; }

bool start(std::string& error) {
    error = "CoreCLR: this build of the library has no .NET support (no .NET SDK with its hosting pack "
            "was found when it was configured)";
    return false;
}

void* entry(const char*, std::string& error) {
    error = "CoreCLR: not started (no .NET support in this build)";
    return nullptr;
}

void* function(const char*, const char*, const char*, std::string& error) {
    error = "CoreCLR: not started (no .NET support in this build)";
    return nullptr;
}

Origin describe() { return {}; }

#endif

// For callers that need only the pointer; the reason for a null is dropped.
void* entry(const char* method) {
    std::string ignored;
    return entry(method, ignored);
}

// Ends in "joined" when the run time was already there and "started" when this code brought it up.
// It does not throw: if the text cannot be built, only the bare name is returned.
std::string describe_line() {
    try {
        const Origin o = describe();
        if (o.version.empty()) return "CoreCLR: not started";
        return "CoreCLR " + o.version + " from " + o.framework_dir + " (hostfxr " + o.hostfxr + "), " +
               (o.joined ? "joined" : "started");
    } catch (...) {
        return "CoreCLR";
    }
}

}  // namespace capstan::coreclr
