/*
 * Builds a native list of a class's public methods or constructors for the host, and releases it
 * again. The listing entry point loads the assembly, finds the type and lets the filling function
 * turn each listed member into a record whose parameter array begins with the return type. Method
 * and parameter records join their parent only when complete, and the counts rise just after the
 * pointer is stored, so a list cut short by a failure can still be walked and released. The cause
 * of a failure travels separately, as the thread's reason text.
 */
#include "catalogue/method_catalogue.h"

#include "catalogue/assembly_loader.h"
#include "catalogue/failure_reason.h"
#include "catalogue/type_info.h"
#include "platform/dotnet/array_list.h"
#include "platform/dotnet/marshal.h"
#include "platform/dotnet/member.h"
#include "platform/heap.h"

namespace capstan::catalogue {

using namespace capstan::dotnet;

namespace {

void ReleaseParam(VelkParamInfo* param) {
    Marshal::FreeBSTR(param->pName);
    FreeTypeInfo(&param->typeInfo);
    heap::release(param);
}

// Releases a record and its parameter entries; false, with nothing more released, at a
// missing entry that its count promises.
bool ReleaseMethod(VelkMethodInfo* method) {
    if (method->numParams > 0 && !method->ppParamArray) return false;
    for (int32_t i = 0; i < method->numParams; ++i) {
        VelkParamInfo* param = method->ppParamArray[i];
        if (!param) return false;
        ReleaseParam(param);
    }
    heap::release(method->ppParamArray);
    if (method->pReserved) Marshal::FreeBSTR(method->pReserved);
    Marshal::FreeBSTR(method->pName);
    if (method->pDeclTypeName) Marshal::FreeBSTR(method->pDeclTypeName);
    heap::release(method);
    return true;
}

// The public get and set accessors of the class's indexed properties: the only
// special-name methods that the method list shows.
struct IndexerAccessors {
    ArrayList list;
    int32_t count = 0;

