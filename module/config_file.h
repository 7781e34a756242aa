/* SPDX-License-Identifier: Apache-2.0 */
// config_file.h - the module configuration file: the module's directives,
// one per line as "Key value", read at the point where
// VelmoraConfigurationFile names it.
#ifndef VLAA_CONFIG_FILE_H
#define VLAA_CONFIG_FILE_H

#include "agent.h"

// Splits one line (already cut at its line feed) in place. False for a
// blank or comment line; otherwise key and value point into the line: the
// key up to the first white space, the value the rest without surrounding
// white space, both cut at the first '#'.
bool split_configuration_line(char *line, char **key, char **value);

// Counts a refused value in error_count and, for the first one, keeps where
// its directive stands (name, line and file of the host's configuration) in
// first_refused_directive, so that start-up can name it.
void count_directive_error(const cmd_parms *cmd, modvlaa_config *config);

// The row of `table` that a module configuration file may use for this key
// (exact name, one argument, with a handler), or null.
const command_rec *find_file_directive(const command_rec *table, const char *key);

// Calls a row's one-argument handler; returns its refusal (null when it
// took the value or counted the refusal itself).
const char *call_modvlaa_directive(const command_rec *row, cmd_parms *cmd, void *dir,
                                   const char *value);

// Reads the file at the absolute path and applies its lines, each a row of
// `table`, with the given command parameters. A file that is already being
// read (named by itself, directly or through others) is refused. Problems
// are logged and counted in the record's error_count.
void read_modvlaa_configuration_file(cmd_parms *cmd, void *dir, modvlaa_config *config,
                                     const char *path, const command_rec *table);

#endif  // VLAA_CONFIG_FILE_H
