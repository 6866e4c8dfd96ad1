#include "catalogue/assembly_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "catalogue/failure_reason.h"
#include "catalogue/type_name_index.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/thread_scope.h"
#include "platform/vetting/vetting.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

// Whether the run time may be handed a file with this status to open. It opens whatever
// it is given, and opening a FIFO (or a terminal, a socket) blocks until a writer comes:
// the call would never return. None of them can hold an assembly, so such a file is a
// load that failed. Whatever names nothing, a file or a directory goes to the run time
// as it is.
bool MayOpen(bool exists, const struct stat& st) { return !exists || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// Whether the first way, which takes `file` as a file name, must fail because nothing
// is there. The run time opens the text as given, relative to the current directory,
// and answers a missing file with FileNotFoundException, unless it still holds an image
// it once opened under that name (a file moved away after loading loads again). Only a
// plain "no such file" counts; a "file:" address (which the run time turns into a path
// itself), and any other reason lstat gives, go to the run time as before. Asked at
// every call, so a file that appears later is loaded.
bool PlainlyMissing(const char* file) {
    if (!file || !*file || std::strncmp(file, "file:", 5) == 0) return false;
    struct stat st;  // of the name itself: a link that leads nowhere is not nothing
    if (lstat(file, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    return !Assembly::ImageLoadedFromMissing(file);
}

// A file as it is now: the same path may later name another file, or the same file
// with other contents.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modified;
    long modified_ns;
    bool operator<(const FileIdentity& o) const {
        return std::tie(device, inode, size, modified, modified_ns) <
               std::tie(o.device, o.inode, o.size, o.modified, o.modified_ns);
    }
};

// The assemblies that loading a file into the library's domain gave, by the file's
// identity. That domain is never unloaded, so what a file gave stays valid while the
// file does not change, and the run time's own record of it can be kept (no managed
// reference is held); only successes are kept.
//
// Besides the load it saves, the table keeps the run time from opening the same file on
// several threads at once. Once the domain holds an assembly from another file (a
// created domain's shadow copy, loaded when a value of one of its types was copied
// across), Assembly.LoadFrom on the original opens its image anew on every call, finds
// the assembly already there and drops the image again. Mono 6.8 counts an image's file
// data (its "storage") outside the lock that publishes it, so one thread can find a
// storage that another has just released, and the process aborts ("cannot increment a
// ref with value 0"). A hit here never reaches the run time, and a miss is loaded one at
// a time.
class LoadedFiles {
public:
    bool find(const FileIdentity& file, Assembly& assembly) {
        NativeAssembly* native = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = files_.find(file);
            if (it == files_.end()) return false;
            native = it->second;
        }
        assembly = Assembly::Of(native);
        return true;
    }
    void keep(const FileIdentity& file, const Assembly& assembly) noexcept {
        NativeAssembly* native = assembly.Native();
        if (!native) return;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            files_.emplace(file, native);
        } catch (...) {
            // Without room the assembly is simply not remembered.
        }
    }
    // Held while the run time is handed an existing file to load.
    std::mutex loading;

private:
    std::mutex mutex_;
    std::map<FileIdentity, NativeAssembly*> files_;
};

// Never destroyed: threads may load until the process ends. Null if it could not be made.
LoadedFiles* loaded_files() {
    static LoadedFiles* const files = new (std::nothrow) LoadedFiles();
    return files;
}

// The three ways, in turn, the first unless the file is plainly missing. `from_file` tells
// whether the first one gave the assembly.
int32_t Load(const char* assemblyName, const char* assemblyPath, bool missing, bool may_open, Assembly& assembly,
             bool& from_file) {
    // A path whose bytes the run time cannot read as text names no file it could open
    // (one run time says so by raising, the other by a text that opens nothing): the
    // name alone is tried then.
    String path;
    bool path_read = true;
    try {
        path = String::FromAnsi(assemblyPath);
    } catch (const ManagedException& e) {
        if (e.IsOutOfMemory()) throw;
        path_read = false;
        may_open = false;
    }
    String name = String::FromAnsi(assemblyName);
    // A host names a library assembly by name far more often than by a path, so
    // the first way fails at most calls: its failure is taken as a result, not
    // thrown and caught. The path, or else the name, is taken as a file; the path
    // is also the code base of the second attempt, which the run time opens when
    // the name finds nothing.
    from_file = !missing && may_open && path_read && Assembly::TryLoadFrom(assemblyPath ? path : name, assembly);
    if (!from_file) {
        bool loaded = false;
        try {
            AssemblyName request = AssemblyName::New();
            request.SetName(name);
            if (assemblyPath && may_open) request.SetCodeBase(path);
            loaded = Assembly::TryLoad(request, assembly);
            // A name that resolves to a refused file answers with a stand-in.
            if (loaded && assembly.IsRefusalStandIn()) {
                assembly = Assembly();
                loaded = false;
            }
        } catch (const ManagedException&) {
        }
        if (!loaded) assembly = Assembly::LoadWithPartialName(name);
        if (assembly && assembly.IsRefusalStandIn()) assembly = Assembly();
    }
    return assembly ? kOk : kAssemblyNotLoaded;
}

