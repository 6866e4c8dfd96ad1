// What a call that matched no overload (status 6) could have meant: the candidates, as
// the catalogue lists them, and how to name one.
#pragma once

#include <string>

#include "command.h"

namespace capstan_cli {

// Lines to follow the agent's message: the public methods called `method` (for an empty
// `method`, the constructors) of the class with `arity` parameters, else all of that name,
// each with its parameter types as TYPE= takes them; then how to name one. Only the
// last line when the class cannot be listed.
std::string overload_candidates(const Library& library, const VelkAssemblyInfo& assembly,
                                const std::string& klass, const std::string& method, size_t arity);

}  // namespace capstan_cli
