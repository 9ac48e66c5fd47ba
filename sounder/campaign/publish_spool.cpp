/*
 * Keeps outgoing messages on disk until the broker acknowledges them, in two kinds, each stored as
 * a series of numbered segment files. OpenPublishSpool takes an exclusive lock on the folder,
 * reads the state file and then every segment in number order to rebuild the pending queues and
 * byte counts, and deletes the segments that are already fully acknowledged. SpoolAppend assigns
 * the next sequence number, writes a line to the newest segment of its kind, queues the message in
 * memory and drops the oldest segments while the files exceed the bound. NextToHand and MarkHanded
 * walk both queues in sequence order, and SpoolAcknowledged removes a message and deletes segments
 * that now lie wholly before firstPending. After the first write error the spool keeps working
 * from memory alone.
 */
#include "sounder/campaign/publish_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Indexed by SpoolKind; these are the file-name prefixes, as in "blocks-3.spool".
const char* const KIND_NAMES[SPOOL_KINDS] = {"blocks", "minutes"};

// Sixteen segments to the bound: dropping one frees a sixteenth of the spool.
constexpr std::int64_t SEGMENTS_PER_SPOOL = 16;
// Floor on the segment size: a 32768-byte bound gives 32768 / 16 = 2048, so segments are 4096
// bytes instead.
constexpr std::int64_t MIN_SEGMENT_BYTES = 4096;

// Both kinds draw from the single nextSegment counter, so a number names a file of only one kind;
// for example folder "/s", kind 1, number 7 gives "/s/minutes-7.spool".
std::string SegmentPath(const PublishSpool& spool, int kind, std::int64_t number)
{
    return spool.folder + "/" + KIND_NAMES[kind] + "-" + std::to_string(number) + ".spool";
}

// Keeps only the first error. Once failed is set, WriteState and SpoolAppend stop touching files
// and messages live only in pending.
void Fail(PublishSpool& spool, const std::string& what)
{
    if (spool.failed)
        return;
    spool.failed = true;
    spool.error = "cannot write the spool '" + spool.folder + "' (" + what + "): messages are kept in memory only";
}

// The state is written to "state.part" and renamed over "state", so a crash part-way through
// leaves the previous state file whole.
void WriteState(PublishSpool& spool)
{
    if (spool.failed)
        return;
    const std::string path = spool.folder + "/state";
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "w");
    if (!f) {
        Fail(spool, std::strerror(errno));
        return;
    }
    std::fprintf(f, "next_seq %lld\nfirst_pending %lld\n", static_cast<long long>(spool.nextSeq),
                 static_cast<long long>(spool.firstPending));
    // Buffered fprintf errors may show up only at close, so the close result decides whether the
    // rename happens.
    const bool ok = std::fclose(f) == 0;
    std::error_code ec;
    if (ok)
        fs::rename(part, path, ec);
    if (!ok || ec)
        Fail(spool, ok ? ec.message() : "write failed");
}

// Only raises nextSeq and firstPending, never lowers them. A missing file leaves both at 1,
// unknown names are skipped, and a value that does not parse ends the read.
void ReadState(PublishSpool& spool)
{
    std::ifstream in(spool.folder + "/state");
    std::string name;
    long long value = 0;
    while (in >> name >> value) {
        if (name == "next_seq")
            spool.nextSeq = std::max<std::int64_t>(spool.nextSeq, value);
        else if (name == "first_pending")
            spool.firstPending = std::max<std::int64_t>(spool.firstPending, value);
    }
}

// Reads one segment file's messages not yet acknowledged.
void ReadSegment(PublishSpool& spool, int kind, std::int64_t number)
{
    // Every line counts toward the segment's bytes, malformed ones included, plus one for the
    // newline getline strips. For example "12\tt\tp" adds 7 bytes and yields seq 12, topic "t",
    // payload "p". The payload may itself contain tabs.
    const std::string path = SegmentPath(spool, kind, number);
    std::ifstream in(path, std::ios::binary);
    SpoolSegment segment{number, 0, 0};
    std::string line;
    while (std::getline(in, line)) {
        segment.bytes += static_cast<std::int64_t>(line.size()) + 1;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;  // a line cut short by a crash
        SpoolMessage m;
        m.seq = std::strtoll(line.c_str(), nullptr, 10);
        if (m.seq <= 0)
            continue;
        m.topic = line.substr(tab1 + 1, tab2 - tab1 - 1);
        m.payload = line.substr(tab2 + 1);
        // Acknowledged messages still raise lastSeq and nextSeq, so sequence numbers are not
        // reused even if the state file was lost; only those at or after firstPending are queued
        // again.
        segment.lastSeq = std::max(segment.lastSeq, m.seq);
        spool.nextSeq = std::max(spool.nextSeq, m.seq + 1);
        if (m.seq >= spool.firstPending)
            spool.pending[kind].push_back(std::move(m));
    }
    spool.segments[kind].push_back(segment);
    spool.totalBytes += segment.bytes;
    spool.nextSegment = std::max(spool.nextSegment, number + 1);
}

