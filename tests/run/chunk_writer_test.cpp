// Chunks made on one thread and written on another: whole, in order, soon
// when asked, and stopped by a stream that fails or throws.
#include "run/chunk_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace kerv {
namespace {

using namespace std::chrono_literals;

// Keeps each write apart; may be slowed, fail after some writes (the write
// refused, or an exception thrown).
class RecordingBuffer : public std::streambuf {
public:
    std::chrono::microseconds delay{0};
    std::size_t failAfter = SIZE_MAX;
    bool throws = false;

    std::vector<std::string> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        if (writes_.size() >= failAfter) {
            if (throws) throw std::runtime_error("the disk has gone");
            return 0;
        }
        writes_.emplace_back(text, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> writes_;
};

// Chunk i: its number, then letters up to `bytes` bytes.
std::string chunkText(std::size_t i, std::size_t bytes) {
    std::string text = std::to_string(i) + ':';
    while (text.size() < bytes) text += static_cast<char>('a' + text.size() % 26);
    return text;
}

void fill(ChunkWriter& chunks, const std::string& text) {
    chunks.reserve(text.size());
    chunks.wrote(std::copy(text.begin(), text.end(), chunks.end()));
}

// Waits until `done` holds, for at most 20 s (what the writing thread does
// comes without a hand-over to wait for).
template <class Done>
void waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(ChunkWriter, ChunksReachTheStreamWholeAndInOrder) {
    // A stream faster than the filler, and one slower (the filler waits for
    // empty chunks); one chunk larger than the room it was given.
    for (const auto delay : {0us, 300us}) {
        RecordingBuffer buffer;
        buffer.delay = delay;
        std::ostream out(&buffer);
        std::vector<std::string> expected;
        {
            ChunkWriter chunks(out, 1000);
            for (std::size_t i = 0; i < 100; ++i) {
                expected.push_back(chunkText(i, i == 50 ? 5000 : 100 + 7 * i));
                fill(chunks, expected.back());
                ASSERT_TRUE(chunks.handOver());
            }
            EXPECT_TRUE(chunks.finish());
            EXPECT_EQ(buffer.writes().size(), expected.size()) << "all written when finish returns";
        }
        EXPECT_EQ(buffer.writes(), expected) << delay.count() << " µs a write";
    }
}

TEST(ChunkWriter, WhatNeverFilledAChunkIsWrittenAtTheEnd) {
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    ChunkWriter chunks(out, 1000);
    fill(chunks, "4 layers: 0 1 2 3\n");
    EXPECT_TRUE(buffer.writes().empty());
    EXPECT_TRUE(chunks.finish());
    EXPECT_EQ(buffer.writes(), std::vector<std::string>{"4 layers: 0 1 2 3\n"});
}

TEST(ChunkWriter, AChunkWantedSoonIsWrittenWithoutWaitingForMore) {
    // A listing that finds few polytypes shows each as it is found.
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    ChunkWriter chunks(out, 1000);
    fill(chunks, "found after a long search\n");
    ASSERT_TRUE(chunks.handOver(true));
    waitUntil([&] { return !buffer.writes().empty(); });
    EXPECT_EQ(buffer.writes(), std::vector<std::string>{"found after a long search\n"});
    EXPECT_TRUE(chunks.finish());
}

TEST(ChunkWriter, ChunksHandedOverAreWrittenWhenTheFillerGivesUp) {
    // The listing stopped by an exception: what it had handed over still goes out.
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    {
        ChunkWriter chunks(out, 1000);
        for (std::size_t i = 0; i < 3; ++i) {
            fill(chunks, chunkText(i, 10));
            ASSERT_TRUE(chunks.handOver());
        }
        fill(chunks, "never handed over");
    }
    EXPECT_EQ(buffer.writes(), (std::vector<std::string>{chunkText(0, 10), chunkText(1, 10), chunkText(2, 10)}));
}

TEST(ChunkWriter, AFailingStreamStopsTheFiller) {
    RecordingBuffer buffer;
    buffer.failAfter = 3;
    std::ostream out(&buffer);
    ChunkWriter chunks(out, 1000);
    std::size_t handedOver = 0;
    while (handedOver < 10000) {
        fill(chunks, chunkText(handedOver, 100));
        ++handedOver;
        if (!chunks.handOver()) break;
    }
    EXPECT_LT(handedOver, 100u) << "the filler is told soon";
    EXPECT_FALSE(chunks.finish());
    EXPECT_EQ(buffer.writes().size(), 3u);
}

TEST(ChunkWriter, AFailedWriteIsSeenWithoutHandingOverAgain) {
    // A sparse listing hands over seldom; a reader gone must still stop it soon.
    RecordingBuffer buffer;
    buffer.failAfter = 0;
    std::ostream out(&buffer);
    ChunkWriter chunks(out, 1000);
    fill(chunks, "the only record for a long while\n");
    chunks.handOver(true);
    waitUntil([&] { return chunks.failing(); });
    EXPECT_TRUE(chunks.failing());
    EXPECT_FALSE(chunks.finish());
}

TEST(ChunkWriter, WhatTheStreamThrowsReachesTheFiller) {
    RecordingBuffer buffer;
    buffer.failAfter = 1;
    buffer.throws = true;
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);
    ChunkWriter chunks(out, 1000);
    const auto listing = [&] {
        for (std::size_t i = 0; i < 10000; ++i) {
            fill(chunks, chunkText(i, 100));
            chunks.handOver();
        }
        chunks.finish();
    };
    EXPECT_THROW(listing(), std::runtime_error);
    EXPECT_EQ(buffer.writes().size(), 1u);
}

}  // namespace
}  // namespace kerv
