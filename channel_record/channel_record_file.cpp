/*
 * Writes and reads channel recordings as HDF5 files: root attributes plus a system_pulse dataset
 * hold the settings, and nine per-frame datasets, one row per frame, grow without limit. The
 * writer collects frames in `pending`. Once a chunk's worth has gathered, WritePending extends
 * every dataset by the same rows, rounds each frame's taps to its noise and flushes the file;
 * CloseChannelRecordWriter writes whatever is left. The reader checks format and version, reads
 * the settings, and takes the shortest per-frame dataset as the frame count, reading every frame's
 * time at opening; ReadChannelFrames then reads any run of rows from all nine datasets. Both sides
 * build the complex and state types with the same two functions, so the file and memory layouts
 * agree.
 */
#include "channel_record/channel_record_file.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The per-frame datasets, in the order of ChannelRecordWriter::sets.
enum FrameSet { UTC, FIRST_TAP, REFERENCE, NOISE, SNR, CARRIER, SPREAD, STATE, TAPS, SET_COUNT };

// Name and `units` attribute text of one per-frame dataset.
struct SetDescription {
    const char* name;
    const char* units;
};

// Indexed by FrameSet. ReadChannelFrames opens the same datasets by literal names, so a renamed
// entry here must be renamed there too.
constexpr SetDescription SETS[SET_COUNT] = {
    {"utc_s", "s since 1970-01-01T00:00:00Z (the preamble's middle)"},
    {"first_tap_ms", "ms from the receiver's frame start to tap 0 (receiver clock)"},
    {"reference_hz", "Hz: carrier offset the taps were derotated by about the preamble's middle"},
    {"noise_power", "noise power of one tap, in the taps' units squared"},
    {"snr_db", "dB in 3 kHz (NaN: no reading)"},
    {"carrier_offset_hz", "Hz above the nominal carrier (NaN: no reading)"},
    {"doppler_spread_hz", "Hz, 2 sigma of the Doppler power spectrum (NaN: no reading)"},
    {"measurement_state", "acquiring, tracking, gap or ambiguous"},
    {"taps", "complex baseband impulse response, gain relative to the beacon's level times the system pulse"},
};

// Silences the library's own printing of its error stack: every failure
// here becomes one line of our own.
void QuietLibrary() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// Two 32-bit floats, "r" at offset 0 and "i" at offset 4. This matches the interleaved float pairs
// of the taps buffers on both sides. The caller owns the returned handle and closes it.
hid_t ComplexType()
{
    const hid_t type = H5Tcreate(H5T_COMPOUND, 2 * sizeof(float));
    H5Tinsert(type, "r", 0, H5T_NATIVE_FLOAT);
    H5Tinsert(type, "i", sizeof(float), H5T_NATIVE_FLOAT);
    return type;
}

// Enum over one byte with values 0..3 in the order of ChannelFrameState, so a state cast to uint8
// is stored as its own name.
hid_t StateType()
{
    const hid_t type = H5Tenum_create(H5T_NATIVE_UINT8);
    const char* names[] = {"acquiring", "tracking", "gap", "ambiguous"};
    // The loop counter's address supplies each member's value.
    for (std::uint8_t v = 0; v < 4; ++v)
        H5Tenum_insert(type, names[v], &v);
    return type;
}

// Strings of variable length: Python's h5py reads them as text, not bytes.
hid_t TextType()
{
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    return type;
}

// One scalar variable-length string. For such strings H5Awrite takes the address of the char
// pointer, hence &text. Every handle created here is closed whether or not the write succeeded;
// the result is false if creating or writing the attribute fails.
bool WriteStringAttribute(hid_t object, const char* name, const std::string& value)
{
    const hid_t type = TextType();
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* text = value.c_str();
    const bool ok = attribute >= 0 && H5Awrite(attribute, type, &text) >= 0;
    if (attribute >= 0)
        H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    return ok;
}

// `fileType` fixes the stored width and byte order whatever the host; `memoryType` describes
// `value`, and the library converts between them.
bool WriteNumberAttribute(hid_t object, const char* name, hid_t fileType, hid_t memoryType, const void* value)
{
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(object, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = attribute >= 0 && H5Awrite(attribute, memoryType, value) >= 0;
    if (attribute >= 0)
        H5Aclose(attribute);
    H5Sclose(space);
    return ok;
}

bool WriteDouble(hid_t object, const char* name, double value)
{
    return WriteNumberAttribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value);
}

