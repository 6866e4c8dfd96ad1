// What the library holds that a cycle must give back: GC handles, native heap blocks
// and BSTRs. Included by a benchmark of either run time's copy (the copy's namespace is
// in force where it is included), so each file gets its own internal copy.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/type_name_index.h"
#include "platform/dotnet/gc_handle.h"
#include "platform/dotnet/marshal.h"
#include "platform/heap.h"

namespace bench {
namespace {

// Every GC handle is counted; those the type-name index holds (one per assembly and
// culture it knows, at most a fixed few) are shown apart, and only they may differ.
struct Counts {
    int64_t handles, index_handles, blocks, bstrs;
    bool operator==(const Counts& o) const {
        return handles - index_handles == o.handles - o.index_handles && blocks == o.blocks && bstrs == o.bstrs;
    }
};

Counts counts() {
    return {capstan::dotnet::GcHandle::live(), capstan::catalogue::TypeNameIndex::Shared().HeldHandles(),
            capstan::heap::live_blocks(), capstan::dotnet::Marshal::LiveBSTRs()};
}

std::string text(const Counts& c) {
    return std::to_string(c.handles) + " handles (" + std::to_string(c.index_handles) + " of the type-name index), " +
           std::to_string(c.blocks) + " blocks, " + std::to_string(c.bstrs) + " BSTRs";
}

}  // namespace
}  // namespace bench
