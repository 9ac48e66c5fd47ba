/*
 * Reads a recording as 16-bit mono samples at the receiver's rate. OpenWavInput checks the path,
 * opens it with libsndfile, reads its UTC start, compares its frames with the WAV header's claim,
 * and makes a libsamplerate converter only when the rates differ. ReadWavInput then copies the
 * first channel of each frame directly, or feeds first-channel floats through a pending buffer
 * into the converter. inputEnded marks the file read to its end, and finished marks that no output
 * follows. CloseWavInput frees both handles.
 */
#include "platform/wav_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/capture_recording.h"

namespace {

// Frames asked of the file per read. The read buffers hold this many frames of every channel, and
// converted output is taken in blocks of this many samples.
constexpr std::size_t READ_FRAMES = 4096;

SNDFILE* File(WavInput& input) { return static_cast<SNDFILE*>(input.file); }
SRC_STATE* Converter(WavInput& input) { return static_cast<SRC_STATE*>(input.converter); }

// Same rate: the first channel of each frame as read, no conversion.
std::size_t ReadDirect(WavInput& input, std::int16_t* out, std::size_t count)
{
    std::size_t produced = 0;
    while (produced < count && !input.inputEnded) {
        const std::size_t want = std::min(count - produced, READ_FRAMES);
        const sf_count_t got = sf_readf_short(File(input), input.readShorts.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            input.inputEnded = true;
            break;
        }
        for (sf_count_t f = 0; f < got; ++f)
            out[produced++] = input.readShorts[static_cast<std::size_t>(f) * input.channels];
    }
    // finished is set only by a call that yields nothing, so a last partial block is returned
    // first and the next call returns 0.
    if (produced == 0)
        input.finished = true;
    return produced;
}

void RefillPending(WavInput& input)
{
    // Called only once pending is used up, so clearing it drops nothing.
    input.pending.clear();
    input.pendingUsed = 0;
    const sf_count_t got = sf_readf_float(File(input), input.readFrames.data(), READ_FRAMES);
    if (got <= 0) {
        input.inputEnded = true;
        return;
    }
    for (sf_count_t f = 0; f < got; ++f)
        input.pending.push_back(input.readFrames[static_cast<std::size_t>(f) * input.channels]);
}

std::size_t ReadConverted(WavInput& input, std::int16_t* out, std::size_t count)
{
    std::size_t produced = 0;
    while (produced < count && !input.finished) {
        if (input.pendingUsed >= input.pending.size() && !input.inputEnded)
            RefillPending(input);
        SRC_DATA data{};
        data.data_in = input.pending.data() + input.pendingUsed;
        data.input_frames = static_cast<long>(input.pending.size() - input.pendingUsed);
        data.data_out = input.converted.data();
        data.output_frames = static_cast<long>(std::min(count - produced, input.converted.size()));
        // Once the file has ended the converter is told so, letting it flush the samples it still
        // holds.
        data.end_of_input = input.inputEnded ? 1 : 0;
        data.src_ratio = input.ratio;
        // A converter error ends the stream with what was produced so far.
        if (src_process(Converter(input), &data) != 0) {
            input.finished = true;
            break;
        }
        // Input the converter did not take stays in pending for the next pass.
        input.pendingUsed += static_cast<std::size_t>(data.input_frames_used);
        src_float_to_short_array(input.converted.data(), reinterpret_cast<short*>(out + produced),
                                 static_cast<int>(data.output_frames_gen));
        produced += static_cast<std::size_t>(data.output_frames_gen);
        // The stream is finished only when the file has ended, pending is empty and the converter
        // gives nothing more.
        if (data.output_frames_gen == 0 && input.inputEnded && input.pendingUsed >= input.pending.size())
            input.finished = true;
    }
    return produced;
}

// Why `path` cannot be opened for reading, in the system's words (empty: it
// can). libsndfile's own text for these cases reads "System error : ...".
std::string WhyUnreadable(const std::string& path)
{
    // Checked in order: the path exists, is not a folder, and opens for reading.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "it is a folder, not a recording";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

std::uint32_t LittleEndian32(const unsigned char* p)
{
    // The top byte is widened to 32 bits before its shift so that bit 31 is not shifted into a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Frames a RIFF WAVE file's data chunk claims (its size over the fmt chunk's
// block size), or -1 when the file is no such file or leaves it open (a
// size of 0 or 0xFFFFFFFF is what writers that stream leave behind).
std::int64_t HeaderFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    std::uint32_t blockAlign = 0;
    // At most 64 chunks are walked; a data chunk met before any fmt chunk gives -1.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            return -1;
        const std::uint32_t size = LittleEndian32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu)
                return -1;
            // A data size of 19,200 bytes with a block size of 4 (16-bit stereo) gives 4800
            // frames.
            return size / blockAlign;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), 16))
                return -1;
            // Block align is the little-endian 16-bit field at offset 12 of the fmt chunk.
            blockAlign = fmt[12] | (fmt[13] << 8);
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else {
            // RIFF chunks are padded to an even length, hence size & 1.
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return -1;
}

}  // namespace

