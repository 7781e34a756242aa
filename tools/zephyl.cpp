// SPDX-License-Identifier: Apache-2.0
// zephyl.cpp - entry of the zephyl command-line tool: picks the command.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

const char kUsage[] =
    "usage: zephyl COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  decode [TOKEN|@FILE|-] open a token and show its payload and session times\n"
    "  encode [KEY=VALUE..]   build a token from a payload\n"
    "  check-config FILE      report what an agent properties file holds\n"
    "    [--previous OLD]     and whether it and OLD form a key rollover pair\n"
    "  new-properties FILE    write a properties file with a random password\n"
    "  version                print the library version\n"
    "\n"
    "Run `zephyl COMMAND --help` for the options of a command.\n"
    "The library reads ZEPHYL_DEFAULT_SALT, ZEPHYL_OBFUSCATION_KEY and\n"
    "ZEPHYL_OBFUSCATION_IV from the environment, as the web server does.\n";

// The run function gets main's own argc and argv unshifted, so the command name is still at
// argv[1].
struct Command {
    const char *name;
    int (*run)(int, char **);
};

const char kVersionHelp[] =
    "usage: zephyl version\n"
    "\n"
    "Prints the version of the token library the tool runs with.\n"
    "\n"
    "Exit status: 0; 2 usage error.\n";

int version_command(int argc, char **argv) {
    cli::Arguments args;
    int status = cli::kExitOk;
    // The empty option list means this command adds no options of its own. A false result means
    // the command is finished, and status holds its exit code.
    if (!cli::start_command(argc, argv, {}, kVersionHelp, args, &status)) return status;
    if (!args.words.empty()) return cli::fail(cli::kExitUsage, "version takes no arguments");
    std::printf("%s\n", get_zephyl_library_version());
    return cli::kExitOk;
}

const Command kCommands[] = {
    {"decode", cli::decode_command},
    {"encode", cli::encode_command},
    {"check-config", cli::check_config_command},
    {"new-properties", cli::new_properties_command},
    {"version", version_command},
    {"--version", version_command},
};

}  // namespace

int main(int argc, char **argv) {
    zephyl_set_log_function(cli::library_log);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "-h") == 0 || std::strcmp(name, "--help") == 0 ||
        std::strcmp(name, "help") == 0) {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    for (const Command &command : kCommands)
        if (std::strcmp(name, command.name) == 0) {
            try {
                return command.run(argc, argv);
            } catch (...) {
                return cli::fail(cli::kExitUsage, "out of memory");
            }
        }
    return cli::fail(cli::kExitUsage,
                     std::string("unknown command \"") + name + "\" (see zephyl --help)");
}