bool WriteInt(hid_t object, const char* name, std::int32_t value)
{
    return WriteNumberAttribute(object, name, H5T_STD_I32LE, H5T_NATIVE_INT32, &value);
}

// Root attributes are written in order, and && stops at the first failure. system_pulse is then
// written with as many doubles as the pulse holds, which OpenChannelRecordWriter has already
// checked equals tapCount.
bool WriteSettings(hid_t file, const ChannelRecordSettings& s)
{
    bool ok = WriteStringAttribute(file, "format", CHANNEL_RECORD_FORMAT);
    ok = ok && WriteInt(file, "format_version", CHANNEL_RECORD_VERSION);
    ok = ok && WriteDouble(file, "sample_rate_hz", s.sampleRateHz);
    ok = ok && WriteDouble(file, "carrier_hz", s.carrierHz);
    ok = ok && WriteDouble(file, "tap_spacing_s", s.tapSpacingS);
    ok = ok && WriteDouble(file, "frame_period_s", s.framePeriodS);
    ok = ok && WriteInt(file, "tap_count", s.tapCount);
    ok = ok && WriteInt(file, "pulse_centre", s.pulseCentre);
    ok = ok && WriteStringAttribute(file, "producer", s.producer);
    ok = ok && WriteStringAttribute(file, "delay_origin",
                                    "tap k of a frame lies at first_tap_ms + k * tap_spacing_s from the start of the "
                                    "receiver's frame; the frame starts every frame_period_s of the receiver's clock");
    if (!ok)
        return false;
    const hsize_t count = s.systemPulse.size();
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t set = H5Dcreate2(file, "system_pulse", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ok = set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, s.systemPulse.data()) >= 0;
    ok = ok && WriteStringAttribute(set, "units", "taps' units for a path of gain 1; element pulse_centre at delay 0");
    if (set >= 0)
        H5Dclose(set);
    H5Sclose(space);
    return ok;
}

// Times, first-tap delays and reference frequencies are stored as 64-bit doubles, taps as complex
// float pairs and states as the enum. The other four are stored as 32-bit floats, matching the
// Column types WritePending builds.
hid_t FileTypeOf(const ChannelRecordWriter& w, int set)
{
    switch (set) {
    case UTC:
    case FIRST_TAP:
    case REFERENCE: return H5T_IEEE_F64LE;
    case STATE: return w.stateType;
    case TAPS: return w.complexType;
    default: return H5T_IEEE_F32LE;
    }
}

// Each dataset starts with 0 rows and may grow without limit; taps has tapCount columns. Chunks
// are CHANNEL_RECORD_CHUNK rows, shuffled and then deflated at level 6. On the first failure it
// returns false and leaves the handles made so far in w.sets for the close to release.
bool CreateFrameSets(ChannelRecordWriter& w)
{
    for (int set = 0; set < SET_COUNT; ++set) {
        // For rank 1 only the first element of start, most and chunk is read.
        const int rank = set == TAPS ? 2 : 1;
        const hsize_t start[2] = {0, static_cast<hsize_t>(w.tapCount)};
        const hsize_t most[2] = {H5S_UNLIMITED, static_cast<hsize_t>(w.tapCount)};
        const hsize_t chunk[2] = {CHANNEL_RECORD_CHUNK, static_cast<hsize_t>(w.tapCount)};
        const hid_t space = H5Screate_simple(rank, start, most);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(properties, rank, chunk);
        H5Pset_shuffle(properties);
        H5Pset_deflate(properties, 6);
        w.sets[set] =
            H5Dcreate2(w.file, SETS[set].name, FileTypeOf(w, set), space, H5P_DEFAULT, properties, H5P_DEFAULT);
        H5Pclose(properties);
        H5Sclose(space);
        if (w.sets[set] < 0 || !WriteStringAttribute(w.sets[set], "units", SETS[set].units))
            return false;
    }
    return true;
}

std::string LibraryError(const std::string& doing, const std::string& path)
{
    return "cannot " + doing + " " + path + " (the HDF5 library failed: a full disc or a damaged file?)";
}

}  // namespace

