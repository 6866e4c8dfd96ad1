#include "catalogue/assembly_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalogue/type_name_index.h"
#include "platform/dotnet/exception.h"
#include "platform/dotnet/marshal.h"
#include "platform/vetting/vetting.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

// Whether the run time may be handed `file` to open. It opens whatever it is given, and
// opening a FIFO (or a terminal, a socket) blocks until a writer comes: the call would
// never return. None of them can hold an assembly, so such a file is a load that failed.
// Whatever names nothing, a file or a directory goes to the run time as it is.
bool MayOpen(const char* file) {
    struct stat st;
    return stat(file, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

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

}  // namespace

int32_t LoadAnAssembly(const char* assemblyName, const char* assemblyPath,
                       Assembly& assembly) noexcept {
    if (!assemblyName) return kAssemblyNotLoaded;
    try {
        String path = String::FromAnsi(assemblyPath);
        String name = String::FromAnsi(assemblyName);
        // A host names a library assembly by name far more often than by a path, so
        // the first way fails at most calls: its failure is taken as a result, not
        // thrown and caught. The path, or else the name, is taken as a file; the path
        // is also the code base of the second attempt, which the run time opens when
        // the name finds nothing.
        const char* file = assemblyPath ? assemblyPath : assemblyName;
        const bool missing = PlainlyMissing(file);
        // Nothing there is no FIFO either; a file that vetting refuses is a load that
        // failed, here and as the code base.
        const bool may_open = missing || (MayOpen(file) && vetting::MayOpen(file, nullptr));
        if (missing || !may_open || !Assembly::TryLoadFrom(assemblyPath ? path : name, assembly)) {
            bool loaded = false;
            try {
                AssemblyName request = AssemblyName::New();
                request.SetName(name);
                if (assemblyPath && may_open) request.SetCodeBase(path);
                loaded = Assembly::TryLoad(request, assembly);
                // A name that resolves to a refused file answers with a stand-in.
                if (loaded && vetting::IsStandIn(assembly.Image())) {
                    assembly = Assembly();
                    loaded = false;
                }
            } catch (const ManagedException&) {
            }
            if (!loaded) assembly = Assembly::LoadWithPartialName(name);
            if (assembly && vetting::IsStandIn(assembly.Image())) assembly = Assembly();
        }
    } catch (...) {
        return kAssemblyNotLoaded;
    }
    return assembly ? kOk : kAssemblyNotLoaded;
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
