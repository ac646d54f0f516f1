// Taking in frames allocates nothing: every allocation the main thread makes inside
// update() is counted by a replacement operator new.
#include <cstdlib>
#include <new>

#include "kinect_fixture.h"

// GCC pairs the free() below with the malloc() above only across the replacement, and
// warns about what it takes for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (tCounting) ++tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kinect_test {
namespace {

TEST_F(KinectTest, TakingInFramesAllocatesNothing) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    sensor.update(); // the first update logs the open, as a line does, before any frame

    long allocations = 0;
    for (uint64_t i = 1; i <= 5; ++i) {
        fakenect::queueDepthFrame(h, depthFrame(static_cast<uint16_t>(600 * i)));
        fakenect::queueVideoFrame(h, videoFrame(static_cast<uint8_t>(i)));
        ASSERT_TRUE(fakenect::waitForDelivered(h, i, i));
        tAllocations = 0;
        tCounting = true;
        sensor.update();
        const bool isNew = sensor.isFrameNew();
        tCounting = false;
        allocations += tAllocations;
        ASSERT_TRUE(isNew);
        ASSERT_TRUE(sensor.isFrameNewDepth());
        ASSERT_EQ(sensor.getPixels()[0], static_cast<unsigned char>(i));
    }
    EXPECT_EQ(allocations, 0);

    // The counter works: a vector made while counting is seen.
    tAllocations = 0;
    tCounting = true;
    std::vector<int> probe(16);
    tCounting = false;
    EXPECT_EQ(tAllocations, 1);
}

} // namespace
} // namespace kinect_test
