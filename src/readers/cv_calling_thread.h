#pragma once
// OpenCV steps kept on the calling thread.
#include <exception>

#include <opencv2/core/utility.hpp>

namespace moravel::readers {

// Runs `steps` with every OpenCV parallel loop inside them on the calling
// thread. A page's mask and crop steps are many short OpenCV calls, and the
// workers woken for each spin afterwards for longer than the work they share.
// OpenCV runs a loop started while one of its parallel regions is open in
// line, and `steps` run inside a region of one item. The flag is OpenCV's,
// for the whole process: another thread's loops meanwhile run in line too,
// for the few milliseconds these steps take.
template <class Steps>
void run_on_calling_thread(Steps&& steps) {
    std::exception_ptr failure;
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
        try {
            steps();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace moravel::readers
