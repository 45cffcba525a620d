// One HTTP exchange: read a request head, answer it, log it, close.
#pragma once

#include "net.h"

namespace demo {

class RequestLog;

void serve_connection(net::Socket socket, RequestLog& log);

}  // namespace demo
