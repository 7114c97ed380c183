#pragma once

#include <functional>

#include "http/request.h"
#include "http/response_writer.h"

namespace httpd {

// A request handler. It runs on the connection's own thread and writes the whole reply to w.
using Handler = std::function<void(ResponseWriter& w, Request& r)>;

}  // namespace httpd
