// Text made in chunks on one thread and written to a stream on another, so
// that making the next chunk overlaps writing the last: a long listing then
// takes as long as the slower of the two, not both together. The chunks
// reach the stream whole and in order, each written and flushed on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace kerv {

class ChunkWriter {
public:
    // Each chunk has room for `capacity` bytes. The writing thread is
    // started with the first chunk handed over.
    ChunkWriter(std::ostream& out, std::size_t capacity);
    // Writes what was handed over (unless the stream has failed), then ends
    // the writing thread; what is still being filled is dropped.
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // The chunk being filled: its text ends at end().
    char* end() { return filling_.text.get() + filling_.size; }
    std::size_t size() const { return filling_.size; }
    std::size_t room() const { return filling_.capacity - filling_.size; }
    // The text up to `end` is part of the chunk.
    void wrote(char* end) { filling_.size = static_cast<std::size_t>(end - filling_.text.get()); }
    // At least `bytes` of room, the chunk grown if it must.
    void reserve(std::size_t bytes);

    // Hands the chunk over to be written and starts an empty one, waiting
    // for one if every chunk is in the writer's hands. False once the
    // stream has failed; rethrows what writing to it threw. (Where no
    // thread can be started, the chunk is written here and then.) The
    // writer takes chunks in batches, unless one is wanted `soon`, as text
    // that has waited long enough for a reader to see it.
    bool handOver(bool soon = false);
    // Whether writing has failed, as far as this thread has seen yet: a
    // cheap look, for a filler that hands over seldom.
    bool failing() const { return failing_.load(std::memory_order_relaxed); }

    // Hands over the chunk, if it holds anything, and waits until every
    // chunk is written: whether the stream is still good. A text that
    // never filled a chunk is written here, with no thread started.
    bool finish();

private:
    struct Chunk {
        std::unique_ptr<char[]> text;
        std::size_t capacity = 0;
        std::size_t size = 0;
    };

    void writeChunks();
    // Writes the chunk being filled on this thread, before or instead of
    // the writing thread: whether the stream is still good.
    bool writeHere();
    void markFailed();
    // False once writing failed; rethrows what it threw. Under the lock.
    bool goodLocked() const;
    void stopThread();

    static constexpr std::size_t chunkCount = 16;  // being filled, waiting and being written
    // A filler kept waiting for an empty chunk is woken when this many are
    // free, not at each one: fewer wake-ups when the stream is the slower.
    static constexpr std::size_t wakeWhenFree = chunkCount / 2;
    // And a writer waiting for text, when this many chunks wait for it:
    // fewer wake-ups when the stream is the faster.
    static constexpr std::size_t wakeWhenWaiting = chunkCount / 2;

    std::ostream& out_;
    std::size_t capacity_;
    Chunk filling_;
    std::size_t made_ = 1;  // chunks made so far, up to chunkCount

    std::mutex mutex_;
    std::condition_variable handedOver_;  // a chunk to write, or the end
    std::condition_variable freed_;       // empty chunks to fill, or a failure
    std::deque<Chunk> waiting_;           // handed over, not yet written
    std::vector<Chunk> empty_;            // written, to be filled again
    bool writing_ = false;                // a chunk is being written
    bool writerWaits_ = false;
    bool fillerWaits_ = false;
    bool soon_ = false;  // the chunks waiting are to be written without waiting for more
    bool ending_ = false;
    bool failed_ = false;
    bool unthreaded_ = false;
    std::atomic<bool> failing_ = false;  // failed_, for failing()  // no thread could be started: chunks written as handed over
    std::exception_ptr thrown_;
    std::thread thread_;
};

}  // namespace kerv
