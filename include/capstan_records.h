/*
 * Records that cross between Capstan and its host. Plain C, shared byte for byte.
 *
 * Every integer is int32_t and every pointer or BSTR a native pointer, in the order
 * given here. Built for i386 the offsets are the fixed 32-bit interface (checked
 * below); on x86-64 pointer fields widen to 8 bytes and the records take their
 * natural layout (also checked, so a change to either shows at compile time).
 */
#ifndef CAPSTAN_RECORDS_H
#define CAPSTAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A length-prefixed UTF-16 string made and freed by the run time's marshalling;
   null is an absent text. */
typedef uint16_t *BSTR;

/* The host's description of an assembly, and where the namespace listing goes. */
typedef struct VelkNamespaceInfo VelkNamespaceInfo;
typedef struct VelkAssemblyInfo {
    const char *pAssemblyName;           /* name, display name or file name */
    const char *pAssemblyPath;           /* file path, or null */
    int32_t numNameSpaces;               /* written by TrelListClassesInAssembly */
    VelkNamespaceInfo **ppNameSpaceArray;
} VelkAssemblyInfo;

/* One namespace of a listing: its types' simple names, sorted, with their flags. */
struct VelkNamespaceInfo {
    BSTR pNameSpaceName;                 /* "NULL" for the global namespace */
    int32_t numClasses;
    int32_t *pClassFlags;                /* 1: the type has a public instance constructor */
    BSTR *pClassNames;
};

/* Members of an enumeration, paired by index. */
typedef struct VelkEnumInfo {
    BSTR pUnderlyingType;
    int32_t numNames;
    BSTR *pNames;
    int32_t *pValues;
} VelkEnumInfo;

/* Bits of VelkTypeInfo.flags. */
enum {
    VELK_TYPE_ENUM = 1,                  /* pEnumInfo describes the type */
    VELK_TYPE_ENUM_ARRAY = 2,            /* pEnumInfo describes the element type */
    VELK_TYPE_INTERFACE = 4,
    VELK_TYPE_INTERFACE_ARRAY = 8
};

/* The description of one .NET type, embedded in parameter and property records. */
typedef struct VelkTypeInfo {
    BSTR pFullName;
    BSTR pAsmName;
    BSTR pQualifiedName;
    BSTR pElemFullName;                  /* arrays only */
    BSTR pElemAsmName;                   /* arrays only */
    int32_t flags;
    int32_t arrayRank;                   /* 0 for every type that is no array */
    VelkEnumInfo *pEnumInfo;
} VelkTypeInfo;

/* Class information: the interface bit and the base-class chain. */
enum { VELK_CLASS_INTERFACE = 2 };

typedef struct VelkBaseClassInfo {
    BSTR pName;
    BSTR pFullName;
    BSTR pAsmName;
} VelkBaseClassInfo;

typedef struct VelkBaseClassList {
    int32_t numBaseClasses;
    VelkBaseClassInfo **ppBaseClassArray; /* nearest base first, System.Object last */
} VelkBaseClassList;

typedef struct VelkClassInfo {
    int32_t flags;
    VelkBaseClassList *pBaseClassList;
} VelkClassInfo;

/* Methods and constructors. */
enum {
    VELK_PARAM_IN = 1,
    VELK_PARAM_OUT = 2,                  /* always set on the return-value entry */
    VELK_PARAM_LCID = 4,
    VELK_PARAM_OPTIONAL = 16
};
enum { VELK_MEMBER_STATIC = 8 };

typedef struct VelkParamInfo {
    int32_t flags;
    VelkTypeInfo typeInfo;
    BSTR pName;
} VelkParamInfo;

typedef struct VelkMethodInfo {
    int32_t flags;
    int32_t numParams;                   /* parameters plus the return-value entry */
    int32_t numOptParams;
    BSTR pReserved;
    BSTR pName;
    BSTR pDeclTypeName;                  /* inherited members only */
    VelkParamInfo **ppParamArray;        /* entry 0 is the return value */
} VelkMethodInfo;

typedef struct VelkMethList {
    int32_t numMethods;
    VelkMethodInfo **ppMethodArray;
} VelkMethList;

/* Properties and fields. */
enum {
    VELK_PROP_READABLE = 1,
    VELK_PROP_WRITABLE = 2,
    VELK_PROP_FIELD = 4,
    VELK_PROP_STATIC = 8
};

typedef struct VelkPropInfo {
    int32_t flags;
    BSTR pName;
    VelkTypeInfo typeInfo;
    BSTR pDeclTypeName;                  /* inherited members only */
} VelkPropInfo;

typedef struct VelkPropList {
    int32_t numProps;
    VelkPropInfo **ppPropArray;
} VelkPropList;

/* Layout checks: the i386 offsets are the interface; the x86-64 ones the natural widening. */
#ifdef __cplusplus
#define CAPSTAN_LAYOUT(cond, what) static_assert(cond, what)
#else
#define CAPSTAN_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

#if defined(__i386__)
#define CAPSTAN_OFF(rec, field, x86, x64) CAPSTAN_LAYOUT(offsetof(rec, field) == (x86), #rec "." #field)
#define CAPSTAN_SIZE(rec, x86, x64) CAPSTAN_LAYOUT(sizeof(rec) == (x86), "sizeof " #rec)
#elif defined(__x86_64__)
#define CAPSTAN_OFF(rec, field, x86, x64) CAPSTAN_LAYOUT(offsetof(rec, field) == (x64), #rec "." #field)
#define CAPSTAN_SIZE(rec, x86, x64) CAPSTAN_LAYOUT(sizeof(rec) == (x64), "sizeof " #rec)
#else
#define CAPSTAN_OFF(rec, field, x86, x64)
#define CAPSTAN_SIZE(rec, x86, x64)
#endif

