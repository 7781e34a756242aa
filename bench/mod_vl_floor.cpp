// SPDX-License-Identifier: Apache-2.0
// mod_vl_floor.cpp - the least an agent of this token format can do inside
// Apache, built only for bench/peers.py and never installed: read the
// session cookie, zephyl_decode, and for "refresh" also move the inactivity
// limit, zephyl_encode and set the cookie. No validation, no exposure, no
// logging: whatever the agent costs above it is the agent's own code. It
// reaches the library through its public header only, as the agent does.
//
//   LoadModule vl_floor_module .../bench/mod_vl_floor.so
//   VlFloorAgentConfigurationFile /path/VelmoraAgent.properties
//   VlFloorCookieName VLSESSION
//   <Location /floor-refresh/>  VlFloor refresh  </Location>
//   <Location /floor-decode/>   VlFloor decode   </Location>
//
// A request whose cookie does not open is answered 401, so that a benchmark
// run with a wrong token cannot pass for a fast one.
// clang-format off
#include <httpd.h>  // first: the other httpd headers rely on its types
// clang-format on
#include <apr_strings.h>
#include <http_config.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <cstring>
#include <ctime>

#include "zephyl.h"

extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA vl_floor_module;
APLOG_USE_MODULE(vl_floor);

namespace {

constexpr char kInactivityLimitField[] = "not-on-or-after";

enum class Mode { off, decode, refresh };

struct floor_server {
    const char *properties;
    const char *cookie_name;
    long lifetime;
    zephyl_instance *instance;  // made at start-up, read only afterwards
};

struct floor_directory {
    Mode mode;
};

floor_server *server_of(server_rec *s) {
    return static_cast<floor_server *>(ap_get_module_config(s->module_config, &vl_floor_module));
}

// The value of the first "name=" cookie, copied into the request pool.
const char *cookie_value(request_rec *r, const char *name) {
    const char *header = apr_table_get(r->headers_in, "Cookie");
    if (header == nullptr) return nullptr;
    const size_t name_length = std::strlen(name);
    for (const char *p = std::strstr(header, name); p != nullptr;
         p = std::strstr(p + name_length, name)) {
        const bool starts = p == header || p[-1] == ' ' || p[-1] == ';';
        if (!starts || p[name_length] != '=') continue;
        const char *value = p + name_length + 1;
        const char *end = std::strchr(value, ';');
        return end != nullptr ? apr_pstrmemdup(r->pool, value, static_cast<size_t>(end - value))
                              : value;
    }
    return nullptr;
}

void refresh(request_rec *r, const floor_server *server, zephyl_tokendata *token) {
    if (zephyl_set_payload_time(&token->payload, kInactivityLimitField,
                                time(nullptr) + server->lifetime) != 0)
        return;
    token->payload_length = static_cast<int32_t>(std::strlen(token->payload));
    char *text = zephyl_encode(server->instance, token, r, nullptr, nullptr);
    if (text == nullptr) return;
    apr_table_addn(
        r->err_headers_out, "Set-Cookie",
        apr_pstrcat(r->pool, server->cookie_name, "=", text, ";path=/;HttpOnly", nullptr));
    zephyl_free(text);
}

extern "C" int floor_handler(request_rec *r) noexcept {
    const auto *directory = static_cast<const floor_directory *>(
        ap_get_module_config(r->per_dir_config, &vl_floor_module));
    if (directory == nullptr || directory->mode == Mode::off || r->main != nullptr) return DECLINED;
    const floor_server *server = server_of(r->server);
    const char *cookie = cookie_value(r, server->cookie_name);
    zephyl_tokendata token;
    std::memset(&token, 0, sizeof token);
    if (cookie == nullptr ||
        zephyl_decode(server->instance, cookie, &token, r, nullptr, nullptr) != 0) {
        zephyl_free_tokendata(&token);
        return HTTP_UNAUTHORIZED;
    }
    if (directory->mode == Mode::refresh) refresh(r, server, &token);
    zephyl_free_tokendata(&token);
    return DECLINED;
}

apr_status_t release_instance(void *instance) noexcept {
    zephyl_release_instance(static_cast<zephyl_instance *>(instance));
    return APR_SUCCESS;
}

extern "C" int floor_post_config(apr_pool_t *pconf, apr_pool_t *, apr_pool_t *,
                                 server_rec *s) noexcept {
    floor_server *server = server_of(s);
    if (server->properties == nullptr) return OK;
    if (zephyl_initialize() != 0) return HTTP_INTERNAL_SERVER_ERROR;
    zephyl_set_module_servrec(s);
    server->instance = zephyl_create_instance();
    if (server->instance == nullptr ||
        set_velmoraagent_configuration_file(server->instance, server->properties) != 0) {
        ap_log_error(APLOG_MARK, APLOG_CRIT, 0, s, "vl_floor: cannot read %s", server->properties);
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    apr_pool_cleanup_register(pconf, server->instance, release_instance, apr_pool_cleanup_null);
    // Virtual hosts share the main server's instance.
    for (server_rec *v = s->next; v != nullptr; v = v->next) *server_of(v) = *server;
    return OK;
}

extern "C" const char *set_properties(cmd_parms *cmd, void *, const char *value) noexcept {
    server_of(cmd->server)->properties = ap_server_root_relative(cmd->pool, value);
    return nullptr;
}

extern "C" const char *set_cookie_name(cmd_parms *cmd, void *, const char *value) noexcept {
    server_of(cmd->server)->cookie_name = value;
    return nullptr;
}

extern "C" const char *set_mode(cmd_parms *, void *config, const char *value) noexcept {
    auto *directory = static_cast<floor_directory *>(config);
    if (std::strcmp(value, "refresh") == 0) {
        directory->mode = Mode::refresh;
    } else if (std::strcmp(value, "decode") == 0) {
        directory->mode = Mode::decode;
    } else {
        return "VlFloor takes refresh or decode";
    }
    return nullptr;
}

extern "C" void *create_server(apr_pool_t *pool, server_rec *) noexcept {
    auto *server = static_cast<floor_server *>(apr_pcalloc(pool, sizeof(floor_server)));
    server->cookie_name = "VLSESSION";
    server->lifetime = 3600;
    return server;
}

extern "C" void *create_directory(apr_pool_t *pool, char *) noexcept {
    return apr_pcalloc(pool, sizeof(floor_directory));
}

using Take1 = const char *(*)(cmd_parms *, void *, const char *) noexcept;
using AnyFunction = void (*)();

cmd_func as_command(Take1 handler) {
    return reinterpret_cast<cmd_func>(reinterpret_cast<AnyFunction>(handler));
}

const command_rec floor_commands[] = {
    AP_INIT_TAKE1("VlFloorAgentConfigurationFile", as_command(set_properties), nullptr, RSRC_CONF,
                  "agent properties file (password, cipher suite)"),
    AP_INIT_TAKE1("VlFloorCookieName", as_command(set_cookie_name), nullptr, RSRC_CONF,
                  "session cookie name"),
    AP_INIT_TAKE1("VlFloor", as_command(set_mode), nullptr, ACCESS_CONF, "refresh or decode"),
    {nullptr, {nullptr}, nullptr, 0, RAW_ARGS, nullptr},
};

extern "C" void register_hooks(apr_pool_t *) noexcept {
    ap_hook_post_config(floor_post_config, nullptr, nullptr, APR_HOOK_MIDDLE);
    // First, as the agent's own handler, and declining, so the file is served.
    ap_hook_handler(floor_handler, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
}

}  // namespace

extern "C" {
module AP_MODULE_DECLARE_DATA vl_floor_module = {
    STANDARD20_MODULE_STUFF, create_directory,    nullptr, create_server, nullptr, floor_commands,
    register_hooks,          AP_MODULE_FLAG_NONE,
};
}
