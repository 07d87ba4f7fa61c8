#pragma once
#include <stdexcept>
#include <string>

namespace moravel {

// A failure whose message is meant for the user.
class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace moravel
