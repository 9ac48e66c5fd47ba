/*
 * Writes mono 16-bit PCM WAV with libsndfile into a temporary beside the target, then renames it
 * over the target; every failure removes the temporary and names the target in a one-line error.
 */
#include "platform/wav_file.h"

#include <cstdio>

#include <sndfile.h>
#include <unistd.h>

bool WriteWavMono16(const std::string& path, std::int32_t sampleRate, const std::vector<std::int16_t>& samples,
                    std::string& error)
{
    if (sampleRate <= 0) {
        error = "sample rate " + std::to_string(sampleRate) + " cannot be written to a WAV file";
        return false;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The process id in the name keeps two processes writing one target from sharing a temporary.
    const std::string temporary = path + ".part" + std::to_string(::getpid());
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (!file) {
        // On a full disk the file is made but its header cannot be written.
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        std::remove(temporary.c_str());
        return false;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(file, samples.data(), count) == count;
    // The error text is read from the handle before sf_close, after which the handle is gone.
    const std::string writeError = written ? "" : sf_strerror(file);
    const bool closed = sf_close(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        error = "cannot write " + path + ": " + (written ? "close failed" : writeError);
        return false;
    }
    // Temporary and target share a folder, so rename replaces the target in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path + ": rename failed";
        return false;
    }
    return true;
}
