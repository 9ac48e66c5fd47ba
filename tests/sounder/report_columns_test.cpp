// The report's table of columns against what is made from it and what
// describes it: the rows, the split fields, --help and the man page.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sounder/app/command_line.h"
#include "sounder/receiver/report_row.h"

namespace {

std::string ManSection(const std::string& heading)
{
    // TEST_DATA_DIR is tests/sounder/data, which need not exist: its path taken apart, not walked.
    const std::filesystem::path root = std::filesystem::path(TEST_DATA_DIR).parent_path().parent_path().parent_path();
    // If the man page cannot be opened, the text is empty, find returns npos, and the caller
    // receives an empty string.
    std::ifstream in(root / "packaging" / "man" / "sounder.1");
    std::stringstream text;
    text << in.rdbuf();
    const std::string man = text.str();
    const std::size_t start = man.find(".SH " + heading);
    // Searching from start + 1 finds the next heading rather than this one. When there is no next
    // heading, end is npos, and substr clamps the length to the rest of the text.
    const std::size_t end = man.find("\n.SH ", start + 1);
    return start == std::string::npos ? std::string() : man.substr(start, end - start);
}

// The words a man page's lines set in bold (.B, .BR), their quotes and commas aside.
std::set<std::string> BoldWords(const std::string& section)
{
    std::set<std::string> words;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        // rfind(prefix, 0) == 0 is a starts-with test, so only lines opening with .B or .BR are
        // read.
        if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0)
            continue;
        // Words are taken from after the first space, past the macro name. Only a trailing comma
        // is removed: "snr_db," becomes "snr_db".
        std::istringstream in(line.substr(line.find(' ') + 1));
        for (std::string word; in >> word;) {
            if (!word.empty() && word.back() == ',')
                word.pop_back();
            words.insert(word);
        }
    }
    return words;
}

// Matches the name's ending against the suffixes and returns the unit of the first match, or an
// empty string if none matches: "snr_db" gives "dB", "frame_pos" gives "".
std::string UnitOfName(const std::string& name)
{
    const std::pair<const char*, const char*> ends[] = {
        {"_ms", "ms"}, {"_s", "s"}, {"_hz", "Hz"}, {"_db", "dB"}, {"_ppm", "ppm"}};
    for (const auto& [end, unit] : ends)
        if (name.size() > std::string(end).size() &&
            name.compare(name.size() - std::string(end).size(), std::string::npos, end) == 0)
            return unit;
    return "";
}

}  // namespace

TEST(ReportColumns, TheManPageNamesEveryColumnAndNoOther)
{
    const std::string section = ManSection("REPORT COLUMNS");
    ASSERT_FALSE(section.empty()) << "no REPORT COLUMNS in the man page";
    const std::set<std::string> bold = BoldWords(section);
    std::set<std::string> names;
    for (const ReportColumn& c : ReportColumns()) {
        // When a column has a family, the family name stands for it, both in the man page and in
        // the set of names.
        const std::string name = c.family ? c.family : c.name;
        names.insert(name);
        EXPECT_TRUE(bold.count(name)) << name << " is not in the man page's REPORT COLUMNS";
    }
    // Each described entry (.TP's next line) is a column of the table.
    std::istringstream lines(section);
    // previous holds the line before the current one, so only the line right after each .TP is
    // examined.
    for (std::string line, previous; std::getline(lines, line); previous = line) {
        if (previous != ".TP")
            continue;
        for (const std::string& word : BoldWords(line)) {
            // Only underscored words are taken to be column names; other bold words on the line
            // are not checked.
            if (word.find('_') != std::string::npos) {
                EXPECT_TRUE(names.count(word)) << word << " is in the man page but in no column";
            }
        }
    }
}

TEST(ReportColumns, HelpDescribesTheMeasuredColumns)
{
    const std::string help = SounderUsage();
    ASSERT_NE(help.find(ReportColumnsHelp()), std::string::npos);
    for (const ReportColumn& c : ReportColumns()) {
        // Columns with a null help are not required to appear in the usage text.
        if (!c.help)
            continue;
        const std::string name = c.family ? c.family : c.name;
        // A non-empty help must appear as two spaces, the name and a space; an empty help must
        // appear as one space, the name and a comma, for example " name,".
        EXPECT_NE(help.find((*c.help ? "  " : " ") + name + (*c.help ? " " : ",")), std::string::npos) << name;
    }
    EXPECT_EQ(help.find("lost_bytes,"), std::string::npos);
}

