// The read-only JSON API for scripts: the controllers, one controller's arrays, drives and
// sensors, and the events the service has read. Built from what the service keeps; it
// never asks a controller. docs/api.md shows every answer.
#pragma once

#include <string>
#include <string_view>

class CBaseHttpProxyServer;

namespace api {

struct ApiAnswer {
    int status = 200;
    std::string body;  // JSON
};

// path is the request target without its query; it starts with "/api".
ApiAnswer AnswerApi(CBaseHttpProxyServer& server, std::string_view path);

// {"error":{"status":404,"message":"..."}}
std::string ErrorBody(int status, std::string_view message);

}  // namespace api
