#pragma once
#include <functional>
#include <string>

namespace moravel::test {

// The text of the failure `fn` raised, or "" when it succeeded.
std::string failure_of(const std::function<void()>& fn);

}  // namespace moravel::test
