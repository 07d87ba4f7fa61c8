#pragma once
// GET /manifests/{name}.json and /updates/{name}: the update files of the
// folder named at the server's start (404 "This server offers no updates."
// without one). Served before sign-in: the files are signed and public.
#include "server/api.h"
#include "server/server.h"

namespace moravel::server {

void register_update_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);

}  // namespace moravel::server
