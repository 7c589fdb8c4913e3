/*
 * A mutex-guarded slot and a counter link the submitting thread to the worker: submit fills the
 * slot and raises the count, run empties it and remembers the count, and a later mismatch tells
 * the job it is stale.
 */
#include "LoopBuilder.h"

LoopBuilder::~LoopBuilder() { shutdown(); }

void LoopBuilder::submit (Job job)
{
    std::lock_guard<std::mutex> guard (lock);
    if (stopping.load())
        return;
    pending = std::move (job);
    submitted.fetch_add (1); // supersedes the job that is running now
    if (! worker.joinable())
        worker = std::thread ([this] { run(); });
    wake.notify_one();
}

void LoopBuilder::shutdown()
{
    // Declared outside the locked block, so the waiting job's captures are destroyed after the
    // mutex is released.
    Job dropped;
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping.store (true);
        dropped = std::move (pending);
        pending = nullptr;
        wake.notify_one();
    }
    if (worker.joinable())
        worker.join();
}

void LoopBuilder::run()
{
    for (;;)
    {
        Job job;
        uint32_t ticket = 0;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return stopping.load() || pending != nullptr; });
            if (stopping.load())
                return;
            job = std::move (pending);
            pending = nullptr;
            ticket = submitted.load();
        }
        job ([this, ticket] { return stopping.load() || submitted.load() != ticket; });
    }
}