// Whether the file holds a PE image with a CLI header: the DOS and PE signatures, and
// a CLI data directory that is not empty. Read only to say why a load failed.
bool LooksLikeAssembly(const char* file) {
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;  // cannot tell: say nothing of its contents
    unsigned char b[512];
    ssize_t n = pread(fd, b, sizeof b, 0);
    close(fd);
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (n < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
    const uint32_t pe = u32(0x3c);
    if (pe > size_t(n) - 24 || std::memcmp(b + pe, "PE\0\0", 4) != 0) return false;
    const size_t optional = pe + 24;
    if (optional + 2 > size_t(n)) return true;
    const uint32_t magic = u16(optional);
    const size_t directories = optional + (magic == 0x20b ? 112 : 96);
    const size_t cli = directories + 14 * 8;
    if (cli + 8 > size_t(n)) return true;
    return u32(cli) != 0 && u32(cli + 4) != 0;
}

// Why a load that gave status 3 failed, for the calling thread's reason.
std::string WhyNotLoaded(const char* name, const char* path, const char* file, bool exists, const struct stat& st,
                         bool missing, const std::string& refused) {
    if (std::string by_name = vetting::TakeRefusal(); !by_name.empty()) return "refused by vetting: " + by_name;
    if (!refused.empty()) {
        if (!LooksLikeAssembly(file)) return std::string("not an assembly: ") + file;
        return "refused by vetting: " + refused;
    }
    if (!exists || missing) {
        const bool a_path = path || std::strchr(name, '/');
        return a_path ? std::string("no such file: ") + file : std::string("no assembly named '") + name + "'";
    }
    if (S_ISDIR(st.st_mode)) return std::string("not a regular file (a directory): ") + file;
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file: ") + file;
    if (!LooksLikeAssembly(file)) return std::string("not an assembly: ") + file;
    return std::string("the run time could not load ") + file;
}

}  // namespace

int32_t LoadAnAssembly(const char* assemblyName, const char* assemblyPath,
                       Assembly& assembly) noexcept {
    if (!assemblyName) {
        reason::Set("no assembly named: the name is NULL");
        return kAssemblyNotLoaded;
    }
    std::string refused;  // vetting's complaint, when it refused the file
    try {
        const char* file = assemblyPath ? assemblyPath : assemblyName;
        struct stat st {};
        const bool exists = stat(file, &st) == 0;
        bool from_file = false;
        LoadedFiles* files = loaded_files();
        if (!exists || !S_ISREG(st.st_mode) || !files || !ThreadScope::in_library_domain()) {
            const bool missing = !exists && PlainlyMissing(file);
            // Nothing there is no FIFO either; a file that vetting refuses is a load that
            // failed, here and as the code base.
            const bool may_open = missing || (MayOpen(exists, st) && vetting::MayOpen(file, &refused));
            int32_t status = Load(assemblyName, assemblyPath, missing, may_open, assembly, from_file);
            if (status != kOk)
                reason::Set(WhyNotLoaded(assemblyName, assemblyPath, file, exists, st, missing, refused));
            return status;
        }

        const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (files->find(identity, assembly)) return kOk;
        // A file kept above passed vetting as it is; a new one is vetted first, outside
        // the lock, so that vetting one file does not hold back the first load of another.
        const bool may_open = vetting::MayOpen(file, &refused);
        std::lock_guard<std::mutex> one_at_a_time(files->loading);
        if (files->find(identity, assembly)) return kOk;
        int32_t status = Load(assemblyName, assemblyPath, /*missing=*/false, may_open, assembly, from_file);
        if (status == kOk && from_file) files->keep(identity, assembly);
        if (status != kOk) reason::Set(WhyNotLoaded(assemblyName, assemblyPath, file, true, st, false, refused));
        return status;
    } catch (...) {
        reason::SetCurrent("the assembly could not be loaded");
        return kAssemblyNotLoaded;
    }
}

Type GetTypeFromAssemblyByName(Assembly assembly, String typeName) {
    if (Type byFullName = assembly.GetType(typeName)) return byFullName;
    Type indexed;
    if (TypeNameIndex::Shared().Find(assembly, typeName, indexed)) return indexed;
    Array<Type> types = assembly.GetTypesAndForwarded();
    for (int32_t i = 0, n = types.Length(); i < n; ++i) {
        Type candidate = types[i];
        String name = candidate.Name();
        if (name && name.CompareTo(typeName) == 0) return candidate;
    }
    return Type();
}

namespace {

int32_t StrongName(const VelkAssemblyInfo& asmInfo, BSTR* pBstr) {
    if (!pBstr) {
        reason::Set("no place for the name (a NULL BSTR pointer)");
        return kFailed;
    }
    Assembly assembly;
    int32_t status = LoadAnAssembly(asmInfo.pAssemblyName, asmInfo.pAssemblyPath, assembly);
    if (status != kOk) return status;
    try {
        BSTR name = Marshal::StringToBSTR(assembly.FullName());
        if (!name) return kFailed;
        *pBstr = name;
        return kOk;
    } catch (...) {
        reason::SetCurrent("the display name could not be read or made");
        return kFailed;
    }
}

}  // namespace

int32_t TrelGetStrongAssemblyName(const VelkAssemblyInfo& asmInfo, BSTR* pBstr) {
    reason::Clear();
    return reason::Settle(StrongName(asmInfo, pBstr), "the display name could not be read or made");
}

}  // namespace capstan::catalogue
