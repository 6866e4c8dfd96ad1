#include "catalogue/assembly_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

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
    String path = String::FromAnsi(assemblyPath);
    String name = String::FromAnsi(assemblyName);
    // A host names a library assembly by name far more often than by a path, so
    // the first way fails at most calls: its failure is taken as a result, not
    // thrown and caught. The path, or else the name, is taken as a file; the path
    // is also the code base of the second attempt, which the run time opens when
    // the name finds nothing.
    from_file = !missing && may_open && Assembly::TryLoadFrom(assemblyPath ? path : name, assembly);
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

}  // namespace

int32_t LoadAnAssembly(const char* assemblyName, const char* assemblyPath,
                       Assembly& assembly) noexcept {
    if (!assemblyName) return kAssemblyNotLoaded;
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
            const bool may_open = missing || (MayOpen(exists, st) && vetting::MayOpen(file, nullptr));
            return Load(assemblyName, assemblyPath, missing, may_open, assembly, from_file);
        }

        const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (files->find(identity, assembly)) return kOk;
        // A file kept above passed vetting as it is; a new one is vetted first, outside
        // the lock, so that vetting one file does not hold back the first load of another.
        const bool may_open = vetting::MayOpen(file, nullptr);
        std::lock_guard<std::mutex> one_at_a_time(files->loading);
        if (files->find(identity, assembly)) return kOk;
        int32_t status = Load(assemblyName, assemblyPath, /*missing=*/false, may_open, assembly, from_file);
        if (status == kOk && from_file) files->keep(identity, assembly);
        return status;
    } catch (...) {
        return kAssemblyNotLoaded;
    }
}

Type GetTypeFromAssemblyByName(Assembly assembly, String typeName) {
    if (Type byFullName = assembly.GetType(typeName)) return byFullName;
    Type indexed;
    if (TypeNameIndex::Shared().Find(assembly, typeName, indexed)) return indexed;
    Array<Type> types = assembly.GetTypes();
    for (int32_t i = 0, n = types.Length(); i < n; ++i) {
        Type candidate = types[i];
        String name = candidate.Name();
        if (name && name.CompareTo(typeName) == 0) return candidate;
    }
    return Type();
}

int32_t TrelGetStrongAssemblyName(const VelkAssemblyInfo& asmInfo, BSTR* pBstr) {
    if (!pBstr) return kFailed;
    Assembly assembly;
    int32_t status = LoadAnAssembly(asmInfo.pAssemblyName, asmInfo.pAssemblyPath, assembly);
    if (status != kOk) return status;
    try {
        BSTR name = Marshal::StringToBSTR(assembly.FullName());
        if (!name) return kFailed;
        *pBstr = name;
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

}  // namespace capstan::catalogue
