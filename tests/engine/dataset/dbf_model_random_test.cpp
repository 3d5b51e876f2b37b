// Randomized model test of the dataset: random sequences of inserts, edits,
// field and memo writes, posts, cancels, deletions, moves, searches (index
// and scan ways), lookups, index switches, filters and a master link, each
// compared with the in-memory model (dataset_model.h) after every step;
// every so often and at the end the dataset is closed and opened again and
// compared once more, and the index file is verified against the table.
//
// LIPIDIA_MODEL_STEPS sets the steps per seed (default 5,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/engine/dataset/dataset_fixture.h"
#include "tests/engine/dataset/dataset_model.h"

namespace {

int StepsPerSeed() {
    const char* env = std::getenv("LIPIDIA_MODEL_STEPS");
    if (env && std::atoi(env) > 0) return std::atoi(env);
    return 5000;
}

class DatasetModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DatasetModel, FollowsTheModel) {
    dbftest::TTempDir dir;
    dsmodel::TDatasetModel model(dir.path);
    std::mt19937 rng(GetParam());
    const int steps = StepsPerSeed();
    std::vector<std::string> recent;
    auto fail = [&](int step, const std::string& diff) {
        std::string trail;
        for (const std::string& s : recent) trail += "  " + s + "\n";
        FAIL() << "seed " << GetParam() << " step " << step << ":\n" << diff << "\nlast steps:\n" << trail << "model:\n" << model.Dump();
    };
    for (int step = 0; step < steps; ++step) {
        const dsmodel::TStep s = dsmodel::RandomStep(rng);
        recent.push_back(dsmodel::Describe(s));
        if (recent.size() > 12) recent.erase(recent.begin());
        std::string diff = model.Apply(s);
        if (!diff.empty()) return fail(step, diff);
        if (step % 500 == 499) {
            diff = model.Reopen();
            if (diff.empty()) diff = model.Verify();
            if (!diff.empty()) return fail(step, "after reopening: " + diff);
        }
    }
    std::string diff = model.Reopen();
    if (diff.empty()) diff = model.Verify();
    if (!diff.empty()) return fail(steps, "at the end: " + diff);
    EXPECT_GT(model.RecordCount(), 20) << "the run made too few records to mean much";
}

INSTANTIATE_TEST_SUITE_P(Seeds, DatasetModel, ::testing::Values(1u, 20261221u, 77u));

}  // namespace
