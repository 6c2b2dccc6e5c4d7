/*
 * Passes text between two threads by moving buffers, never copying them. The filling thread moves
 * its full chunk into waiting_; the writing thread swaps that whole queue out, writes it with the
 * lock let go, and puts the emptied buffers in empty_ for refilling. The mutex guards both queues
 * and the flags about waiting and failure, while filling_ belongs to the filling thread alone.
 * Call finish() after the last chunk, since the destructor drops a partly filled one.
 */
#include "run/chunk_writer.h"

#include <cstring>
#include <system_error>
#include <utility>

namespace kerv {

namespace {

// Writes a chunk's text to `out` and flushes it: whether `out` is still good.
bool writeWhole(std::ostream& out, const char* text, std::size_t size) {
    out.write(text, static_cast<std::streamsize>(size));
    out.flush();
    return static_cast<bool>(out);
}

// Wakes a thread waiting on `condition`, the lock let go meanwhile so that
// the woken thread does not wait for it at once.
void notifyUnlocked(std::unique_lock<std::mutex>& lock, std::condition_variable& condition) {
    lock.unlock();
    condition.notify_one();
    lock.lock();
}

}  // namespace

ChunkWriter::ChunkWriter(std::ostream& out, std::size_t capacity) : out_(out), capacity_(capacity) {
    filling_.text = std::make_unique_for_overwrite<char[]>(capacity);
    filling_.capacity = capacity;
}

ChunkWriter::~ChunkWriter() { stopThread(); }

void ChunkWriter::reserve(std::size_t bytes) {
    if (room() >= bytes) return;
    // Grown to exactly what is needed: 100 bytes held and 50 wanted in a chunk of 120 give 150.
    // The larger buffer stays in circulation afterwards.
    const std::size_t capacity = filling_.size + bytes;
    auto text = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(text.get(), filling_.text.get(), filling_.size);
    filling_.text = std::move(text);
    filling_.capacity = capacity;
}

bool ChunkWriter::handOver(bool soon) {
    if (!thread_.joinable() && !unthreaded_) {
        try {
            thread_ = std::thread([this] { writeChunks(); });
        } catch (const std::system_error&) {
            unthreaded_ = true;  // no thread to be had: written here, in turn
        }
    }
    if (unthreaded_) return writeHere();
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(filling_));
    // Sticky, so that an ordinary chunk does not cancel an earlier urgent one; the writer clears
    // it on taking a batch.
    soon_ = soon_ || soon;
    if (writerWaits_ && (soon_ || waiting_.size() >= wakeWhenWaiting)) notifyUnlocked(lock, handedOver_);
    // made_ counts the constructor's chunk, so at most 15 more are made, and only while none is
    // free.
    if (empty_.empty() && made_ < chunkCount) {
        ++made_;
        lock.unlock();
        filling_ = Chunk{std::make_unique_for_overwrite<char[]>(capacity_), capacity_, 0};
        lock.lock();
    } else {
        if (empty_.empty()) {
            fillerWaits_ = true;
            // This cannot deadlock: with all 16 chunks in the writer's hands, either its batch
            // still has 8 to free, or more than 8 are waiting, enough to start the next batch.
            // After a failure one empty chunk is enough.
            freed_.wait(lock, [&] { return !empty_.empty() && (empty_.size() >= wakeWhenFree || failed_); });
            fillerWaits_ = false;
        }
        filling_ = std::move(empty_.back());
        empty_.pop_back();
    }
    return goodLocked();
}

bool ChunkWriter::finish() {
    if (!thread_.joinable() && !unthreaded_) return writeHere();  // all of it in one chunk: no thread needed
    if (filling_.size > 0 && !handOver(true)) return false;
    if (unthreaded_) return !failed_;
    std::unique_lock lock(mutex_);
    // Fewer than 8 chunks may be waiting; without this the writer would sleep on and the wait
    // below would never end.
    soon_ = true;
    if (writerWaits_) notifyUnlocked(lock, handedOver_);
    fillerWaits_ = true;
    // An empty waiting_ is not enough, as the writer may still hold a batch it swapped out.
    freed_.wait(lock, [&] { return waiting_.empty() && !writing_; });
    fillerWaits_ = false;
    return goodLocked();
}

bool ChunkWriter::writeHere() {
    if (!failed_ && !writeWhole(out_, filling_.text.get(), filling_.size)) markFailed();
    // Emptied even after a failure, so the caller has room to go on.
    filling_.size = 0;
    return !failed_;
}

void ChunkWriter::markFailed() {
    failed_ = true;
    failing_.store(true, std::memory_order_relaxed);
}

bool ChunkWriter::goodLocked() const {
    if (thrown_) std::rethrow_exception(thrown_);
    return !failed_;
}

void ChunkWriter::writeChunks() {
    std::deque<Chunk> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = [&] { return waiting_.size() >= wakeWhenWaiting || (soon_ && !waiting_.empty()) || ending_; };
        if (!due()) {
            writerWaits_ = true;
            handedOver_.wait(lock, due);
            writerWaits_ = false;
        }
        if (waiting_.empty()) return;  // ending, with everything written
        // Every chunk waiting, written in turn; each given back once written.
        batch.swap(waiting_);
        soon_ = false;
        writing_ = true;
        while (!batch.empty()) {
            Chunk chunk = std::move(batch.front());
            batch.pop_front();
            // After a failure chunks are still given back, unwritten, or a filler waiting for one
            // would hang.
            const bool write = !failed_;
            lock.unlock();
            bool good = true;
            std::exception_ptr thrown;
            if (write) {
                try {
                    good = writeWhole(out_, chunk.text.get(), chunk.size);
                } catch (...) {
                    thrown = std::current_exception();
                    good = false;
                }
            }
            lock.lock();
            chunk.size = 0;
            empty_.push_back(std::move(chunk));
            if (!good) markFailed();
            if (thrown && !thrown_) thrown_ = thrown;
            if (batch.empty()) writing_ = false;
            if (fillerWaits_ && (empty_.size() >= wakeWhenFree || failed_ || (!writing_ && waiting_.empty()))) {
                notifyUnlocked(lock, freed_);
            }
        }
    }
}

void ChunkWriter::stopThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the writer cannot miss it between testing its condition and
        // falling asleep.
        ending_ = true;
    }
    handedOver_.notify_one();
    thread_.join();
}

}  // namespace kerv
