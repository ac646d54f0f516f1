// The bus's arithmetic: which frame and packet each microframe carries, and each packet's fate.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "usb_bus.h"

namespace {

using namespace usbkinect::bus;

struct Frame {
    int64_t number;
    int64_t firstSlot, lastSlot;
    uint32_t timestamp;
};

std::vector<Frame> frames(const StreamParams& p, int64_t slots) {
    FrameSchedule schedule(p);
    std::vector<Frame> out;
    for (int64_t i = 0; i < slots; ++i) {
        const Slot s = schedule.next();
        if (!s.data) continue;
        if (s.packet == 0) out.push_back({s.frame, i, i, s.timestamp});
        EXPECT_EQ(s.timestamp, out.back().timestamp) << "one stamp in all packets of a frame";
        out.back().lastSlot = i;
    }
    return out;
}

StreamParams depth() {
    StreamParams p;
    p.frameBytes = 640 * 480 * 11 / 8;
    p.dataPerPacket = 1748;
    p.startDelaySlots = 1200;
    p.jitterSlots = 4;
    p.seed = 7;
    return p;
}

TEST(Bus, ReservationAndPacketsPerFrame) {
    EXPECT_EQ(reservedBytes(0x0bc0), 2 * (960 + 38));
    EXPECT_LE(3 * reservedBytes(0x0bc0), kPeriodicBudget); // a second sensor's depth fits
    EXPECT_GT(4 * reservedBytes(0x0bc0), kPeriodicBudget); // its video does not
    EXPECT_EQ(packetsPerFrame(422400, 1748), 242);
    EXPECT_EQ(packetsPerFrame(640 * 480, 1908), 162);
    EXPECT_EQ(packetsPerFrame(1280 * 1024, 1908), 687);
}

// Depth at 30 Hz: 242 packets in consecutive microframes, frames 266 or 267 microframes apart
// give or take the jitter, the first after the start-up delay; the same seed the same slots.
TEST(Bus, FramesFallDueOnTheFrameClockWithJitter) {
    std::vector<Frame> f = frames(depth(), 8000 * 10);
    f.pop_back(); // perhaps cut short by the end of the ten seconds
    ASSERT_GT(f.size(), 290u);
    EXPECT_GE(f[0].firstSlot, 1200);
    std::map<int64_t, int> gaps;
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].number, int64_t(i)); // none skipped
        EXPECT_EQ(f[i].lastSlot - f[i].firstSlot + 1, 242);
        if (i > 0) {
            const int64_t gap = f[i].firstSlot - f[i - 1].firstSlot;
            EXPECT_NEAR(double(gap), 8000.0 / 30, 9.0);
            ++gaps[gap];
            EXPECT_NEAR(double(f[i].timestamp - f[i - 1].timestamp), 2e6, 10.0 * kTicksPerSlot);
        }
    }
    EXPECT_GT(gaps.size(), 4u) << "frames exactly regular";
    const std::vector<Frame> again = frames(depth(), 8000 * 10);
    ASSERT_EQ(again.size(), f.size() + 1);
    for (std::size_t i = 0; i < f.size(); ++i)
        EXPECT_EQ(again[i].timestamp, f[i].timestamp);
    StreamParams other = depth();
    other.seed = 8;
    EXPECT_NE(frames(other, 8000)[1].timestamp, f[1].timestamp);
}

// 1280 x 1024 asks for 15 Hz but takes 687 microframes a frame: the bus allows 11.6, every
// frame starts as the one before ends, and the frames that fell due meanwhile are skipped.
TEST(Bus, ABusSlowerThanTheFrameRateSendsTheNewestFrame) {
    StreamParams p;
    p.fps = 15;
    p.frameBytes = 1280 * 1024;
    p.dataPerPacket = 1908;
    const std::vector<Frame> f = frames(p, 8000 * 10);
    EXPECT_NEAR(double(f.size()), 10 * 8000.0 / 687, 1.0);
    bool skipped = false;
    for (std::size_t i = 1; i < f.size(); ++i) {
        EXPECT_EQ(f[i].firstSlot, f[i - 1].lastSlot + 1);
        skipped = skipped || f[i].number > f[i - 1].number + 1;
    }
    EXPECT_TRUE(skipped);
}

TEST(Bus, NoFrameWithoutDelivery) {
    StreamParams p = depth();
    p.deliver = false;
    EXPECT_TRUE(frames(p, 8000).empty());
}

// Each loss model over 100 000 packets: how many are lost, the longest run of losses, and the
// other fates.
struct LossCase {
    const char* name;
    LossParams params;
    double lostMin, lostMax;
    int longestRun; // of losses, at least (or exactly, for the periodic and total forms)
    bool exactRun;
    Fate other; // the fate besides Arrives and Lost that must occur, Arrives: none
};

TEST(Bus, PacketFates) {
    LossParams every;
    every.every = 3;
    LossParams random;
    random.random = 0.02;
    LossParams burst = random;
    burst.burst = 8;
    LossParams total;
    total.total = true;
    LossParams errors;
    errors.errors = 0.05;
    LossParams garbled;
    garbled.garbled = 0.05;
    const LossCase cases[] = {
        {"every 3rd", every, 1.0 / 3, 1.0 / 3, 1, true, Fate::Arrives},
        {"random", random, 0.015, 0.025, 2, false, Fate::Arrives},
        {"bursts of 8", burst, 0.015, 0.025, 8, true, Fate::Arrives},
        {"total", total, 7.0 / 8, 7.0 / 8, 7, true, Fate::Arrives},
        {"errors", errors, 0, 0, 0, true, Fate::Error},
        {"garbled", garbled, 0, 0, 0, true, Fate::BadMagic},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketFates fates(c.params);
        int lost = 0, run = 0, longest = 0;
        std::map<Fate, int> seen;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            const Fate f = fates.next(i);
            ++seen[f];
            run = f == Fate::Lost ? run + 1 : 0;
            longest = std::max(longest, run);
            lost += f == Fate::Lost;
        }
        EXPECT_GE(double(lost) / n, c.lostMin - 1e-4);
        EXPECT_LE(double(lost) / n, c.lostMax + 1e-4);
        if (c.exactRun && c.params.burst == 1) {
            EXPECT_EQ(longest, c.longestRun);
        } else {
            EXPECT_GE(longest, c.longestRun); // bursts may touch
        }
        if (c.other != Fate::Arrives) {
            EXPECT_NEAR(double(seen[c.other]) / n, c.other == Fate::Error ? 0.05 : 0.025, 0.005);
            if (c.other == Fate::BadMagic) {
                EXPECT_NEAR(double(seen[Fate::BadFlag]) / n, 0.025, 0.005);
            }
        }
    }
    // The same seed, the same fates; another seed, others.
    PacketFates a(burst), b(burst);
    LossParams reseeded = burst;
    reseeded.seed = 2;
    PacketFates c(reseeded);
    int same = 0, differ = 0;
    for (int i = 0; i < 10000; ++i) {
        const Fate fa = a.next(i);
        same += fa == b.next(i);
        differ += fa != c.next(i);
    }
    EXPECT_EQ(same, 10000);
    EXPECT_GT(differ, 0);
}

} // namespace
