#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// The loop engine's one background thread. It runs the newest job it was handed: a
// job handed in while another waits replaces it, and a running job is told to give
// up as soon as a newer one arrives (its result could no longer be installed). So a
// host tempo ramp costs one build at a time, not one thread per tempo step.
//
// A std::thread, so that destruction really joins it: JUCE detaches its threads and
// they run their last instructions after stopThread returns, which a host unloading
// the plug-in right after deleting it would cut short.
class LoopBuilder
{
public:
    // A job polls superseded() between its steps and returns early when it says so.
    using Superseded = std::function<bool()>;
    using Job = std::function<void (const Superseded& superseded)>;

    LoopBuilder() = default;
    ~LoopBuilder();

    // Message thread. The thread starts with the first job.
    void submit (Job job);

    // Drops the waiting job, tells the running one to give up and joins the thread.
    // Jobs submitted afterwards are dropped.
    void shutdown();

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;
    Job pending;
    std::atomic<uint32_t> submitted { 0 };
    std::atomic<bool> stopping { false };
    std::thread worker;

    LoopBuilder (const LoopBuilder&) = delete;
    LoopBuilder& operator= (const LoopBuilder&) = delete;
};
