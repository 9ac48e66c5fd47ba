// The spool: every message kept until acknowledged, in sequence order across
// runs, within its bound with the minute summaries kept longest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "sounder/campaign/publish_spool.h"
#include "read_only_folder.h"

namespace fs = std::filesystem;

namespace {

struct SpoolFolder {
    fs::path path = fs::temp_directory_path() / ("spool_test_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    SpoolFolder() { fs::remove_all(path); }
    ~SpoolFolder() { fs::remove_all(path); }
};

std::int64_t FilesBytes(const fs::path& folder)
{
    std::int64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".spool")
            bytes += static_cast<std::int64_t>(fs::file_size(entry.path()));
    return bytes;
}

// Hands everything out and returns the sequence numbers in the order handed.
std::vector<std::int64_t> HandAll(PublishSpool& spool)
{
    std::vector<std::int64_t> seqs;
    while (const SpoolMessage* m = NextToHand(spool)) {
        seqs.push_back(m->seq);
        MarkHanded(spool, m->seq);
    }
    return seqs;
}

TEST(PublishSpool, HandsOutInSequenceOrderAcrossKinds)
{
    SpoolFolder folder;
    PublishSpool spool;
    std::string error;
    ASSERT_TRUE(OpenPublishSpool(spool, folder.path.string(), 1 << 20, error)) << error;
    for (int k = 0; k < 10; ++k)
        SpoolAppend(spool, k % 4 == 3 ? SPOOL_MINUTES : SPOOL_BLOCKS, "t", "m" + std::to_string(k));
    const std::vector<std::int64_t> seqs = HandAll(spool);
    ASSERT_EQ(seqs.size(), 10u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(seqs[k], k + 1);
    for (std::int64_t s = 1; s <= 10; ++s)
        SpoolAcknowledged(spool, s);
    EXPECT_EQ(PendingCount(spool), 0);
    ClosePublishSpool(spool);
}

TEST(PublishSpool, WhatWasNotAcknowledgedComesBackInTheNextRunAndNumbersGoOn)
{
    SpoolFolder folder;
    std::string error;
    {
        PublishSpool spool;
        ASSERT_TRUE(OpenPublishSpool(spool, folder.path.string(), 1 << 20, error)) << error;
        for (int k = 0; k < 300; ++k)
            SpoolAppend(spool, k % 60 == 59 ? SPOOL_MINUTES : SPOOL_BLOCKS, k % 60 == 59 ? "m" : "b",
                        "{\"n\":" + std::to_string(k) + "}");
        FlushPublishSpool(spool);
        HandAll(spool);
        for (std::int64_t s = 1; s <= 120; ++s)  // the broker acknowledged the first 120
            SpoolAcknowledged(spool, s);
        ClosePublishSpool(spool);
    }
    PublishSpool again;
    ASSERT_TRUE(OpenPublishSpool(again, folder.path.string(), 1 << 20, error)) << error;
    EXPECT_EQ(PendingCount(again), 180);
    const SpoolMessage* first = NextToHand(again);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 121);
    EXPECT_EQ(first->topic, "b");
    EXPECT_EQ(first->payload, "{\"n\":120}");
    const std::vector<std::int64_t> seqs = HandAll(again);
    ASSERT_EQ(seqs.size(), 180u);
    for (std::size_t k = 0; k < seqs.size(); ++k)
        ASSERT_EQ(seqs[k], 121 + static_cast<std::int64_t>(k));
    EXPECT_EQ(SpoolAppend(again, SPOOL_BLOCKS, "b", "new"), 301);
    ClosePublishSpool(again);
}

TEST(PublishSpool, StaysWithinItsBoundDroppingOldestBlocksAndKeepingMinutes)
{
    SpoolFolder folder;
    PublishSpool spool;
    std::string error;
    const std::int64_t limit = 64 * 1024;
    ASSERT_TRUE(OpenPublishSpool(spool, folder.path.string(), limit, error)) << error;
    const std::string payload(200, 'x');
    // A long outage: 60 blocks to a minute, far more than the bound holds.
    for (int k = 0; k < 6000; ++k) {
        SpoolAppend(spool, k % 61 == 60 ? SPOOL_MINUTES : SPOOL_BLOCKS, "t", payload);
        FlushPublishSpool(spool);
        ASSERT_LE(FilesBytes(folder.path), limit) << k;
    }
    EXPECT_LE(spool.totalBytes, limit);
    EXPECT_GT(spool.droppedBlocks, 5000);
    EXPECT_EQ(spool.droppedMinutes, 0);  // 98 minute summaries: 21 kB, they all stay
    EXPECT_EQ(static_cast<std::int64_t>(spool.pending[SPOOL_MINUTES].size()), 6000 / 61);
    // What is left goes out in order, the newest blocks among the minutes.
    const std::vector<std::int64_t> seqs = HandAll(spool);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    EXPECT_EQ(seqs.back(), 6000);
    ClosePublishSpool(spool);
}

TEST(PublishSpool, MinutesGoOnlyWhenNoBlockIsLeft)
{
    SpoolFolder folder;
    PublishSpool spool;
    std::string error;
    ASSERT_TRUE(OpenPublishSpool(spool, folder.path.string(), 16 * 1024, error)) << error;
    for (int k = 0; k < 400; ++k)
        SpoolAppend(spool, SPOOL_MINUTES, "t", std::string(200, 'm'));
    EXPECT_GT(spool.droppedMinutes, 0);
    EXPECT_LE(spool.totalBytes, 16 * 1024);
    EXPECT_EQ(NextToHand(spool)->seq, spool.pending[SPOOL_MINUTES].front().seq);
    ClosePublishSpool(spool);
}

TEST(PublishSpool, SecondUserOfOneFolderIsRefusedUntilTheFirstCloses)
{
    SpoolFolder folder;
    PublishSpool first, second;
    std::string error;
    ASSERT_TRUE(OpenPublishSpool(first, folder.path.string(), 1 << 20, error)) << error;
    EXPECT_FALSE(OpenPublishSpool(second, folder.path.string(), 1 << 20, error));
    EXPECT_NE(error.find("is in use by another sounder"), std::string::npos) << error;
    ClosePublishSpool(first);
    EXPECT_TRUE(OpenPublishSpool(second, folder.path.string(), 1 << 20, error)) << error;
    ClosePublishSpool(second);
}

TEST(PublishSpool, FolderThatCannotBeMadeIsAClearError)
{
    SpoolFolder folder;
    ReadOnlyFolder readOnly(folder.path / "read-only");
    if (!readOnly.ready)
        GTEST_SKIP() << "no read-only folder can be made here";
    PublishSpool spool;
    std::string error;
    EXPECT_FALSE(OpenPublishSpool(spool, (readOnly.path / "spool").string(), 1 << 20, error));
    EXPECT_NE(error.find("spool"), std::string::npos) << error;
}

}  // namespace
