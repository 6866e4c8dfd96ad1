// What the listing tests share: where the fixtures are, reading the records back, and
// the counters that show whether anything was left allocated.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bstr_text.h"
#include "capstan.h"
#include "catalogue/type_name_index.h"
#include "paths.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"

namespace listingtest {

inline std::string fixture(const std::string& name) { return testpaths::fixture(name + ".dll"); }

// Native blocks, BSTRs and GC handles alive now; the handles that the type-name index
// keeps (a bounded few, one per assembly and culture it knows) are not a leak.
struct Live {
    int64_t blocks, bstrs, handles;
    static Live now() {
        return {capstan::heap::live_blocks(), capstan::dotnet::Marshal::LiveBSTRs(),
                capstan::dotnet::GcHandle::live() - capstan::catalogue::TypeNameIndex::Shared().HeldHandles()};
    }
    bool operator==(const Live& o) const {
        return blocks == o.blocks && bstrs == o.bstrs && handles == o.handles;
    }
};

inline std::string describe(const Live& l) {
    return "blocks " + std::to_string(l.blocks) + ", BSTRs " + std::to_string(l.bstrs) +
           ", GC handles " + std::to_string(l.handles);
}

using Types = std::vector<std::pair<std::string, int32_t>>;  // simple name, flag
using Tree = std::vector<std::pair<std::string, Types>>;     // namespace, its types

// The tree a listing wrote into the record, as text.
inline Tree read_tree(const VelkAssemblyInfo& info) {
    Tree tree;
    for (int32_t i = 0; i < info.numNameSpaces; ++i) {
        const VelkNamespaceInfo* ns = info.ppNameSpaceArray[i];
        Types types;
        for (int32_t k = 0; k < ns->numClasses; ++k)
            types.emplace_back(testsupport::bstr_text(ns->pClassNames[k]), ns->pClassFlags[k]);
        tree.emplace_back(testsupport::bstr_text(ns->pNameSpaceName), std::move(types));
    }
    return tree;
}

}  // namespace listingtest
