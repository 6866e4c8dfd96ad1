// capstan: a command-line host of the library.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "command.h"
#include "json.h"

namespace capstan_cli {
namespace {
FILE* g_output = nullptr;
}

FILE* cli_output() { return g_output ? g_output : stdout; }
void set_cli_output(FILE* out) { g_output = out; }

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
const std::vector<std::string> kGlobalValueOptions = {"--resources", "--library", "--runtime"};
const std::vector<std::string> kGlobalFlagOptions = {"--help"};

bool listed(const std::vector<std::string>& options, const std::string& option) {
    for (const auto& o : options)
        if (o == option) return true;
    return false;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: capstan COMMAND [ARGS] [--resources DIR] [--library FILE] [--runtime mono|dotnet]\n\n"
                 "  --resources DIR  directory holding halyard.dll (default: the installed\n"
                 "                   resource directory beside the library, else the library's)\n"
                 "  --library FILE   libcapstan.so to load (default: the installed one beside\n"
                 "                   capstan, else ../lib)\n"
                 "  --runtime NAME   the run time to use, mono or dotnet (sets CAPSTAN_RUNTIME;\n"
                 "                   default: the library's own choice)\n"
                 "  --               ends the options: every word after it is an argument\n\n"
                 "commands:\n");
    for (const auto& [name, command] : commands())
        std::fprintf(out, "  %s %s\n      %s\n", name.c_str(), command.usage, command.summary);
}

bool takes_value(const Command& command, const std::string& option) {
    return listed(kGlobalValueOptions, option) || listed(command.value_options, option);
}

bool is_flag(const Command& command, const std::string& option) {
    return listed(kGlobalFlagOptions, option) || listed(command.flag_options, option);
}

// A word written as an option: "--" and more, or one dash and a letter (-json). A lone
// "-" and negative numbers are arguments.
bool looks_like_option(const std::string& word) {
    if (word.rfind("--", 0) == 0) return true;
    return word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
}

// Every word that looks like an option must be an option the command knows; after a
// bare "--" every word is positional.
Args parse(const Command& command, int argc, char** argv) {
    Args args;
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (options_end || !looks_like_option(word)) {
            args.positional.push_back(word);
        } else if (word == "--") {
            options_end = true;
        } else if (takes_value(command, word)) {
            if (i + 1 >= argc) throw Failure{word + " needs a value", 2};
            args.options[word] = argv[++i];
        } else if (is_flag(command, word)) {
            args.options[word] = "";
        } else {
            // Options take two dashes: say so for one written with one.
            std::string doubled = "-" + word;
            bool known = word[1] != '-' && (takes_value(command, doubled) || is_flag(command, doubled));
            throw Failure{std::string("unknown option ") + word + " for " + command.name +
                              (known ? " (options begin with two dashes: " + doubled + ")"
                                     : std::string(" (see capstan ") + command.name + " --help)"),
                          2};
        }
    }
    return args;
}

// With --json, a failure is a document on standard output too: the library's status
// (null when no library call failed) and the message.
bool wants_json(const Command& command, int argc, char** argv) {
    if (!listed(command.flag_options, "--json")) return false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) return false;
        if (!std::strcmp(argv[i], "--json")) return true;
    }
    return false;
}

void print_json_failure(const Failure& failure) {
    JsonWriter json;
    json.begin_object().key("status");
    if (failure.has_status)
        json.value(failure.status);
    else
        json.null();
    json.key("message").value(failure.message).end_object();
    std::fprintf(cli_output(), "%s\n", json.str().c_str());
    std::fflush(cli_output());
}

// After a catalogue call's status line: why it failed, when the library says (an older
// library without the export says nothing).
void print_reason(const Library* library) {
    if (!library || !library->TrelGetLastCatalogueFailure) return;
    char text[4096];
    if (library->TrelGetLastCatalogueFailure(text, sizeof text) > 0) std::fprintf(stderr, "capstan: reason: %s\n", text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    auto found = commands().find(argv[1]);
    if (found == commands().end() && looks_like_option(argv[1])) {
        std::fprintf(stderr, "capstan: unknown option %s (see capstan --help)\n", argv[1]);
        return 2;
    }
    if (found == commands().end()) {
        std::fprintf(stderr, "capstan: unknown command '%s' (see capstan --help)\n", argv[1]);
        return 2;
    }
    const Command& command = found->second;
    // Until the command line is parsed, a --json anywhere counts.
    bool json = wants_json(command, argc, argv);
    const Library* loaded = nullptr;
    try {
        Args args = parse(command, argc, argv);
        json = listed(command.flag_options, "--json") && args.has("--json");
        if (args.has("--help")) {
            std::printf("usage: capstan %s %s\n  %s\n", command.name, command.usage, command.summary);
            return 0;
        }
        if (args.has("--runtime")) {
            const std::string runtime = args.get("--runtime");
            if (runtime != "mono" && runtime != "dotnet")
                throw Failure{"--runtime takes mono or dotnet, not '" + runtime + "'", 2};
            // Read by the library when it first chooses, which is after this.
            setenv("CAPSTAN_RUNTIME", runtime.c_str(), 1);
        }
        const Library& library = load_library(args.get("--library"));
        loaded = &library;
        std::string resources = args.get("--resources", default_resource_directory(library));
        if (need(library.InitCapstan, "InitCapstan")(resources.c_str()) != 1)
            throw Failure{"InitCapstan failed for resource directory '" + resources + "'", 1};
        return command.run(library, args);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "capstan: %s\n", failure.message.c_str());
        // Only a catalogue command's status is a catalogue call's (a bridge command may
        // list candidates through the catalogue on its way to a failure of its own).
        static const char* const catalogue[] = {"namespaces", "class", "ctors", "methods", "props", "strong-name"};
        bool listing = false;
        for (const char* name : catalogue) listing = listing || !std::strcmp(command.name, name);
        if (failure.has_status && listing) print_reason(loaded);
        if (json && !failure.json_written) print_json_failure(failure);
        return failure.exit_code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capstan: %s\n", e.what());
        if (json) print_json_failure(Failure{e.what(), 1});
        return 1;
    }
}
