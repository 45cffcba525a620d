// The shell keeps our standard input open for as long as it runs and closes
// it when it quits; end of input is therefore our signal to stop.
#pragma once

namespace demo {

class RequestLog;

// Starts a detached thread that reads standard input to its end, logs that,
// and ends the process with exit code 0.
void exit_when_stdin_ends(RequestLog& log);

}  // namespace demo
