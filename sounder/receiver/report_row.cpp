#include "sounder/receiver/report_row.h"

#include <cctype>
#include <charconv>
#include <cmath>

const char* ReportHeader()
{
    static const std::string header = std::string("block,time_s,frame_pos,peak_power,doppler_hz,message,bits,") +
                                      MeasurementReportHeader() + ",dial_frequency_hz";
    return header.c_str();
}

std::string CsvQuote(const std::string& text)
{
    // A checked message may hold any byte: a NUL cut the row where the
    // C string ended, a line end split it, and bytes above 127 are no text
    // that a CSV reader decodes. Those go out as \xNN, and so the backslash
    // itself as \\, which keeps the form readable back without doubt.
    static const char HEX[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            quoted += "\\x";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0xF];
            continue;
        }
        if (c == '\\')
            quoted += '\\';
        else if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvUnescape(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 >= field.size()) {
            text += field[i];
            continue;
        }
        if (field[i + 1] == 'x' && i + 3 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(field[i + 3]))) {
            text += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            text += field[i + 1];
            ++i;
        }
    }
    return text;
}

std::string FormatReportRow(std::int64_t block, double timeSeconds, const ReceiverDsp& dsp,
                            const std::string& messageBox, double dialHz)
{
    std::string row = std::to_string(block) + ',';
    row.reserve(512);
    AppendG17(row, timeSeconds);
    row += ',' + std::to_string(dsp.framePos) + ',';
    AppendG17(row, dsp.peakPower);
    row += ',';
    AppendG17(row, dsp.dopplerHz);
    row += ',' + CsvQuote(messageBox) + ',';
    for (int b = 1; b <= FRAME_DATA_SYMBOLS; ++b)
        row += dsp.bitDecisions[b] ? '1' : '0';
    row += FormatMeasurementColumns(dsp.measurement) + ',';
    if (dialHz > 0)
        AppendG17(row, dialHz);
    return row;
}

std::vector<std::string> SplitCsvLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

const char* MeasurementReportHeader()
{
    return "timing_ms,snr_db,carrier_offset_hz,doppler_spread_hz,delay_spread_ms,delay_window_ms,clock_offset_ppm,"
           "path_count,path1_delay_ms,path1_power_db,path2_delay_ms,path2_power_db,path3_delay_ms,path3_power_db,"
           "path4_delay_ms,path4_power_db,measurement_state";
}

const char* MeasurementStateName(MeasurementState state)
{
    switch (state) {
    case MeasurementState::Tracking: return "tracking";
    case MeasurementState::Gap: return "gap";
    case MeasurementState::Ambiguous: return "ambiguous";
    case MeasurementState::Acquiring: break;
    }
    return "acquiring";
}

void AppendG17(std::string& text, double v)
{
    // to_chars writes the printf form for a given precision without going
    // through the locale and the stream machinery: about a quarter of the
    // instructions.
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 17);
    text.append(digits, end.ptr);
}

std::string FormatMeasurementColumns(const BlockMeasurement& r)
{
    std::string row;
    row.reserve(256);
    const auto add = [&row](double v) {
        row += ',';
        if (std::isfinite(v))
            AppendG17(row, v);
    };
    add(r.timingMs);
    add(r.snrDb);
    add(r.carrierOffsetHz);
    add(r.dopplerSpreadHz);
    add(r.delaySpreadMs);
    add(r.delayWindowMs);
    add(r.clockOffsetPpm);
    row += ',';
    // No beacon is a finding (no paths); a beacon not yet placed is none.
    if (r.state == MeasurementState::Tracking || (!r.detected && r.state == MeasurementState::Acquiring))
        row += std::to_string(r.pathCount);
    for (int k = 0; k < MAX_PATHS; ++k) {
        add(r.pathDelayMs[k]);
        add(r.pathPowerDb[k]);
    }
    row += ',';
    row += MeasurementStateName(r.state);
    return row;
}