// The pulse check comes before H5Fcreate, so a pulse of the wrong length leaves an existing file
// at `path` untouched. Once creation succeeds, H5F_ACC_TRUNC has already replaced it.
bool OpenChannelRecordWriter(ChannelRecordWriter& w, const std::string& path, const ChannelRecordSettings& settings,
                             std::string& error)
{
    QuietLibrary();
    w = ChannelRecordWriter{};
    w.path = path;
    w.tapCount = settings.tapCount;
    if (settings.tapCount <= 0 || static_cast<std::int32_t>(settings.systemPulse.size()) != settings.tapCount) {
        error = "cannot write " + path + ": the recording needs as many pulse values as taps";
        return false;
    }
    w.file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (w.file < 0) {
        error = "cannot write " + path + ": the file cannot be created";
        return false;
    }
    // Both types must exist before CreateFrameSets, since FileTypeOf hands them out for the state
    // and taps datasets.
    w.complexType = ComplexType();
    w.stateType = StateType();
    // On failure the close releases whatever was created; `pending` is still empty, so nothing is
    // written. Its own message is discarded so `error` keeps this one.
    if (!WriteSettings(w.file, settings) || !CreateFrameSets(w)) {
        error = LibraryError("write", path);
        std::string ignored;
        CloseChannelRecordWriter(w, ignored);
        return false;
    }
    return true;
}

namespace {

// One dataset's values of `frames`, converted to the memory type `memoryType` names.
template <typename T, typename Get> std::vector<T> Column(const std::vector<ChannelFrame>& frames, Get get)
{
    // static_cast narrows as the dataset needs: doubles to float for the 32-bit sets, and the
    // state enum to its byte.
    std::vector<T> values;
    values.reserve(frames.size());
    for (const ChannelFrame& f : frames)
        values.push_back(static_cast<T>(get(f)));
    return values;
}

// Grows the dataset to first+count rows and writes the block into rows first..first+count−1. A
// width of 0 means a 1-D dataset, and the second element of each array is ignored. Example: with
// 1024 frames written and 1024 pending, the extent becomes 2048 and rows 1024..2047 are written.
bool WriteRows(hid_t set, hid_t memoryType, std::int64_t first, std::int64_t count, hsize_t width, const void* data)
{
    const int rank = width > 0 ? 2 : 1;
    const hsize_t size[2] = {static_cast<hsize_t>(first + count), width};
    if (H5Dset_extent(set, size) < 0)
        return false;
    const hid_t fileSpace = H5Dget_space(set);
    const hsize_t start[2] = {static_cast<hsize_t>(first), 0};
    const hsize_t rows[2] = {static_cast<hsize_t>(count), width};
    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, rows, nullptr);
    const hid_t memorySpace = H5Screate_simple(rank, rows, nullptr);
    const bool ok = H5Dwrite(set, memoryType, memorySpace, fileSpace, H5P_DEFAULT, data) >= 0;
    H5Sclose(memorySpace);
    H5Sclose(fileSpace);
    return ok;
}

// A tap rounded to a power of two at most a 64th of the noise's standard
// deviation: the error stays over 40 dB under the measurement's own noise,
// and the bits below it (noise, which no compressor shrinks) become zeros.
float RoundToNoise(double value, double quantum)
{
    // A quantum of 0 (or NaN) keeps the value, losing only the conversion to float.
    if (!(quantum > 0.0))
        return static_cast<float>(value);
    // nearbyint follows the current rounding mode, which by default sends halfway cases to the
    // even multiple.
    return static_cast<float>(std::nearbyint(value / quantum) * quantum);
}

// The largest power of two not above the noise's standard deviation over TAP_ROUNDING. Example:
// noise power 1e-4 gives a standard deviation of 0.01; 0.01/64 = 1.5625e-4; log2 ≈ −12.64, floored
// to −13; so the quantum is 2^−13 ≈ 1.22e-4.
double TapQuantum(double noisePower)
{
    // Zero, negative, NaN or infinite noise gives 0, which RoundToNoise treats as no rounding.
    if (!(noisePower > 0.0) || !std::isfinite(noisePower))
        return 0.0;
    return std::exp2(std::floor(std::log2(std::sqrt(noisePower) / TAP_ROUNDING)));
}