CAPSTAN_SIZE(VelkAssemblyInfo, 16, 32);
CAPSTAN_OFF(VelkAssemblyInfo, pAssemblyName, 0, 0);
CAPSTAN_OFF(VelkAssemblyInfo, pAssemblyPath, 4, 8);
CAPSTAN_OFF(VelkAssemblyInfo, numNameSpaces, 8, 16);
CAPSTAN_OFF(VelkAssemblyInfo, ppNameSpaceArray, 12, 24);

CAPSTAN_SIZE(VelkNamespaceInfo, 16, 32);
CAPSTAN_OFF(VelkNamespaceInfo, pNameSpaceName, 0, 0);
CAPSTAN_OFF(VelkNamespaceInfo, numClasses, 4, 8);
CAPSTAN_OFF(VelkNamespaceInfo, pClassFlags, 8, 16);
CAPSTAN_OFF(VelkNamespaceInfo, pClassNames, 12, 24);

CAPSTAN_SIZE(VelkEnumInfo, 16, 32);
CAPSTAN_OFF(VelkEnumInfo, pUnderlyingType, 0, 0);
CAPSTAN_OFF(VelkEnumInfo, numNames, 4, 8);
CAPSTAN_OFF(VelkEnumInfo, pNames, 8, 16);
CAPSTAN_OFF(VelkEnumInfo, pValues, 12, 24);

CAPSTAN_SIZE(VelkTypeInfo, 32, 56);
CAPSTAN_OFF(VelkTypeInfo, pFullName, 0, 0);
CAPSTAN_OFF(VelkTypeInfo, pAsmName, 4, 8);
CAPSTAN_OFF(VelkTypeInfo, pQualifiedName, 8, 16);
CAPSTAN_OFF(VelkTypeInfo, pElemFullName, 12, 24);
CAPSTAN_OFF(VelkTypeInfo, pElemAsmName, 16, 32);
CAPSTAN_OFF(VelkTypeInfo, flags, 20, 40);
CAPSTAN_OFF(VelkTypeInfo, arrayRank, 24, 44);
CAPSTAN_OFF(VelkTypeInfo, pEnumInfo, 28, 48);

CAPSTAN_SIZE(VelkBaseClassInfo, 12, 24);
CAPSTAN_OFF(VelkBaseClassInfo, pName, 0, 0);
CAPSTAN_OFF(VelkBaseClassInfo, pFullName, 4, 8);
CAPSTAN_OFF(VelkBaseClassInfo, pAsmName, 8, 16);

CAPSTAN_SIZE(VelkBaseClassList, 8, 16);
CAPSTAN_OFF(VelkBaseClassList, numBaseClasses, 0, 0);
CAPSTAN_OFF(VelkBaseClassList, ppBaseClassArray, 4, 8);

CAPSTAN_SIZE(VelkClassInfo, 8, 16);
CAPSTAN_OFF(VelkClassInfo, flags, 0, 0);
CAPSTAN_OFF(VelkClassInfo, pBaseClassList, 4, 8);

CAPSTAN_SIZE(VelkParamInfo, 40, 72);
CAPSTAN_OFF(VelkParamInfo, flags, 0, 0);
CAPSTAN_OFF(VelkParamInfo, typeInfo, 4, 8);
CAPSTAN_OFF(VelkParamInfo, pName, 36, 64);

CAPSTAN_SIZE(VelkMethodInfo, 28, 48);
CAPSTAN_OFF(VelkMethodInfo, flags, 0, 0);
CAPSTAN_OFF(VelkMethodInfo, numParams, 4, 4);
CAPSTAN_OFF(VelkMethodInfo, numOptParams, 8, 8);
CAPSTAN_OFF(VelkMethodInfo, pReserved, 12, 16);
CAPSTAN_OFF(VelkMethodInfo, pName, 16, 24);
CAPSTAN_OFF(VelkMethodInfo, pDeclTypeName, 20, 32);
CAPSTAN_OFF(VelkMethodInfo, ppParamArray, 24, 40);

CAPSTAN_SIZE(VelkMethList, 8, 16);
CAPSTAN_OFF(VelkMethList, numMethods, 0, 0);
CAPSTAN_OFF(VelkMethList, ppMethodArray, 4, 8);

CAPSTAN_SIZE(VelkPropInfo, 44, 80);
CAPSTAN_OFF(VelkPropInfo, flags, 0, 0);
CAPSTAN_OFF(VelkPropInfo, pName, 4, 8);
CAPSTAN_OFF(VelkPropInfo, typeInfo, 8, 16);
CAPSTAN_OFF(VelkPropInfo, pDeclTypeName, 40, 72);

CAPSTAN_SIZE(VelkPropList, 8, 16);
CAPSTAN_OFF(VelkPropList, numProps, 0, 0);
CAPSTAN_OFF(VelkPropList, ppPropArray, 4, 8);

#undef CAPSTAN_OFF
#undef CAPSTAN_SIZE
#undef CAPSTAN_LAYOUT

#ifdef __cplusplus
}
#endif

#endif