    // For a class with a property Name and an indexer Item, the list gets get_Item and set_Item
    // but not get_Name, since only properties with index parameters are taken.
    void gather(Type type) {
        Array<PropertyInfo> properties = type.GetProperties();
        for (int32_t i = 0, n = properties.Length(); i < n; ++i) {
            PropertyInfo property = properties[i];
            if (property.GetIndexParameters().Length() == 0) continue;
            add(property.GetGetMethod());
            add(property.GetSetMethod());
        }
    }
    void add(MethodInfo accessor) {
        if (!accessor) return;
        if (!list) list = ArrayList::New();
        list.Add(accessor);
        ++count;
    }
    // Searched by the run time's equality of method objects. An empty list holds
    // nothing, so it is not asked.
    bool contains(MethodBase method) const { return count > 0 && list.IndexOf(method) >= 0; }
};

// Inside a catch block: the member a listing failed on, around the failure itself.
void SayMember(Type type, MethodBase member, ParameterInfo parameter, bool method) noexcept {
    // For a parameter item of method Add in Shop.Cart the context reads "the method Shop.Cart.Add
    // cannot be described (its parameter item)". A constructor is shown by its class name alone.
    // Reading these names can itself fail, and then a fixed text is used.
    try {
        std::string name = member.Name().ToUtf8();
        std::string context = std::string("the ") + (method ? "method " : "constructor ") +
                              type.FullName().ToUtf8() + (method ? "." + name : std::string()) +
                              " cannot be described";
        if (parameter) context += " (its parameter " + parameter.Name().ToUtf8() + ")";
        reason::WrapCurrent(context.c_str(), nullptr, nullptr);
    } catch (...) {
        reason::WrapCurrent("a member cannot be described", nullptr, nullptr);
    }
}

}  // namespace

// Ownership moves step by step: `param` belongs to this function until it is in the method's
// array, `method` until it is in the list. Each is set to null right after the handover, because
// the catch block releases whatever they still hold and would otherwise free a stored record a
// second time.
int32_t GetMethodsOrConstrsInClass(Type type, VelkMethList* pMethList, bool bLoadMeths) noexcept {
    // What is being built and not yet stored in its parent, released if a failure comes.
    VelkMethodInfo* method = nullptr;
    VelkParamInfo* param = nullptr;
    // The member being described, for the reason of a failure.
    MethodBase current;
    ParameterInfo currentParameter;
    // The parameter being read: it and its name and type come in one read, and a failure
    // in that read still names it.
    Array<ParameterInfo> currentParameters;
    int32_t currentIndex = -1;
    try {
        Array<MethodBase> candidates;
        IndexerAccessors accessors;
        if (bLoadMeths) {
            // The run time lets an array of MethodInfo be read as an array of its base class, so
            // both kinds of member share the loop below.
            candidates = Array<MethodBase>(type.GetMethods().get());
            accessors.gather(type);
        } else {
            candidates = Array<MethodBase>(type.GetConstructors().get());
        }
        String className;  // a constructor's name, read once
        ListingNames names;

        const int32_t count = candidates.Length();
        pMethList->numMethods = 0;
        // Sized for every candidate, before the filter has run: with 10 candidates of which 4 are
        // listed, numMethods ends at 4 and the last 6 slots stay unused.
        pMethList->ppMethodArray = heap::require_array<VelkMethodInfo*>(static_cast<size_t>(count));

        for (int32_t i = 0; i < count; ++i) {
            MethodBase candidate = MethodBase::At(candidates, i);
            current = candidate;
            currentParameter = ParameterInfo();
            currentIndex = -1;
            // Ordinary property accessors and operators carry the special-name mark and are
            // dropped; the indexer accessors gathered above are let through.
            bool listed = bLoadMeths ? candidate.IsPublic() && !candidate.IsConstructor() &&
                                           (!candidate.IsSpecialName() || accessors.contains(candidate))
                                     : candidate.IsPublic() && !candidate.IsAbstract();
            if (!listed) continue;

            String name;
            String declaringName;
            Type returnType;
            Array<ParameterInfo> parameters;
            const int32_t numParameters =
                candidate.ReadListed(bLoadMeths, name, declaringName, returnType, parameters);
            if (!bLoadMeths) {
                // A constructor is shown under its class's simple name, with the class itself as
                // its return type.
                if (!className) className = type.Name();
                name = className;
                returnType = type;
            }
            const int32_t flags = candidate.IsStatic() ? VELK_MEMBER_STATIC : 0;

            method = heap::require_record<VelkMethodInfo>();
            method->pName = Marshal::StringToBSTR(name);
            method->pDeclTypeName = declaringName ? Marshal::StringToBSTR(declaringName) : nullptr;
            method->pReserved = nullptr;
            method->flags = flags;
            // One slot more than the parameters, because slot 0 describes the return value: a
            // method with 2 parameters gets 3 slots and ends with numParams at 3.
            method->ppParamArray =
                heap::require_array<VelkParamInfo*>(static_cast<size_t>(numParameters) + 1);

            param = heap::require_record<VelkParamInfo>();
            param->flags = VELK_PARAM_OUT;
            param->pName = Marshal::StringToBSTR(name);
            FillTypeInfo(returnType, &param->typeInfo, names);
            method->ppParamArray[0] = param;
            param = nullptr;
            method->numParams = 1;

            for (int32_t j = 0; j < numParameters; ++j) {
                String parameterName;
                Type parameterType;
                // Cleared before the read, so that a failure in it is not blamed on the previous
                // parameter; the array and index let the catch block find the right one.
                currentParameter = ParameterInfo();
                currentParameters = parameters;
                currentIndex = j;
                ParameterInfo parameter = ParameterInfo::At(parameters, j, parameterName, parameterType);
                currentParameter = parameter;
                int32_t parameterFlags = (parameter.IsIn() ? VELK_PARAM_IN : 0) |
                                         (parameter.IsOut() ? VELK_PARAM_OUT : 0) |
                                         (parameter.IsLcid() ? VELK_PARAM_LCID : 0) |
                                         (parameter.IsOptional() ? VELK_PARAM_OPTIONAL : 0);
                param = heap::require_record<VelkParamInfo>();
                param->pName = Marshal::StringToBSTR(parameterName);
                param->flags = parameterFlags;
                FillTypeInfo(parameterType, &param->typeInfo, names);
                method->ppParamArray[method->numParams] = param;
                param = nullptr;
                ++method->numParams;
                if (parameterFlags & VELK_PARAM_OPTIONAL) ++method->numOptParams;
            }

            pMethList->ppMethodArray[pMethList->numMethods] = method;
            method = nullptr;
            ++pMethList->numMethods;
        }
        return kOk;
    } catch (...) {
        // The read failed before it returned the parameter object, so it is fetched by index for
        // the message; if that fails too, the message names the member only.
        if (!currentParameter && currentIndex >= 0) {
            try {
                currentParameter = currentParameters[currentIndex];
            } catch (...) {
            }
        }
        // A failure before the first candidate has no member to name; the entry point's fallback
        // text then serves, unless a reason was set deeper down.
        if (current) SayMember(type, current, currentParameter, bLoadMeths);
        if (param) ReleaseParam(param);
        if (method) ReleaseMethod(method);
        return kFailed;
    }
}

namespace {

int32_t ListMethods(const VelkAssemblyInfo& asmInfo, const char* className, VelkMethList** ppMethList,
                    uint8_t bLoadMeths) {
    if (!ppMethList) return kFailed;
    *ppMethList = nullptr;
    Assembly assembly;
    int32_t status = LoadAnAssembly(asmInfo.pAssemblyName, asmInfo.pAssemblyPath, assembly);
    if (status != kOk) return status;
    try {
        Type type = GetTypeFromAssemblyByName(assembly, String::FromAnsi(className));
        if (!type) {
            reason::SetJoined("no class named '", className, "' in the assembly");
            return kMethodClassNotFound;
        }
        // Stored at once, so that whatever the filling leaves is released below.
        *ppMethList = heap::require_record<VelkMethList>();
        // Does not throw: a member's failure comes back as a status and keeps its own code, while
        // the catch block below turns lookup and header allocation failures into
        // kMethodClassNotFound.
        status = GetMethodsOrConstrsInClass(type, *ppMethList, bLoadMeths != 0);
    } catch (...) {
        if (!reason::Has()) reason::WrapCurrent("the class '", className, "' could not be looked up");
        status = kMethodClassNotFound;
    }
    if (status != kOk) {
        // The pointer is still null when the lookup or the header allocation threw, which the
        // release function accepts.
        TrelFreeVelkMethList(*ppMethList);
        *ppMethList = nullptr;
    }
    return status;
}

}  // namespace

int32_t TrelListMethodsInClass(const VelkAssemblyInfo& asmInfo, const char* className,
                               VelkMethList** ppMethList, uint8_t bLoadMeths) {
    reason::Clear();
    return reason::Settle(ListMethods(asmInfo, className, ppMethList, bLoadMeths),
                          bLoadMeths ? "the methods could not be listed" : "the constructors could not be listed");
}

int32_t TrelFreeVelkMethList(VelkMethList* pMethList) noexcept {
    if (!pMethList) return kOk;
    if (pMethList->numMethods > 0 && !pMethList->ppMethodArray) return kFailed;
    // Stops at the first broken entry. Those before it are released by then and their slots are
    // not cleared, so the list must not be walked again after that.
    for (int32_t i = 0; i < pMethList->numMethods; ++i) {
        VelkMethodInfo* method = pMethList->ppMethodArray[i];
        if (!method || !ReleaseMethod(method)) return kFailed;
    }
    heap::release(pMethList->ppMethodArray);
    heap::release(pMethList);
    return kOk;
}

}  // namespace capstan::catalogue
