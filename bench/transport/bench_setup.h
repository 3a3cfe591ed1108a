#pragma once

namespace vt::bench {

// Keeps a benchmark's log lines away from the user's folders and the terminal.
void quietLogging();

}  // namespace vt::bench
