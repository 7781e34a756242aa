// SPDX-License-Identifier: Apache-2.0
// token_blanking.cpp - a token handed over in the query string is a live
// session until its renew-until: the access log (%r, %U%q, %q) and
// mod_status's request column must not keep it. The agent has answered such
// a request with a redirect or a refusal, so nothing reads it afterwards.
#include "token_blanking.h"

#include <apr_tables.h>
#include <httpd.h>
#include <scoreboard.h>

#include "../agent.h"
#include "decision.h"
#include "request_text.h"

namespace {

bool was_decided(const request_rec *r) {
    for (const request_rec *request = r; request != nullptr; request = request->next) {
        if (apr_table_get(request->notes, VLAA_DECISION_NOTE) != nullptr) return true;
    }
    return false;
}

// `*text` without the value of any `name`=value pair; unchanged when there
// is none (or the pool gives out: then the text cannot be made safe here,
// and the access log is the host's).
void blank_in(apr_pool_t *pool, char **text, const char *name) {
    const char *blanked = redact_token_values(pool, *text, name);
    if (blanked != nullptr) *text = const_cast<char *>(blanked);
}

// The fields the access log writes (%r, %U%q, %q); the blanked request line
// is also the one the hook below copies to the status board.
void blank_request(request_rec *r, const char *name) {
    const char *args = r->args;
    blank_in(r->pool, &r->args, name);
    if (args == r->args) return;
    blank_in(r->pool, &r->the_request, name);
    blank_in(r->pool, &r->unparsed_uri, name);
    blank_in(r->pool, &r->parsed_uri.query, name);
}

}  // namespace

extern "C" int modvlaa_blank_handed_over_token(request_rec *r) noexcept {
    if (r == nullptr || r->server == nullptr || !was_decided(r)) return DECLINED;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    if (config == nullptr || config->urlsafe_cookie_name == nullptr) return DECLINED;
    for (request_rec *request = r; request != nullptr; request = request->next) {
        if (request->args != nullptr) blank_request(request, config->urlsafe_cookie_name);
    }
    // httpd copied the request line to the status board just before the log
    // phase; copy the blanked one over it, or mod_status may show the token.
    if (r->connection != nullptr && r->connection->sbh != nullptr)
        ap_update_child_status(static_cast<ap_sb_handle_t *>(r->connection->sbh), SERVER_BUSY_LOG,
                               r);
    return DECLINED;
}
