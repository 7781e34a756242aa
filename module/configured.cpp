// SPDX-License-Identifier: Apache-2.0
// configured.cpp - looks for the module's directives in the host's
// configuration tree. The directive table is the one list of names, so
// every directive counts, including ones added later.
#include "configured.h"

#include <strings.h>

#include "directives.h"

namespace {

bool is_agent_directive(const char *name) {
    if (name == nullptr) return false;
    for (const command_rec *row = modvlaa_cmds; row->name != nullptr; ++row) {
        if (strcasecmp(row->name, name) == 0) return true;
    }
    return false;
}

}  // namespace

bool names_agent_directive(const ap_directive_t *tree) noexcept {
    for (const ap_directive_t *node = tree; node != nullptr; node = node->next) {
        if (is_agent_directive(node->directive) || names_agent_directive(node->first_child)) {
            return true;
        }
    }
    return false;
}
