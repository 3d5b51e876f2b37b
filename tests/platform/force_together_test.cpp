// Forcing several files together: every file forced once, each answer in
// its place, the files that can be forced at once forced at the same time
// (also in a child process of a program that has forced before).
#include "platform/force_together.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "platform/file.h"
#include "tests/engine/table/helpers/test_files.h"

using namespace platform;
using testing_files::Child;

namespace {

// Meets the forces that run at once: each waits until `expected` of them
// have arrived, for at most two seconds.
class TMeeting {
public:
    explicit TMeeting(int expected) : expected_(expected) {}
    bool Arrive() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (++arrived_ == expected_) all_.notify_all();
        return all_.wait_for(guard, std::chrono::seconds(2), [this] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int expected_;
    int arrived_ = 0;
};

class TForcedFile : public TFile {
public:
    TForcedFile(bool alongside, bool answer, TMeeting* meeting)
        : alongside_(alongside), answer_(answer), meeting_(meeting) {}
    int64_t ReadAt(void*, int64_t, int64_t) override { return 0; }
    int64_t WriteAt(const void*, int64_t length, int64_t) override { return length; }
    int64_t Size() override { return 0; }
    bool Truncate(int64_t) override { return true; }
    bool Flush() override {
        ++forces;
        if (alongside_) met = meeting_->Arrive();
        return answer_;
    }
    bool FlushesAlongsideOthers() const override { return alongside_; }
    TLockResult LockRange(int64_t, int64_t) override { return lrLocked; }
    bool UnlockRange(int64_t, int64_t) override { return true; }

    int forces = 0;
    bool met = false;

private:
    bool alongside_, answer_;
    TMeeting* meeting_;
};

struct TCase {
    bool Alongside;
    bool Answer;
};

// Forces the files of cases; true when each was forced once, its answer is
// in its place and every file forced alongside met all the others.
testing::AssertionResult ForcesTogether(const std::vector<TCase>& cases) {
    int together = 0;
    for (const TCase& c : cases) together += c.Alongside;
    TMeeting meeting(together);
    std::vector<std::unique_ptr<TForcedFile>> files;
    std::vector<TFile*> storages;
    for (const TCase& c : cases) {
        files.push_back(std::make_unique<TForcedFile>(c.Alongside, c.Answer, &meeting));
        storages.push_back(files.back().get());
    }
    std::unique_ptr<bool[]> ok(new bool[cases.size()]);
    for (size_t i = 0; i < cases.size(); ++i) ok[i] = !cases[i].Answer;
    FlushTogether(storages.data(), ok.get(), storages.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        if (files[i]->forces != 1) return testing::AssertionFailure() << "file " << i << " forced " << files[i]->forces << " times";
        if (ok[i] != cases[i].Answer) return testing::AssertionFailure() << "file " << i << ": wrong answer";
        if (cases[i].Alongside && !files[i]->met)
            return testing::AssertionFailure() << "file " << i << " was not forced at the same time as the others";
    }
    return testing::AssertionSuccess();
}

TEST(FlushTogether, ForcesEachFileOnceAndAnswersForEach) {
    const std::vector<std::vector<TCase>> sets = {
        {{true, true}},
        {{true, true}, {true, false}},
        {{true, false}, {false, false}, {true, true}, {false, true}, {true, true}},
        {{false, true}, {false, false}},
        {{true, true}, {true, true}, {true, true}, {true, true}, {true, true}, {true, true}, {true, true},
         {true, true}, {true, false}, {true, true}},
    };
    for (size_t s = 0; s < sets.size(); ++s) {
        EXPECT_TRUE(ForcesTogether(sets[s])) << "set " << s;
        EXPECT_TRUE(ForcesTogether(sets[s])) << "set " << s << ", again";
    }
}

TEST(FlushTogether, AChildOfAProgramThatForcedBeforeForcesTogetherToo) {
    ASSERT_TRUE(ForcesTogether({{true, true}, {true, true}, {true, true}}));
    Child child([](const Child::Channel&) {
        ::alarm(20);  // a child left waiting for its parent's threads is ended
        return ForcesTogether({{true, true}, {true, false}, {true, true}}) ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