// Precondition: the kind has a segment. If it was the kind's last one, it is the file open for
// appending, so that file is closed too. Errors from removing the file are ignored.
void DeleteSegment(PublishSpool& spool, int kind)
{
    const SpoolSegment segment = spool.segments[kind].front();
    spool.segments[kind].pop_front();
    if (spool.segments[kind].empty() && spool.open[kind]) {
        std::fclose(spool.open[kind]);
        spool.open[kind] = nullptr;
    }
    spool.totalBytes -= segment.bytes;
    std::error_code ec;
    fs::remove(SegmentPath(spool, kind, segment.number), ec);
}

// Deletes the segments whose messages are all acknowledged.
void DeleteSentSegments(PublishSpool& spool)
{
    // The second clause keeps a kind's only segment when it holds no message (lastSeq 0). The
    // state is rewritten only when something was deleted.
    bool deleted = false;
    for (int kind = 0; kind < SPOOL_KINDS; ++kind)
        while (!spool.segments[kind].empty() && spool.segments[kind].front().lastSeq < spool.firstPending &&
               (spool.segments[kind].size() > 1 || spool.segments[kind].front().lastSeq > 0)) {
            DeleteSegment(spool, kind);
            deleted = true;
        }
    if (deleted)
        WriteState(spool);
}

// Takes the smallest front sequence of the two queues, or nextSeq if both are empty; for example,
// blocks front 7, minutes front 5 and nextSeq 10 give 5. This relies on each queue being sorted.
void UpdateFirstPending(PublishSpool& spool)
{
    std::int64_t first = spool.nextSeq;
    for (const auto& pending : spool.pending)
        if (!pending.empty())
            first = std::min(first, pending.front().seq);
    spool.firstPending = first;
}

// Drops the oldest segment of one kind, its messages with it.
void DropOldest(PublishSpool& spool, int kind)
{
    // Only messages still pending up to the segment's lastSeq are counted as dropped; ones already
    // acknowledged are not.
    const std::int64_t last = spool.segments[kind].front().lastSeq;
    std::deque<SpoolMessage>& pending = spool.pending[kind];
    while (!pending.empty() && pending.front().seq <= last) {
        (kind == SPOOL_BLOCKS ? spool.droppedBlocks : spool.droppedMinutes) += 1;
        pending.pop_front();
    }
    DeleteSegment(spool, kind);
    UpdateFirstPending(spool);
    WriteState(spool);
}

// Keeps the files within the bound: block messages go first, the newest
// segment of a kind last.
void KeepWithinBound(PublishSpool& spool)
{
    // Dropping the sole segment of a kind also closes its file, and the next append starts a new
    // one. A single message larger than the bound can therefore be dropped as soon as it is
    // appended.
    while (spool.totalBytes > spool.limitBytes) {
        if (spool.segments[SPOOL_BLOCKS].size() > 1)
            DropOldest(spool, SPOOL_BLOCKS);
        else if (spool.segments[SPOOL_MINUTES].size() > 1)
            DropOldest(spool, SPOOL_MINUTES);
        else if (!spool.segments[SPOOL_BLOCKS].empty())
            DropOldest(spool, SPOOL_BLOCKS);
        else if (!spool.segments[SPOOL_MINUTES].empty())
            DropOldest(spool, SPOOL_MINUTES);
        else
            return;
    }
}

std::FILE* SegmentToAppend(PublishSpool& spool, int kind)
{
    auto& segments = spool.segments[kind];
    // Invariant: a non-null open[kind] is the file of segments.back(). The size is checked before
    // the write, so a segment can pass segmentBytes by one message.
    if (spool.open[kind] && segments.back().bytes >= spool.segmentBytes) {
        std::fclose(spool.open[kind]);
        spool.open[kind] = nullptr;
    }
    // After OpenPublishSpool no file is open, so the first append of a run starts a new segment
    // instead of extending one read from disk.
    if (!spool.open[kind]) {
        const std::int64_t number = spool.nextSegment++;
        spool.open[kind] = std::fopen(SegmentPath(spool, kind, number).c_str(), "ab");
        if (!spool.open[kind]) {
            Fail(spool, std::strerror(errno));
            return nullptr;
        }
        segments.push_back(SpoolSegment{number, 0, 0});
    }
    return spool.open[kind];
}

}  // namespace

