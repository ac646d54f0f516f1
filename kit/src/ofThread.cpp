#include "ofThread.h"

ofThread::~ofThread() {
    // A subclass must stop its own thread in its destructor, since threadedFunction is gone
    // by the time we get here; this join only guards against a leaked std::thread.
    stopThread();
    if (thread_.joinable() && !isCurrentThread()) thread_.join();
}

void ofThread::startThread(bool blocking) {
    if (running_.load(std::memory_order_acquire)) return;
    if (thread_.joinable() && !isCurrentThread())
        thread_.join(); // reap a thread that ended by itself
    blocking_ = blocking;
    running_.store(true, std::memory_order_release);
    thread_ = std::thread(&ofThread::run, this);
}

void ofThread::stopThread() {
    running_.store(false, std::memory_order_release);
}

void ofThread::waitForThread(bool callStopThread) {
    if (callStopThread) stopThread();
    if (thread_.joinable() && !isCurrentThread()) thread_.join();
}

bool ofThread::isThreadRunning() const {
    return running_.load(std::memory_order_acquire);
}

bool ofThread::lock() {
    if (blocking_) {
        mutex_.lock();
        return true;
    }
    return mutex_.try_lock();
}

void ofThread::unlock() {
    mutex_.unlock();
}

bool ofThread::isCurrentThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void ofThread::run() {
    threadedFunction();
    running_.store(false, std::memory_order_release);
}