bool WritePending(ChannelRecordWriter& w)
{
    const std::vector<ChannelFrame>& p = w.pending;
    const std::int64_t n = static_cast<std::int64_t>(p.size());
    if (n == 0)
        return true;
    const auto utc = Column<double>(p, [](const ChannelFrame& f) { return f.utcSeconds; });
    const auto firstTap = Column<double>(p, [](const ChannelFrame& f) { return f.firstTapMs; });
    const auto reference = Column<double>(p, [](const ChannelFrame& f) { return f.referenceHz; });
    const auto noise = Column<float>(p, [](const ChannelFrame& f) { return f.noisePower; });
    const auto snr = Column<float>(p, [](const ChannelFrame& f) { return f.snrDb; });
    const auto carrier = Column<float>(p, [](const ChannelFrame& f) { return f.carrierOffsetHz; });
    const auto spread = Column<float>(p, [](const ChannelFrame& f) { return f.dopplerSpreadHz; });
    const auto state = Column<std::uint8_t>(p, [](const ChannelFrame& f) { return f.state; });
    // Zero-filled, so a frame with fewer taps than tapCount stores zeros in its remaining columns.
    // The loop below drops taps past tapCount.
    std::vector<float> taps(static_cast<size_t>(n) * w.tapCount * 2, 0.0f);
    for (std::int64_t i = 0; i < n; ++i) {
        const double quantum = TapQuantum(p[i].noisePower);
        for (std::int32_t k = 0; k < w.tapCount && k < static_cast<std::int32_t>(p[i].taps.size()); ++k) {
            taps[(i * w.tapCount + k) * 2] = RoundToNoise(p[i].taps[k].re, quantum);
            taps[(i * w.tapCount + k) * 2 + 1] = RoundToNoise(p[i].taps[k].im, quantum);
        }
    }
    // Every dataset receives the same rows, starting after the frames already written.
    const std::int64_t at = w.frames;
    bool ok = WriteRows(w.sets[UTC], H5T_NATIVE_DOUBLE, at, n, 0, utc.data());
    ok = ok && WriteRows(w.sets[FIRST_TAP], H5T_NATIVE_DOUBLE, at, n, 0, firstTap.data());
    ok = ok && WriteRows(w.sets[REFERENCE], H5T_NATIVE_DOUBLE, at, n, 0, reference.data());
    ok = ok && WriteRows(w.sets[NOISE], H5T_NATIVE_FLOAT, at, n, 0, noise.data());
    ok = ok && WriteRows(w.sets[SNR], H5T_NATIVE_FLOAT, at, n, 0, snr.data());
    ok = ok && WriteRows(w.sets[CARRIER], H5T_NATIVE_FLOAT, at, n, 0, carrier.data());
    ok = ok && WriteRows(w.sets[SPREAD], H5T_NATIVE_FLOAT, at, n, 0, spread.data());
    ok = ok && WriteRows(w.sets[STATE], w.stateType, at, n, 0, state.data());
    ok = ok && WriteRows(w.sets[TAPS], w.complexType, at, n, static_cast<hsize_t>(w.tapCount), taps.data());
    // Flushed chunk by chunk: a run that dies leaves every whole chunk readable.
    ok = ok && H5Fflush(w.file, H5F_SCOPE_LOCAL) >= 0;
    // Only after every dataset and the flush succeed do the count advance and the buffer empty. On
    // failure both stay as they were.
    if (ok) {
        w.frames += n;
        w.pending.clear();
    }
    return ok;
}

}  // namespace

// Writes only when `pending` reaches CHANNEL_RECORD_CHUNK frames, so every write except the one at
// close fills a whole chunk. If the write fails the frame stays in `pending` and false is
// returned.
bool AppendChannelFrame(ChannelRecordWriter& w, const ChannelFrame& frame, std::string& error)
{
    w.pending.push_back(frame);
    if (static_cast<int>(w.pending.size()) < CHANNEL_RECORD_CHUNK)
        return true;
    if (WritePending(w))
        return true;
    error = LibraryError("write", w.path);
    return false;
}

