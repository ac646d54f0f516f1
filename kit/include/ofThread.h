#pragma once
// Thread class: a running flag, one mutex, start, stop and wait. Subclasses override
// threadedFunction and poll isThreadRunning() to know when to stop.
#include <atomic>
#include <mutex>
#include <thread>

class ofThread {
public:
    ofThread() = default;
    virtual ~ofThread(); // stops and joins a thread still running
    ofThread(const ofThread&) = delete;
    ofThread& operator=(const ofThread&) = delete;

    void startThread(bool blocking = true);         // no-op while a thread runs
    void stopThread();                              // ask the thread to stop (clears the flag)
    void waitForThread(bool callStopThread = true); // join, without a time limit
    bool isThreadRunning() const; // flag set by start, cleared by stop or by the thread's end
    bool lock();                  // take the mutex (blocking mode) or try it
    void unlock();
    bool isCurrentThread() const; // called from the thread itself

protected:
    virtual void threadedFunction() {}
    std::mutex mutex_;

private:
    void run();
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool blocking_ = true;
};
