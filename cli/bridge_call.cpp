// capstan call [--domain DIR [--name NAME] [--app NAME]] ASSEMBLY CLASS METHOD [ARG...] [--json]
#include <stdexcept>

#include "bridge_session.h"

namespace capstan_cli {
namespace {

using namespace capstan_cli::bridge;

int run(const Library& library, const Args& args) {
    const auto& p = args.positional;
    if (p.size() < 3)
        throw Failure{std::string("usage: capstan call ") + kSessionUsage + " ASSEMBLY CLASS METHOD [ARG...]", 2};
    std::vector<Argument> arguments;
    // With "mscorlib System.Math Max int:3 int:4", p[3] and p[4] become the arguments. The empty
    // braces pass no variables, which only a script has. Bad text ends with status 2, like wrong
    // usage, before a session is made.
    try {
        for (size_t i = 3; i < p.size(); ++i) arguments.push_back(parse_argument(p[i], {}));
    } catch (const std::invalid_argument& e) {
        throw Failure{e.what(), 2};
    }
    Session session(library, args);
    CallResult result = session.invoke(Target::Static(p[0], p[1]), p[2], arguments);
    JsonWriter json;
    // Reached only once invoke() has returned, so status 0 can be written outright. The object
    // stays open here, because show() is handed the same writer for the result.
    if (args.has("--json"))
        json.begin_object().key("assembly").value(p[0]).key("class").value(p[1]).key("method").value(p[2])
            .key("status").value(0);
    show(session, std::move(result), args.has("--json") ? &json : nullptr);
    session.finish();
    return 0;
}

// The constant exists for its initializer, which registers the command during static
// initialization.
const bool registered = register_command(
    {"call", "[--domain DIR [--name NAME] [--app NAME]] ASSEMBLY CLASS METHOD [ARG...] [--json]",
     "call a static method through the domain agent and print its result; ARG is int:N, "
     "long:N, double:X, bool:true|false, string:TEXT, an array KIND[]:A,B (empty: KIND[]:) "
     "or null, optionally TYPE= in front",
     session_options(), run, {"--json"}});

}  // namespace
}  // namespace capstan_cli
