// capstan: a command-line host of the library.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "command.h"

namespace capstan_cli {

bool register_command(const Command& command) {
    const_cast<std::map<std::string, Command>&>(commands()).emplace(command.name, command);
    return true;
}

const std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}

}  // namespace capstan_cli

using namespace capstan_cli;

namespace {

// Options every command takes.
const std::vector<std::string> kGlobalValueOptions = {"--resources", "--library"};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: capstan COMMAND [ARGS] [--resources DIR] [--library FILE]\n\n"
                 "  --resources DIR  directory holding halyard.dll (default: the installed\n"
                 "                   resource directory beside the library, else the library's)\n"
                 "  --library FILE   libcapstan.so to load (default: the installed one beside\n"
                 "                   capstan, else ../lib)\n\n"
                 "commands:\n");
    for (const auto& [name, command] : commands())
        std::fprintf(out, "  %s %s\n      %s\n", name.c_str(), command.usage, command.summary);
}

bool takes_value(const Command& command, const std::string& option) {
    for (const auto& o : kGlobalValueOptions)
        if (o == option) return true;
    for (const auto& o : command.value_options)
        if (o == option) return true;
    return false;
}

Args parse(const Command& command, int argc, char** argv) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0 && word.size() > 2) {
            if (takes_value(command, word)) {
                if (i + 1 >= argc) throw Failure{word + " needs a value", 2};
                args.options[word] = argv[++i];
            } else {
                args.options[word] = "";
            }
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    auto found = commands().find(argv[1]);
    if (found == commands().end()) {
        std::fprintf(stderr, "capstan: unknown command '%s' (see capstan --help)\n", argv[1]);
        return 2;
    }
    const Command& command = found->second;
    try {
        Args args = parse(command, argc, argv);
        if (args.has("--help")) {
            std::printf("usage: capstan %s %s\n  %s\n", command.name, command.usage, command.summary);
            return 0;
        }
        const Library& library = load_library(args.get("--library"));
        std::string resources = args.get("--resources", default_resource_directory(library));
        if (need(library.InitCapstan, "InitCapstan")(resources.c_str()) != 1)
            throw Failure{"InitCapstan failed for resource directory '" + resources + "'", 1};
        return command.run(library, args);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "capstan: %s\n", failure.message.c_str());
        return failure.exit_code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capstan: %s\n", e.what());
        return 1;
    }
}
