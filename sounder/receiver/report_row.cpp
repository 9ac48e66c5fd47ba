/*
 * Turns one block's receiver results into a CSV row and reads such lines back. A column list
 * drives both the header and the row. Each entry in the list is a position in ReportColumns().
 * FormatHeader joins the column names. AppendRow calls each column's write function and wraps text
 * columns in quotes, doubling any quotes inside. RowFields gives the same values unquoted, with a
 * per-field quoted flag. ReportHeader and FormatReportRow share one list, built once by
 * ReportRowColumns(false, false). CsvEscape and CsvUnescape map any bytes to printable text and
 * back, and SplitCsvFields undoes the quoting.
 */
#include "sounder/receiver/report_row.h"

#include <cctype>
#include <charconv>

namespace {

const std::vector<int>& ReportOnlyColumns()
{
    // A function-local static is built on the first call and then shared by the header and every
    // row, so the two always name the same columns in the same order.
    static const std::vector<int> columns = ReportRowColumns(false, false);
    return columns;
}

}  // namespace

const char* ReportHeader()
{
    // The string lives for the whole program, so the returned pointer stays valid after the call.
    static const std::string header = FormatHeader(ReportOnlyColumns());
    return header.c_str();
}

std::string FormatHeader(const std::vector<int>& columns)
{
    std::string line;
    for (int c : columns)
        line += (line.empty() ? "" : ",") + std::string(ReportColumns()[static_cast<std::size_t>(c)].name);
    return line;
}

void AppendRow(std::string& row, const std::vector<int>& columns, const ReportRowInput& in)
{
    const std::vector<ReportColumn>& all = ReportColumns();
    bool first = true;
    for (int index : columns) {
        const ReportColumn& c = all[static_cast<std::size_t>(index)];
        if (!first)
            row += ',';
        first = false;
        // Non-text columns write straight into the row. Text columns go first to a scratch string
        // so their quotes can be doubled: a field a"b goes out as "a""b".
        if (!c.text) {
            c.write(row, in, c.index);
            continue;
        }
        std::string field;
        c.write(field, in, c.index);
        row += '"';
        for (char ch : field)
            row.append(ch == '"' ? 2 : 1, ch);
        row += '"';
    }
}

CsvFields RowFields(const std::vector<int>& columns, const ReportRowInput& in)
{
    CsvFields fields;
    // Both vectors are sized together, so position k in each refers to columns[k], matching what
    // SplitCsvFields returns for the line AppendRow writes.
    fields.text.resize(columns.size());
    fields.quoted.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const ReportColumn& c = ReportColumns()[static_cast<std::size_t>(columns[k])];
        c.write(fields.text[k], in, c.index);
        // The flag follows the column's text flag, the same test AppendRow uses to decide on
        // quotes.
        fields.quoted[k] = c.text;
    }
    return fields;
}

std::string FormatReportRow(std::int64_t block, double timeSeconds, const BlockResult& result,
                            const std::string& messageBox, double dialHz)
{
    ReportRowInput in;
    in.block = block;
    in.timeSeconds = timeSeconds;
    in.result = &result;
    in.messageBox = &messageBox;
    in.dialHz = dialHz;
    std::string row;
    // One allocation covers a typical row; a longer row still grows as needed.
    row.reserve(512);
    AppendRow(row, ReportOnlyColumns(), in);
    return row;
}

std::string CsvEscape(const std::string& text)
{
    // A checked message may hold any byte: a NUL cut the row where the
    // C string ended, a line end split it, and bytes above 127 are no text
    // that a CSV reader decodes. Those go out as \xNN, and so the backslash
    // itself as \\, which keeps the form readable back without doubt.
    static const char HEX[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned char keeps bytes above 127 from comparing as negative. A line feed
        // (0x0A) goes out as \x0A, DEL as \x7F and byte 0xE9 as \xE9.
        if (byte < 0x20 || byte >= 0x7F) {
            escaped += "\\x";
            escaped += HEX[byte >> 4];
            escaped += HEX[byte & 0xF];
            continue;
        }
        // The backslash is doubled so that a literal backslash followed by x41 reads back as those
        // four characters rather than as 'A'.
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string CsvQuote(const std::string& text)
{
    std::string quoted = "\"";
    // The text is escaped first and its quotes doubled afterwards. CsvEscape adds no quotes of its
    // own, so every doubled quote comes from the text.
    for (char c : CsvEscape(text))
        quoted.append(c == '"' ? 2 : 1, c);
    return quoted + '"';
}

std::string CsvUnescape(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A lone backslash at the very end of the field is kept as it is.
        if (field[i] != '\\' || i + 1 >= field.size()) {
            text += field[i];
            continue;
        }
        if (field[i + 1] == 'x' && i + 3 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(field[i + 3]))) {
            // "\x0A" gives byte 10. Adding 3 here plus the loop's ++i steps past the x and both
            // digits.
            text += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            text += field[i + 1];
            ++i;
        }
    }
    return text;
}

CsvFields SplitCsvFields(const std::string& line)
{
    CsvFields fields;
    fields.text.reserve(32);
    fields.quoted.reserve(32);
    std::string field;
    bool quoted = false, wasQuoted = false;
    // Only one trailing line feed is dropped; a carriage return before it is dropped below, like
    // any bare CR outside quotes.
    const std::size_t n = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote. A single quote ends the
            // quoted part, but text after it still joins the same field.
            if (c == '"' && i + 1 < n && line[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            // wasQuoted stays set until the next comma, so a field counts as quoted if any part of
            // it was.
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.text.push_back(std::move(field));
            fields.quoted.push_back(wasQuoted);
            field.clear();
            wasQuoted = false;
        } else if (c != '\r') {
            field += c;
        }
    }
    // The last field is pushed after the loop, so an empty line gives one empty field and "a,"
    // gives two fields.
    fields.text.push_back(std::move(field));
    fields.quoted.push_back(wasQuoted);
    return fields;
}

std::vector<std::string> SplitCsvLine(const std::string& line) { return SplitCsvFields(line).text; }

const char* MeasurementStateName(MeasurementState state)
{
    switch (state) {
    case MeasurementState::Tracking: return "tracking";
    case MeasurementState::Gap: return "gap";
    case MeasurementState::Ambiguous: return "ambiguous";
    // Acquiring, and any value not listed in the switch, fall through to "acquiring".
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
    // 32 characters hold 17 significant digits plus the sign, decimal point and exponent; for
    // example, -1.2345678901234567e-308 is 24 characters.
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 17);
    text.append(digits, end.ptr);
}
