/*
 * Turns an exception derived from std::exception into its text; other exceptions pass through.
 */
#include "support/failure.h"

#include <exception>

namespace moravel::test {

std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace moravel::test
