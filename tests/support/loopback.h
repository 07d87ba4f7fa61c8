#pragma once

namespace moravel::test {

// A loopback port that was bound and released without listening, so a
// connection to it is refused at once.
int closed_loopback_port();

}  // namespace moravel::test
