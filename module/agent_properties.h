/* SPDX-License-Identifier: Apache-2.0 */
// agent_properties.h - the module's reader of the agent properties file
// (key=value lines issued by the identity server) and its eight handlers.
#ifndef VLAA_AGENT_PROPERTIES_H
#define VLAA_AGENT_PROPERTIES_H

#include "agent.h"

// Reads velmora_agent_configuration_file into the record: values are copied
// into pconf, the file is opened in ptemp. Returns 0, or -1 when start-up
// must fail (a file-level problem, a line without '=', or a rejected value;
// every problem has been logged, rejected values also counted).
int read_velmoraagent_properties_file(modvlaa_config *config, apr_pool_t *pconf, apr_pool_t *ptemp);

// How one properties line reads. For kAssignment, key and value point into
// the line (cut in place); the value has no surrounding white space.
enum class PropertyLine { kSkip, kNoKey, kNoAssignment, kAssignment };
PropertyLine split_property_line(char *line, char **key, char **value);

// Property handlers: (record, value); nothing happens for a null record.
// They return 0 when the value was taken, -1 when it was rejected (logged
// and counted in error_count).
extern "C" {
int set_modvlaa_velmora_cookie_name(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_cookie_path(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_cookie_domain(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_token_lifetime(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_cipher_suite_id(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_use_cookie(modvlaa_config *config, const char *value) noexcept;
int set_modvlaa_velmora_token_notbefore_tolerance(modvlaa_config *config,
                                                  const char *value) noexcept;
int set_modvlaa_velmora_obfuscate_password(modvlaa_config *config, const char *value) noexcept;
}

#endif  // VLAA_AGENT_PROPERTIES_H
