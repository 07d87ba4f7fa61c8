#pragma once
#include <string>

namespace moravel::test {

// A loopback port that was bound and released without listening, so a
// connection to it is refused at once, and a server started next can take it.
int closed_loopback_port();

// A socket listening on 127.0.0.1 at a free port, which goes to `port`;
// -1 when none could be made.
int listening_loopback_socket(int backlog, int& port);

// A connection to `port` on 127.0.0.1 from a chosen loopback address (all of
// 127/8 is loopback); -1 when refused.
int connect_from(const std::string& source, int port);

}  // namespace moravel::test
