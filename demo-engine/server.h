// The accept loop: one short-lived thread per connection, with a cap.
#pragma once

#include "net.h"

namespace demo {

class RequestLog;

// Serves connections from `listener` until the process ends; never returns.
[[noreturn]] void serve_forever(net::Listener& listener, RequestLog& log);

}  // namespace demo
