// A bounded wait for a condition, for tests that watch another process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Asks done() every 20 ms until it holds or the limit has passed; its last
// answer.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace TestSupport
