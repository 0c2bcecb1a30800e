// Tasks as child processes: every index runs once, failures are reported by index whatever the
// order they end in, and a program that cannot start fails its tasks instead of hanging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/farm/local_executor.h"

namespace quillset {
namespace {

TEST(RunTasksLocallyTest, ReportsTheFailedIndices) {
    const std::vector<int32_t> indices = {0, 1, 2, 3, 4, 5};
    for (const int32_t jobs : {1, 3}) {
        std::vector<int32_t> ended;
        // Index 1 and 4 fail; later ones sleep less, so they end out of order.
        const std::vector<int32_t> failed = RunTasksLocally(
            "/bin/sh", indices, jobs,
            [](int32_t i) {
                return std::vector<std::string>{"-c", "sleep 0.0" + std::to_string(5 - i) + "; exit " +
                                                          std::to_string(i % 3 == 1 ? 1 : 0)};
            },
            [&](int32_t index, bool) { ended.push_back(index); });
        EXPECT_EQ(failed, (std::vector<int32_t>{1, 4})) << jobs;
        EXPECT_EQ(ended.size(), indices.size()) << jobs;
    }
    const std::vector<int32_t> missing =
        RunTasksLocally("/nonexistent/program", {7, 8}, 2, [](int32_t) { return std::vector<std::string>{}; });
    EXPECT_EQ(missing, (std::vector<int32_t>{7, 8}));
}

} // namespace
} // namespace quillset