bool OpenPublishSpool(PublishSpool& spool, const std::string& folder, std::int64_t limitBytes, std::string& error)
{
    spool = PublishSpool{};
    spool.folder = folder;
    spool.limitBytes = limitBytes;
    // For example a 16 MiB bound gives 1 MiB segments.
    spool.segmentBytes = std::max(MIN_SEGMENT_BYTES, limitBytes / SEGMENTS_PER_SPOOL);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        error = "cannot use the spool folder '" + folder + "': " + (ec ? ec.message() : "not a folder");
        return false;
    }
    // Two processes appending to one spool would interleave their sequence numbers.
    spool.lockFd = ::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a second process fail at once instead of waiting for the lock.
    if (spool.lockFd < 0 || ::flock(spool.lockFd, LOCK_EX | LOCK_NB) != 0) {
        error = spool.lockFd < 0 ? "cannot use the spool folder '" + folder + "': " + std::strerror(errno)
                                 : "the spool folder '" + folder +
                                       "' is in use by another sounder; give each run "
                                       "its own (--publish-spool)";
        if (spool.lockFd >= 0)
            ::close(spool.lockFd);
        spool.lockFd = -1;
        return false;
    }
    ReadState(spool);
    std::map<std::int64_t, int> files;  // segment number -> kind, oldest first
    for (const auto& entry : fs::directory_iterator(folder, ec))
        for (int kind = 0; kind < SPOOL_KINDS; ++kind) {
            const std::string name = entry.path().filename().string();
            const std::string start = std::string(KIND_NAMES[kind]) + "-";
            // The name must be longer than the prefix plus the six characters of ".spool", so at
            // least one character sits between them. The map orders the files by number, oldest
            // first.
            if (name.rfind(start, 0) == 0 && name.size() > start.size() + 6 && name.ends_with(".spool"))
                files[std::strtoll(name.c_str() + start.size(), nullptr, 10)] = kind;
        }
    for (const auto& [number, kind] : files)
        ReadSegment(spool, kind, number);
    // Set from the stored firstPending before it is recomputed, so every message still pending
    // from an earlier run is handed to the network again.
    spool.handedSeq = spool.firstPending - 1;
    UpdateFirstPending(spool);
    DeleteSentSegments(spool);
    WriteState(spool);
    // A write failure during opening releases the lock and reports the stored reason.
    if (spool.failed) {
        error = spool.error;
        ::close(spool.lockFd);
        spool.lockFd = -1;
        return false;
    }
    return true;
}

std::int64_t SpoolAppend(PublishSpool& spool, SpoolKind kind, const std::string& topic, const std::string& payload)
{
    // A sequence number is taken and the message queued even when the spool has failed.
    SpoolMessage m{spool.nextSeq++, topic, payload};
    if (std::FILE* f = spool.failed ? nullptr : SegmentToAppend(spool, kind)) {
        const int written =
            std::fprintf(f, "%lld\t%s\t%s\n", static_cast<long long>(m.seq), topic.c_str(), payload.c_str());
        if (written < 0)
            Fail(spool, std::strerror(errno));
        else {
            // Counts what fprintf reports, which may still sit in the stdio buffer until
            // FlushPublishSpool.
            spool.segments[kind].back().bytes += written;
            spool.segments[kind].back().lastSeq = m.seq;
            spool.totalBytes += written;
        }
    }
    spool.pending[kind].push_back(std::move(m));
    UpdateFirstPending(spool);
    KeepWithinBound(spool);
    // Equals m.seq, since nothing after the increment changes nextSeq.
    return spool.nextSeq - 1;
}

const SpoolMessage* NextToHand(const PublishSpool& spool)
{
    const SpoolMessage* next = nullptr;
    for (const auto& pending : spool.pending) {
        // Finds each kind's first message after handedSeq and takes the smaller of the two; for
        // example handedSeq 5, blocks [4, 6, 9] and minutes [7] give 6.
        const auto it = std::upper_bound(pending.begin(), pending.end(), spool.handedSeq,
                                         [](std::int64_t seq, const SpoolMessage& m) { return seq < m.seq; });
        if (it != pending.end() && (!next || it->seq < next->seq))
            next = &*it;
    }
    return next;
}

// Using max means marking an older sequence number never moves handedSeq back.
void MarkHanded(PublishSpool& spool, std::int64_t seq) { spool.handedSeq = std::max(spool.handedSeq, seq); }

void SpoolAcknowledged(PublishSpool& spool, std::int64_t seq)
{
    for (auto& pending : spool.pending) {
        const auto it = std::lower_bound(pending.begin(), pending.end(), seq,
                                         [](const SpoolMessage& m, std::int64_t s) { return m.seq < s; });
        // An unknown or repeated seq erases nothing. Acknowledging a message out of order leaves
        // firstPending, and so segment deletion, waiting for the oldest one.
        if (it != pending.end() && it->seq == seq) {
            pending.erase(it);
            break;
        }
    }
    UpdateFirstPending(spool);
    DeleteSentSegments(spool);
}

void FlushPublishSpool(PublishSpool& spool)
{
    for (std::FILE* f : spool.open)
        if (f && std::fflush(f) != 0)
            Fail(spool, std::strerror(errno));
}

std::int64_t PendingCount(const PublishSpool& spool)
{
    return static_cast<std::int64_t>(spool.pending[SPOOL_BLOCKS].size() + spool.pending[SPOOL_MINUTES].size());
}

void ClosePublishSpool(PublishSpool& spool)
{
    // fclose flushes what is still buffered before the state is written; the pending queues in
    // memory are left as they are.
    for (auto& f : spool.open)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
    WriteState(spool);
    if (spool.lockFd >= 0)
        ::close(spool.lockFd);  // and with it the lock
    spool.lockFd = -1;
}
