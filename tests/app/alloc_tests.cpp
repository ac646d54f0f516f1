// Once the first frames have passed, the application's mask and blob step allocates nothing
// per frame except inside OpenCV's contour search. This program counts allocations itself: it
// replaces the global operator new (every C++ allocation, OpenCV's included: each cv::Mat buffer
// also costs one `new UMatData`) and interposes the C allocator (malloc, calloc, realloc,
// posix_memalign, aligned_alloc, memalign), where cv::fastMalloc ends up. Counts are kept
// apart for the main thread and for OpenCV's worker threads.
#include "depth_scene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> gCounting{false};
std::atomic<unsigned long> gNewMain{0}, gNewWorkers{0}, gMallocMain{0}, gMallocWorkers{0};
thread_local bool tMainThread = false;

void noteNew() {
    if (gCounting.load(std::memory_order_relaxed)) (tMainThread ? gNewMain : gNewWorkers)++;
}
void noteMalloc() {
    if (gCounting.load(std::memory_order_relaxed)) (tMainThread ? gMallocMain : gMallocWorkers)++;
}

void* newBlock(std::size_t n, std::size_t align = 0) {
    noteNew();
    if (n == 0) n = 1;
    void* p = align ? __libc_memalign(align, n) : __libc_malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

extern "C" {
void* malloc(size_t n) {
    noteMalloc();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    noteMalloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    noteMalloc();
    return __libc_realloc(p, n);
}
void free(void* p) {
    __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n) {
    noteMalloc();
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n) {
    noteMalloc();
    return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n) {
    noteMalloc();
    return __libc_memalign(align, n);
}
}

void* operator new(std::size_t n) {
    return newBlock(n);
}
void* operator new[](std::size_t n) {
    return newBlock(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return newBlock(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return newBlock(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return newBlock(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return newBlock(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}

namespace {

struct Counts {
    unsigned long newMain = 0, mallocMain = 0, newWorkers = 0, mallocWorkers = 0;
    unsigned long main() const { return newMain + mallocMain; }
    Counts& operator+=(const Counts& o) {
        newMain += o.newMain;
        mallocMain += o.mallocMain;
        newWorkers += o.newWorkers;
        mallocWorkers += o.mallocWorkers;
        return *this;
    }
};

template <class F> Counts count(F&& work) {
    gNewMain = gNewWorkers = gMallocMain = gMallocWorkers = 0;
    gCounting = true;
    work();
    gCounting = false;
    return {gNewMain.load(), gMallocMain.load(), gNewWorkers.load(), gMallocWorkers.load()};
}

class SteadyFrames : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i)
            frames.push_back(makeSceneFrame(i));
    }
    const SceneFrame& frame(size_t i) const { return frames[i % frames.size()]; }
    std::vector<SceneFrame> frames;
    SceneTracker tracker;
};

TEST(CountingAllocator, SeesCppAndOpenCvAllocations) {
    const Counts c = count([] {
        std::vector<int> v(100);
        cv::Mat m(64, 64, CV_8UC1); // fastMalloc for the pixels, new for its UMatData
        v[1] = m.rows;
    });
    EXPECT_GE(c.newMain, 2u);
    EXPECT_GE(c.mallocMain, 1u);
    const Counts w = count([] { std::thread([] { std::vector<int> v(10); }).join(); });
    EXPECT_GE(w.newWorkers, 1u);
}

TEST_F(SteadyFrames, MaskAndBlobStepAllocatesNoMoreThanTheBareContourSearch) {
    // The same contour search made directly on OpenCV, with its own reused outline vector,
    // over the same sequence of masks: what it allocates is the search's own storage, and
    // the step (copies, gray image, thresholds, AND, our blob records) adds nothing to it.
    cv::Mat work(480, 640, CV_8UC1);
    std::vector<std::vector<cv::Point>> bare;
    auto bareSearch = [&] {
        tracker.mask().getCvImage().copyTo(work);
        work.row(0).setTo(0);
        work.row(479).setTo(0);
        work.col(0).setTo(0);
        work.col(639).setTo(0);
        cv::findContours(work, bare, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    };
    // First pass over the frames: blob records grow to the most blobs and the longest
    // outline seen, and both outline vectors to their largest; after it they are refilled.
    long firstNew = 0, firstMalloc = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Counts c = count([&] { tracker.step(frame(i)); });
        const Counts b = count(bareSearch);
        firstNew += static_cast<long>(c.newMain) - static_cast<long>(b.newMain);
        firstMalloc += static_cast<long>(c.mallocMain) - static_cast<long>(b.mallocMain);
    }
    std::printf("mask and blob step, frames 0-%zu: %ld new + %ld malloc beyond the bare search "
                "(first frame, blob records growing)\n",
                frames.size() - 1, firstNew, firstMalloc);

    // OpenCV's worker threads set up their thread-local state (RNG, TLS slots) the first
    // time each of them joins a parallel loop, a few blocks per thread, once; that can cost
    // the calling thread a block too, in whichever of the two searches it falls. On a busy
    // machine the workers join late, so a frame during which a worker allocated is left out
    // of the comparison, and there are enough frames that 40 are compared.
    const unsigned long perThreadOnce = 8;
    const unsigned long threads = static_cast<unsigned long>(cv::getNumThreads());
    const size_t kFrames = 40 + perThreadOnce * threads;
    Counts ours, theirs;
    unsigned long workers = 0;
    int compared = 0;
    for (size_t i = frames.size(); i < frames.size() + kFrames; ++i) {
        int blobs = 0;
        const Counts o = count([&] { blobs = tracker.step(frame(i)); });
        const Counts t = count(bareSearch);
        ASSERT_GE(blobs, 3);
        const unsigned long workerBlocks =
            o.newWorkers + o.mallocWorkers + t.newWorkers + t.mallocWorkers;
        workers += workerBlocks;
        if (workerBlocks != 0) continue;
        ++compared;
        ours.newMain += o.newMain;
        ours.mallocMain += o.mallocMain;
        theirs += t;
    }
    EXPECT_LE(workers, perThreadOnce * threads);
    ASSERT_GE(compared, 40);
    // Under load about one run in a hundred still has one cv::Mat (a new and a malloc) more on
    // one side, in our step or in the bare search alike, with no worker allocating: OpenCV's own
    // scheduling. A block per frame of our own would be 40 or more.
    const auto near = [](unsigned long a, unsigned long b) { return a <= b + 2 && b <= a + 2; };
    EXPECT_PRED2(near, ours.newMain, theirs.newMain);
    EXPECT_PRED2(near, ours.mallocMain, theirs.mallocMain);
    std::printf("mask and blob step, %d of the next %zu frames: %lu new + %lu malloc (bare "
                "cv::findContours: %lu new + %lu malloc)\n",
                compared, kFrames, ours.newMain, ours.mallocMain, theirs.newMain,
                theirs.mallocMain);
    std::printf("worker threads: %lu blocks (first use of %lu threads)\n", workers, threads);

    // Repeating one frame, only the search's fixed storage is left.
    tracker.step(frame(0));
    const Counts same = count([&] { tracker.step(frame(0)); });
    std::printf("mask and blob step, same frame again: %lu new + %lu malloc\n", same.newMain,
                same.mallocMain);
    EXPECT_LE(same.main(), 8u);
}

} // namespace

int main(int argc, char** argv) {
    tMainThread = true;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