// With no open file there is nothing to write. Datasets and types are closed even when the write
// failed, and a failing H5Fclose also makes the result false.
bool CloseChannelRecordWriter(ChannelRecordWriter& w, std::string& error)
{
    bool ok = w.file < 0 || WritePending(w);
    for (std::int64_t& set : w.sets)
        if (set >= 0) {
            H5Dclose(set);
            set = -1;
        }
    if (w.complexType >= 0)
        H5Tclose(w.complexType);
    if (w.stateType >= 0)
        H5Tclose(w.stateType);
    if (w.file >= 0)
        ok = H5Fclose(w.file) >= 0 && ok;
    // Setting the handles to −1 makes a later call skip them. CloseChannelRecordWriter may already
    // have run inside a failed OpenChannelRecordWriter.
    w.file = w.complexType = w.stateType = -1;
    if (!ok)
        error = LibraryError("write", w.path);
    return ok;
}

namespace {

// H5Aexists returns a negative value on error, which counts here as absent.
bool HasAttribute(hid_t object, const char* name) { return H5Aexists(object, name) > 0; }

// Accepts only variable-length strings, the kind WriteStringAttribute writes; a fixed-length
// string attribute reads as failure. The library allocates the text, and H5free_memory releases
// it.
bool ReadStringAttribute(hid_t object, const char* name, std::string& value)
{
    if (!HasAttribute(object, name))
        return false;
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const hid_t stored = H5Aget_type(attribute);
    bool ok = H5Tget_class(stored) == H5T_STRING && H5Tis_variable_str(stored) > 0;
    H5Tclose(stored);
    if (ok) {
        const hid_t type = TextType();
        char* text = nullptr;
        ok = H5Aread(attribute, type, &text) >= 0 && text != nullptr;
        if (ok)
            value = text;
        if (text != nullptr)
            H5free_memory(text);
        H5Tclose(type);
    }
    H5Aclose(attribute);
    return ok;
}

// `T` must have the size `memoryType` describes, since the value is read straight into it. A
// missing attribute returns false without opening anything.
template <typename T> bool ReadNumberAttribute(hid_t object, const char* name, hid_t memoryType, T& value)
{
    if (!HasAttribute(object, name))
        return false;
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const bool ok = H5Aread(attribute, memoryType, &value) >= 0;
    H5Aclose(attribute);
    return ok;
}

// Format and version are checked by the caller. This accepts tapCount in 1..4096, pulseCentre
// inside the taps, and positive sample rate, tap spacing and frame period; the !(x > 0) form also
// rejects NaN. carrierHz is read but not range-checked. system_pulse must hold exactly tapCount
// values.
bool ReadSettings(hid_t file, ChannelRecordSettings& s)
{
    bool ok = ReadNumberAttribute(file, "sample_rate_hz", H5T_NATIVE_DOUBLE, s.sampleRateHz);
    ok = ok && ReadNumberAttribute(file, "carrier_hz", H5T_NATIVE_DOUBLE, s.carrierHz);
    ok = ok && ReadNumberAttribute(file, "tap_spacing_s", H5T_NATIVE_DOUBLE, s.tapSpacingS);
    ok = ok && ReadNumberAttribute(file, "frame_period_s", H5T_NATIVE_DOUBLE, s.framePeriodS);
    ok = ok && ReadNumberAttribute(file, "tap_count", H5T_NATIVE_INT32, s.tapCount);
    ok = ok && ReadNumberAttribute(file, "pulse_centre", H5T_NATIVE_INT32, s.pulseCentre);
    ok = ok && ReadStringAttribute(file, "producer", s.producer);
    if (!ok || s.tapCount <= 0 || s.tapCount > 4096 || s.pulseCentre < 0 || s.pulseCentre >= s.tapCount ||
        !(s.sampleRateHz > 0) || !(s.tapSpacingS > 0) || !(s.framePeriodS > 0))
        return false;
    const hid_t set = H5Dopen2(file, "system_pulse", H5P_DEFAULT);
    if (set < 0)
        return false;
    const hid_t space = H5Dget_space(set);
    ok = H5Sget_simple_extent_npoints(space) == s.tapCount;
    s.systemPulse.assign(static_cast<size_t>(s.tapCount), 0.0);
    ok = ok && H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, s.systemPulse.data()) >= 0;
    H5Sclose(space);
    H5Dclose(set);
    return ok;
}