std::string WhyFileUnreadable(const std::string& path) { return WhyUnreadable(path); }

bool OpenWavInput(WavInput& input, const std::string& path, std::int32_t sampleRate, std::string& error)
{
    // Closes whatever the input held and resets every field, so a reused WavInput starts from its
    // defaults.
    CloseWavInput(input);
    input = WavInput{};
    input.path = path;
    input.sampleRate = sampleRate;
    if (sampleRate <= 0) {
        error = "cannot replay '" + path + "': sample rate " + std::to_string(sampleRate) + " is not usable";
        return false;
    }
    const std::string unreadable = WhyUnreadable(path);
    if (!unreadable.empty()) {
        error = "cannot read '" + path + "': " + unreadable;
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "cannot replay '" + path + "': it holds no samples";
        return false;
    }
    input.file = file;
    input.channels = info.channels;
    input.fileRate = info.samplerate;
    input.fileFrames = info.frames;
    input.startKnown = ReadRecordingStartUtc(file, info.samplerate, input.startUtcMs);
    // Output samples per file frame: 9600 Hz from a 48000 Hz file gives 0.2.
    input.ratio = static_cast<double>(sampleRate) / info.samplerate;
    const std::int64_t announced = HeaderFrames(path);
    // HeaderFrames gives -1 when it cannot tell, which never exceeds the frames found, so only a
    // header claiming more raises the warning.
    if (announced > info.frames)
        input.warning = "'" + path + "' holds " + std::to_string(info.frames) + " samples, its header says " +
                        std::to_string(announced) + ": the file has been cut short";
    // Float files: scaled to the 16-bit range and clipped, never wrapped. The
    // scaling reads the whole file for its peak, so it is asked for only where
    // it applies: for integer formats it would change nothing and cost a full
    // pass over the file (half a minute for 4 GB).
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE)
        sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    input.readFrames.resize(READ_FRAMES * static_cast<std::size_t>(info.channels));
    input.readShorts.resize(READ_FRAMES * static_cast<std::size_t>(info.channels));
    // A converter is made only when the rates differ; ReadWavInput takes the direct path while it
    // is null.
    if (info.samplerate != sampleRate) {
        if (!src_is_valid_ratio(input.ratio)) {
            CloseWavInput(input);
            error = "cannot replay '" + path + "': its rate of " + std::to_string(info.samplerate) +
                    " Hz is too far from " + std::to_string(sampleRate) + " Hz";
            return false;
        }
        int status = 0;
        // One channel, since only the first channel of each frame is fed to it.
        input.converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &status);
        if (!input.converter) {
            CloseWavInput(input);
            error = "cannot replay '" + path + "': " + src_strerror(status);
            return false;
        }
        input.converted.resize(READ_FRAMES);
        input.pending.reserve(READ_FRAMES);
    }
    return true;
}

std::size_t ReadWavInput(WavInput& input, std::int16_t* out, std::size_t count)
{
    if (!input.file || input.finished)
        return 0;
    return input.converter ? ReadConverted(input, out, count) : ReadDirect(input, out, count);
}

std::int64_t ExpectedWavSamples(const WavInput& input)
{
    // Frames times the ratio, rounded: 480,000 frames of a 48000 Hz file read at 9600 Hz give
    // 96,000 samples.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(input.fileFrames) * input.ratio));
}

void CloseWavInput(WavInput& input)
{
    if (input.converter)
        src_delete(Converter(input));
    if (input.file)
        sf_close(File(input));
    // The handles are nulled, so closing twice, or closing an input never opened, does nothing.
    input.converter = nullptr;
    input.file = nullptr;
}

bool ReadWavFile(const std::string& path, std::int32_t sampleRate, std::vector<std::int16_t>& samples,
                 std::string& error)
{
    WavInput input;
    if (!OpenWavInput(input, path, sampleRate, error))
        return false;
    samples.clear();
    std::int16_t chunk[4096];
    for (std::size_t n; (n = ReadWavInput(input, chunk, 4096)) > 0;)
        samples.insert(samples.end(), chunk, chunk + n);
    CloseWavInput(input);
    return true;
}

std::string OtherChannelsNote(const WavInput& input, const std::string& path)
{
    if (input.channels <= 1)
        return "";
    return "'" + path + "' has " + std::to_string(input.channels) +
           " channels; only the first is read (a beacon on another channel is not heard)";
}
