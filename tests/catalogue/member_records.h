// Reading the member catalogue's records in tests: canonical text of whole lists (the
// same text the reflection walk in MemberDump.cs prints), short signatures for tables,
// the invariants every list must keep, and capturing what reaches standard output.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capstan.h"

namespace members {

// An assembly record naming a file (the name is then not used); the text is kept.
VelkAssemblyInfo file_info(const std::string& path);
std::string fixture_dll();   // MembersFixture.dll
std::string nameless_dll();  // MembersNameless.dll

// "{full|asm|qualified|elemFull|elemAsm|flags|rank|enum}", enum being "-" or
// "Underlying:Name=value,...". Absent strings are "<null>".
std::string canonical(const VelkTypeInfo& type);
// "ctors 0\n m ...\n  p ...\n", as MemberDump.cs writes a listing.
std::string canonical(const char* kind, int32_t status, const VelkMethList* list);
std::string canonical(int32_t status, const VelkPropList* list);

// What the exports give, in canonical lines, for every class that a reflection walk's
// lines name ("class NAME"): constructors, methods and properties, as MemberDump.cs
// prints them. The property listing's attribute texts are kept off standard output.
std::string catalogue_dump(const std::string& assembly, const std::vector<std::string>& reflected);

// "Name[,]=2 rank 2" style: the full name, then non-zero flags and rank.
std::string brief(const VelkTypeInfo& type);
// "static Stat(0 r System.Int32&, 2 o System.Double&) System.String opt=1 decl=Base".
std::string signature(const VelkMethodInfo& method);
// "11 StaticReadWrite System.Int32" or "7 Field System.Int32 decl=Props".
std::string member(const VelkPropInfo& prop);

std::vector<std::string> signatures(const VelkMethList* list);
std::vector<std::string> members(const VelkPropList* list);

// Every rule a list keeps whatever its class; returns the broken ones ("" when none).
std::string broken_invariants(const VelkMethList* list);
std::string broken_invariants(const VelkPropList* list);
std::string broken_invariants(const VelkTypeInfo& type);

// Blocks and strings still owned by somebody, to compare before and after a call.
struct Live {
    int64_t blocks;
    int64_t bstrs;
    bool operator==(const Live& o) const { return blocks == o.blocks && bstrs == o.bstrs; }
};
Live live();
std::string text(const Live& l);
inline void PrintTo(const Live& l, std::ostream* os) { *os << text(l); }

// Sends file descriptor 1 to a file until finish(), which returns what arrived. The
// run time's console writer is flushed first, so nothing of it arrives later.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();

private:
    int saved_ = -1;
    std::string path_;
};

}  // namespace members
