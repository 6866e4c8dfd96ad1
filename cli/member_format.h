// The member catalogue's records as a person reads them (C# declarations) and as
// scripts read them (JSON with every field).
#pragma once

#include <string>
#include <vector>

#include "capstan.h"
#include "json.h"

namespace capstan_cli {

// A type in C# notation from its full name: keywords for the built-in types, nested
// types joined with '.', generic arguments in <>, array ranks as [,] in C# order; a
// by-reference type keeps a trailing '&' for the caller to turn into ref, out or in.
std::string csharp_type_name(const std::string& clr_full_name);

// One declaration line, then one indented line per enumeration the member's types
// name, with its members and values.
std::vector<std::string> constructor_lines(const VelkMethodInfo& ctor);
std::vector<std::string> method_lines(const VelkMethodInfo& method);
std::vector<std::string> property_lines(const VelkPropInfo& member);

void write_json(JsonWriter& json, const VelkTypeInfo& type);
void write_json(JsonWriter& json, const VelkMethList& list);
void write_json(JsonWriter& json, const VelkPropList& list);

}  // namespace capstan_cli
