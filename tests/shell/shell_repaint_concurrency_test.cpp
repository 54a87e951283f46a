// Repaint requests from many threads wake the loop with one event, and none is lost.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/shell/repaint.hpp"

namespace veltra::shell {
namespace {

class ShellRepaint : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        type_ = SDL_RegisterEvents(1);
        detail::bind_repaint_event(type_);
    }
    void TearDown() override {
        detail::unbind_repaint_event();
        SDL_Quit();
    }
    int take_repaints() {
        int n = 0;
        SDL_Event ev;
        SDL_PumpEvents();
        while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, type_, type_) == 1) {
            ++n;
            detail::repaint_event_taken();
        }
        return n;
    }
    Uint32 type_ = 0;
};

TEST_F(ShellRepaint, ManyRequestsFromManyThreadsGiveOneWakeUp) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) request_repaint();
        });
    }
    threads.clear();
    EXPECT_EQ(take_repaints(), 1);
    // Once taken, the next request wakes the loop again.
    request_repaint();
    EXPECT_EQ(take_repaints(), 1);
    EXPECT_EQ(take_repaints(), 0);
}

TEST_F(ShellRepaint, RequestsRacingTheLoopNeverLeaveItAsleep) {
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::jthread asker([&] {
        while (!stop) {
            request_repaint();
            ++requests;
        }
    });
    while (requests < 20000) take_repaints();
    stop = true;
    asker.join();
    take_repaints();
    // The pending mark never sticks: a request after the last frame still wakes the loop.
    request_repaint();
    EXPECT_EQ(take_repaints(), 1);
}

TEST(ShellRepaintUnbound, RequestsWithoutARunningShellDoNothing) {
    const auto sent = detail::repaint_events_sent();
    request_repaint();
    EXPECT_EQ(detail::repaint_events_sent(), sent);
}

}  // namespace
}  // namespace veltra::shell
