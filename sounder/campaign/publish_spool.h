#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

// The messages a station has made and the broker has not yet acknowledged,
// on disk, so that an absent broker, a lost network or a restart of the
// program loses none of them. Every message is appended here first and sent
// from here in sequence order; acknowledged ones are forgotten. The spool is
// bounded: past its size the oldest block messages go first, and the minute
// summaries only when no block message is left to drop.
//
// One process at a time: a second one using the same folder is refused.
// On disk, in its folder: "state" (the next sequence number and the first one
// not yet acknowledged) and segment files "blocks-N.spool", "minutes-N.spool"
// of lines "SEQ<TAB>TOPIC<TAB>PAYLOAD". A segment is deleted once all its
// messages are acknowledged or dropped.

enum SpoolKind { SPOOL_BLOCKS = 0, SPOOL_MINUTES = 1, SPOOL_KINDS = 2 };

struct SpoolMessage {
    std::int64_t seq = 0;  // sequence number, from 1, never reused in this folder
    std::string topic;
    std::string payload;
};

struct SpoolSegment {
    std::int64_t number = 0;   // the file's number, rising
    std::int64_t bytes = 0;    // its size [bytes]
    std::int64_t lastSeq = 0;  // its last message's sequence number
};

struct PublishSpool {
    std::string folder;
    std::int64_t limitBytes = 0;                     // bound on the segment files together [bytes]
    std::int64_t segmentBytes = 0;                   // a segment is closed past this size [bytes]
    std::int64_t nextSeq = 1;                        // the next message's sequence number
    std::int64_t firstPending = 1;                   // every message before this one was acknowledged or dropped
    std::int64_t handedSeq = 0;                      // every message up to this one was handed to the network
    std::deque<SpoolMessage> pending[SPOOL_KINDS];   // not acknowledged, oldest first
    std::deque<SpoolSegment> segments[SPOOL_KINDS];  // oldest first; the last one is appended to
    std::FILE* open[SPOOL_KINDS] = {nullptr, nullptr};
    std::int64_t nextSegment = 1;    // number of the next segment file
    std::int64_t totalBytes = 0;     // all segment files [bytes]
    std::int64_t droppedBlocks = 0;  // block messages dropped to keep within the bound
    std::int64_t droppedMinutes = 0;
    int lockFd = -1;      // the folder's "lock" file, locked while this spool is open
    bool failed = false;  // the folder cannot be written: messages live in memory only
    std::string error;    // why (one line)
};

// Opens (creating) the spool in `folder` and reads back what an earlier run
// left in it; false with a one-line reason when the folder cannot be used.
bool OpenPublishSpool(PublishSpool& spool, const std::string& folder, std::int64_t limitBytes, std::string& error);
// Appends a message with the next sequence number; returns that number. The
// file gets it at the next FlushPublishSpool (once per batch of messages).
std::int64_t SpoolAppend(PublishSpool& spool, SpoolKind kind, const std::string& topic, const std::string& payload);
void FlushPublishSpool(PublishSpool& spool);
// The oldest message not yet handed to the network, or null.
const SpoolMessage* NextToHand(const PublishSpool& spool);
void MarkHanded(PublishSpool& spool, std::int64_t seq);
// The broker acknowledged `seq`.
void SpoolAcknowledged(PublishSpool& spool, std::int64_t seq);
std::int64_t PendingCount(const PublishSpool& spool);
// Writes the state and closes the files; the pending messages stay on disk.
void ClosePublishSpool(PublishSpool& spool);