TEST(ReportColumns, NamesAreUniqueAndEndInTheirUnit)
{
    std::set<std::string> seen;
    for (const ReportColumn& c : ReportColumns()) {
        // insert(...).second is false for a duplicate, which flags a name that appears twice.
        EXPECT_TRUE(seen.insert(c.name).second) << c.name << " twice";
        EXPECT_EQ(UnitOfName(c.name), c.unit) << c.name;
        // Since names are unique, seen.size() - 1 is this column's position in the table, and
        // ReportColumnIndex must return exactly that.
        EXPECT_EQ(ReportColumnIndex(c.name), static_cast<int>(seen.size()) - 1);
    }
    EXPECT_EQ(ReportColumnIndex("no_such_column"), -1);
    // utc first and lost_bytes last, only where asked for.
    const std::vector<std::string> log = ReportColumnNames(ReportRowColumns(true, true));
    EXPECT_EQ(log.front(), "utc");
    EXPECT_EQ(log.back(), "lost_bytes");
    EXPECT_EQ(ReportColumnNames(ReportRowColumns(false, false)).front(), "block");
    // Turning both extras off removes exactly two columns, utc and lost_bytes.
    EXPECT_EQ(ReportColumnNames(ReportRowColumns(false, false)).size() + 2, log.size());
}

TEST(ReportColumns, AWrittenRowSplitsBackIntoItsFields)
{
    BlockResult result;
    result.framePos = 17;
    result.peakPower = 0.125;
    result.dopplerHz = -2.5;
    // Only bits 1 and 176 are set, so the bits field is "1", 174 zeros, then "1" (176 characters
    // for indices 1 to 176).
    result.bitDecisions[1] = result.bitDecisions[176] = 1;
    result.measurement.state = MeasurementState::Tracking;
    result.measurement.snrDb = 12.75;
    result.measurement.pathCount = 1;
    result.measurement.pathDelayMs[0] = 0.0;
    // A NaN delay is written as an empty field, as the path2_delay_ms check expects.
    result.measurement.pathDelayMs[1] = std::nan("");
    // The message includes a quote, a comma, a backslash, a control byte and a high byte, so
    // escaping and CsvUnescape must round-trip all of them.
    const std::string message = "DE \"X\", 1\\2\x01\xe9";
    ReportRowInput in;
    in.block = 3;
    in.timeSeconds = 0.3125;
    in.result = &result;
    in.messageBox = &message;
    in.dialHz = 7040000;
    in.utcMs = 1765594800123;
    in.lostBytes = 4;
    const std::vector<int> columns = ReportRowColumns(true, true);
    std::string row;
    AppendRow(row, columns, in);
    // The row is split with its CRLF terminator appended and must give back the same texts and
    // quoted flags that RowFields reports.
    const CsvFields split = SplitCsvFields(row + "\r\n");
    const CsvFields fields = RowFields(columns, in);
    ASSERT_EQ(split.text.size(), columns.size()) << row;
    EXPECT_EQ(split.text, fields.text);
    EXPECT_EQ(split.quoted, fields.quoted);
    // at() uses the table index as the field position, which holds only while
    // ReportRowColumns(true, true) lists every column in table order.
    const auto at = [&](const char* name) { return fields.text[static_cast<std::size_t>(ReportColumnIndex(name))]; };
    EXPECT_EQ(at("utc"), "2025-12-13T03:00:00.123Z");
    EXPECT_EQ(at("frame_pos"), "17");
    EXPECT_EQ(at("snr_db"), "12.75");
    EXPECT_EQ(at("path_count"), "1");
    EXPECT_EQ(at("path1_delay_ms"), "0");
    EXPECT_EQ(at("path2_delay_ms"), "");
    EXPECT_EQ(at("measurement_state"), "tracking");
    EXPECT_EQ(at("dial_frequency_hz"), "7040000");
    EXPECT_EQ(at("lost_bytes"), "4");
    EXPECT_EQ(CsvUnescape(at("message")), message);
    EXPECT_EQ(at("bits"), "1" + std::string(174, '0') + "1");
    // The report's row is the same columns without utc and lost_bytes.
    EXPECT_EQ(row.substr(row.find(',') + 1, row.rfind(',') - row.find(',') - 1),
              FormatReportRow(3, 0.3125, result, message, 7040000));
}
