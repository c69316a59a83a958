// Linked into every GoogleTest program: each test runs under the shared watchdog, so
// one that hangs ends its program with a failure long before the runner's time-out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/WatchdogSupport.h"

namespace {

// Seconds a single test may take; the runner's own limit is 300 s.
long LimitSeconds() {
    const char* text = std::getenv("ORLAVEX_TEST_LIMIT_S");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? value : 240;
}

class TWatchdogListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        Dog = std::make_unique<TWatchdog>(std::string(info.test_suite_name()) + "." + info.name(),
                                          TWatchdog::TMs(LimitSeconds() * 1000), nullptr, TWatchdog::TMs(0));
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Dog.reset(); }
    std::unique_ptr<TWatchdog> Dog;
};

const bool Registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TWatchdogListener);
    return true;
}();

}  // namespace