// Rows first..first+count−1 of dataset `name` (of `width` values a row, 0 for one).
bool ReadRows(hid_t file, const char* name, hid_t memoryType, std::int64_t first, std::int64_t count, hsize_t width,
              void* data)
{
    // Opens the dataset by name on each call. The caller keeps first+count within the frame count,
    // as ReadChannelFrames does against r.frames.
    const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    if (set < 0)
        return false;
    const int rank = width > 0 ? 2 : 1;
    const hid_t fileSpace = H5Dget_space(set);
    const hsize_t start[2] = {static_cast<hsize_t>(first), 0};
    const hsize_t rows[2] = {static_cast<hsize_t>(count), width};
    bool ok = H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, rows, nullptr) >= 0;
    const hid_t memorySpace = H5Screate_simple(rank, rows, nullptr);
    ok = ok && H5Dread(set, memoryType, memorySpace, fileSpace, H5P_DEFAULT, data) >= 0;
    H5Sclose(memorySpace);
    H5Sclose(fileSpace);
    H5Dclose(set);
    return ok;
}

// Frames every per-frame dataset holds (−1: one is missing or of the wrong shape).
std::int64_t FrameCount(hid_t file, std::int32_t tapCount)
{
    // Frames is −1 until the first dataset is seen. After that it keeps the smallest row count, so
    // datasets of unequal length yield only rows all of them hold: 2048 rows in utc_s and 1024 in
    // taps give 1024.
    std::int64_t frames = -1;
    for (int set = 0; set < SET_COUNT; ++set) {
        const hid_t d = H5Dopen2(file, SETS[set].name, H5P_DEFAULT);
        if (d < 0)
            return -1;
        const hid_t space = H5Dget_space(d);
        hsize_t size[2] = {0, 0};
        const int rank = H5Sget_simple_extent_dims(space, size, nullptr);
        H5Sclose(space);
        H5Dclose(d);
        // Everything except taps must be 1-D; taps must be 2-D with exactly tapCount columns. A
        // negative rank from a failed query also fails this test.
        if (rank != (set == TAPS ? 2 : 1) || (set == TAPS && size[1] != static_cast<hsize_t>(tapCount)))
            return -1;
        const auto n = static_cast<std::int64_t>(size[0]);
        frames = frames < 0 ? n : std::min(frames, n);
    }
    return frames;
}

}  // namespace

// Closes any file the reader already held before resetting it. When H5Fis_hdf5 says no, an fopen
// probe separates a file that exists but is not HDF5 from one that is missing or unreadable.
bool OpenChannelRecordReader(ChannelRecordReader& r, const std::string& path, std::string& error)
{
    QuietLibrary();
    CloseChannelRecordReader(r);
    r = ChannelRecordReader{};
    r.path = path;
    if (H5Fis_hdf5(path.c_str()) <= 0) {
        FILE* probe = std::fopen(path.c_str(), "rb");
        error = probe ? path + " is not a channel recording (not an HDF5 file, or one cut short)"
                      : "cannot read " + path + ": no such file or no permission";
        if (probe)
            std::fclose(probe);
        return false;
    }
    r.file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (r.file < 0) {
        error = path + " is cut short or damaged: the HDF5 library cannot open it";
        return false;
    }
    std::string format;
    std::int32_t version = 0;
    // Each check runs only if the ones before it passed. Every failing branch ends at the close
    // below, so `file` is −1 after a false return.
    if (!ReadStringAttribute(r.file, "format", format) || format != CHANNEL_RECORD_FORMAT) {
        error = path + " is an HDF5 file but not a channel recording (no format attribute \"" +
                std::string(CHANNEL_RECORD_FORMAT) + "\")";
    } else if (!ReadNumberAttribute(r.file, "format_version", H5T_NATIVE_INT32, version) ||
               version != CHANNEL_RECORD_VERSION) {
        error = path + " is a channel recording of format version " + std::to_string(version) +
                "; this program reads version " + std::to_string(CHANNEL_RECORD_VERSION);
    } else if (!ReadSettings(r.file, r.settings)) {
        error = path + " is damaged: its settings are missing or out of range";
    } else if ((r.frames = FrameCount(r.file, r.settings.tapCount)) < 0) {
        error = path + " is damaged: a per-frame dataset is missing or of the wrong shape";
    } else {
        r.utcSeconds.assign(static_cast<size_t>(r.frames), 0.0);
        // A recording with no frames skips the read and opens with an empty time list.
        if (r.frames == 0 || ReadRows(r.file, "utc_s", H5T_NATIVE_DOUBLE, 0, r.frames, 0, r.utcSeconds.data()))
            return true;
        error = path + " is cut short or damaged: its frames' times cannot be read";
    }
    CloseChannelRecordReader(r);
    return false;
}

