// One pass over everything the catalogue can say about an assembly, made as a host makes
// it: the strong name, the namespace listing, and for each listed class (and any class
// the caller names) its class information, constructors, methods and properties, every
// list released again. Each call's status, records and live counts are checked against
// what the library promises a host; whatever breaks a promise is reported, never thrown.
//
// Linked into the malformed-assembly probe and the fuzz target; it calls the exports
// and reads the library's live counters, so it is built with the library's objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capstan::walk {

// What the walk met, for a fuzzer's feedback: a kind and a small value.
enum class Event : uint8_t {
    StrongNameStatus,
    NamespacesStatus,
    ClassInfoStatus,
    ConstructorsStatus,
    MethodsStatus,
    PropertiesStatus,
    Namespaces,     // namespaces in the listing
    Classes,        // classes in one namespace
    BaseClasses,    // length of a base chain
    Members,        // entries of a member list
    Parameters,     // entries of one method (return value included)
    TypeShape,      // a descriptor's flags, plus 16 when it has a rank
    EnumMembers,    // members of one enumeration record
    kCount
};

struct Options {
    const char* name = nullptr;         // pAssemblyName
    const char* path = nullptr;         // pAssemblyPath, or null
    std::vector<std::string> classes;   // class names tried besides the listed ones
    size_t max_classes = 64;            // listed classes walked at most
    std::function<void(Event, int32_t)> observe;  // may be empty
    // Told of each export call before it is made ("methods Some.Class"), so that a fault
    // that ends the process can be put down to the call it happened in; may be empty.
    std::function<void(const std::string&)> before;
};

struct Result {
    // One line per export call, "<export> <class> <status> <shape>", where the shape is
    // the counts and a digest of every text in the records: equal lines, equal answers.
    std::vector<std::string> lines;
    // Broken promises: a status outside the export's documented set, a record that does
    // not hold together, a list left where none belongs, a block, BSTR or GC handle that
    // a call and its release left alive.
    std::vector<std::string> problems;
};

Result walk(const Options& options);

}  // namespace capstan::walk
