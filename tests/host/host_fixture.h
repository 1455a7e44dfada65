// The host library started as a host starts it (RaInitialiseDLL on the kit
// beside the test program) and stopped after each test, with a scratch
// folder for model and session files.
#ifndef QUARN_TESTS_HOST_HOST_FIXTURE_H
#define QUARN_TESTS_HOST_HOST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "quarn/ra.h"
#include "quarn/ripoly.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarn-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Kernel notices shown as message boxes close by themselves.
        WnTestSetDialogTimeLimit(5000);
        ASSERT_EQ(RaInitialiseDLL(), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RaTerminateDLL(), 0u);
        WnTestSetDialogTimeLimit(0);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string path(const std::string &name) const { return folder + "/" + name; }
    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

    std::string folder;
};

// Ends the program when it is not disarmed in time: a render or a window
// loop that never returns must not hang the run.
class HostWatchdog {
public:
    HostWatchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_disarmed; })) {
                  fprintf(stderr, "watchdog: %s\n", what);
                  std::abort();
              }
          }) {}
    ~HostWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

// A closed box mesh of six quads between two corners.
inline RtPrim *hostMeshBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                            {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const RtNat32 counts[6] = {4, 4, 4, 4, 4, 4};
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions{};
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(6, nullptr, counts, indices, 1, &world, &positions);
}

#endif