// Clears `frames` first, so on any failure it is empty. The range is checked against r.frames:
// with 1500 frames, first 1024 and count 500 reach 1524 and are refused. A count of 0 succeeds
// with nothing read.
bool ReadChannelFrames(ChannelRecordReader& r, std::int64_t first, std::int64_t count,
                       std::vector<ChannelFrame>& frames, std::string& error)
{
    frames.clear();
    if (first < 0 || count < 0 || first + count > r.frames) {
        error = "frames " + std::to_string(first) + " to " + std::to_string(first + count - 1) + " lie beyond the " +
                std::to_string(r.frames) + " frames of " + r.path;
        return false;
    }
    if (count == 0)
        return true;
    const auto n = static_cast<size_t>(count);
    const auto width = static_cast<size_t>(r.settings.tapCount);
    std::vector<double> utc(n), firstTap(n), reference(n);
    std::vector<float> noise(n), snr(n), carrier(n), spread(n), taps(n * width * 2);
    std::vector<std::uint8_t> state(n);
    // Built per call and closed before returning, whether or not the reads succeeded.
    const hid_t complexType = ComplexType(), stateType = StateType();
    bool ok = ReadRows(r.file, "utc_s", H5T_NATIVE_DOUBLE, first, count, 0, utc.data());
    ok = ok && ReadRows(r.file, "first_tap_ms", H5T_NATIVE_DOUBLE, first, count, 0, firstTap.data());
    ok = ok && ReadRows(r.file, "reference_hz", H5T_NATIVE_DOUBLE, first, count, 0, reference.data());
    ok = ok && ReadRows(r.file, "noise_power", H5T_NATIVE_FLOAT, first, count, 0, noise.data());
    ok = ok && ReadRows(r.file, "snr_db", H5T_NATIVE_FLOAT, first, count, 0, snr.data());
    ok = ok && ReadRows(r.file, "carrier_offset_hz", H5T_NATIVE_FLOAT, first, count, 0, carrier.data());
    ok = ok && ReadRows(r.file, "doppler_spread_hz", H5T_NATIVE_FLOAT, first, count, 0, spread.data());
    ok = ok && ReadRows(r.file, "measurement_state", stateType, first, count, 0, state.data());
    ok = ok && ReadRows(r.file, "taps", complexType, first, count, width, taps.data());
    H5Tclose(complexType);
    H5Tclose(stateType);
    if (!ok) {
        error = r.path + " is cut short or damaged: frames " + std::to_string(first) + " to " +
                std::to_string(first + count - 1) + " cannot be read";
        return false;
    }
    frames.resize(n);
    for (size_t i = 0; i < n; ++i) {
        ChannelFrame& f = frames[i];
        f.utcSeconds = utc[i];
        f.firstTapMs = firstTap[i];
        f.referenceHz = reference[i];
        f.noisePower = noise[i];
        f.snrDb = snr[i];
        f.carrierOffsetHz = carrier[i];
        f.dopplerSpreadHz = spread[i];
        // A stored value above 3 is read as Ambiguous.
        f.state = static_cast<ChannelFrameState>(std::min<std::uint8_t>(state[i], 3));
        f.taps.resize(width);
        for (size_t k = 0; k < width; ++k)
            f.taps[k] = {taps[(i * width + k) * 2], taps[(i * width + k) * 2 + 1]};
    }
    return true;
}

// Resets the handle to −1, so a second call, or OpenChannelRecordReader's own close, does nothing
// more.
void CloseChannelRecordReader(ChannelRecordReader& r)
{
    if (r.file >= 0)
        H5Fclose(r.file);
    r.file = -1;
}
