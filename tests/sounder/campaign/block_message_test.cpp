// The published messages: fields by the report header's names, JSON that a
// strict reader takes, minute summaries that are the minute's statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sounder/campaign/block_message.h"

namespace {

StationIdentity Station()
{
    StationIdentity id;
    id.station = "G4ABC/P";
    id.locator = "IO91wm";
    id.dialHz = 10144000;
    id.version = "9.9";
    return id;
}

TEST(BlockMessage, SplitsQuotedFieldsAndKeepsEmptyOnes)
{
    const CsvFields f = SplitCsvFields("1,0.5,\"DE \"\"X\"\", 1\",,0101,\r\n");
    ASSERT_EQ(f.text.size(), 6u);
    EXPECT_EQ(f.text[2], "DE \"X\", 1");
    EXPECT_TRUE(f.quoted[2]);
    EXPECT_FALSE(f.quoted[1]);
    EXPECT_EQ(f.text[3], "");
    EXPECT_EQ(f.text[5], "");
}

TEST(BlockMessage, FieldValuesAsJson)
{
    struct Case {
        const char* field;
        bool quoted;
        const char* json;
    };
    const Case cases[] = {
        {"", false, "null"},
        {"nan", false, "null"},
        {"-inf", false, "null"},
        {"12.5", false, "12.5"},
        {"-1.2345678901234567e-05", false, "-1.2345678901234567e-05"},
        {"0", false, "0"},
        {"12", true, "\"12\""},     // quoted: text whatever it looks like
        {"012", false, "\"012\""},  // not a JSON number
        {"1.", false, "\"1.\""},
        {"tracking", false, "\"tracking\""},
        // 176 bit decisions are digits but no number a double holds
        {"01100110011001100110011001100110011", false, "\"01100110011001100110011001100110011\""},
        {"a\"b\\c\n\x01\xe9", true, "\"a\\\"b\\\\c\\u000a\\u0001\\u00e9\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonFieldValue(c.field, c.quoted), c.json) << c.field;
}

TEST(BlockMessage, UnitsComeFromTheColumnNames)
{
    EXPECT_STREQ(ColumnUnit("snr_db"), "dB");
    EXPECT_STREQ(ColumnUnit("time_s"), "s");
    EXPECT_STREQ(ColumnUnit("path2_delay_ms"), "ms");
    EXPECT_STREQ(ColumnUnit("carrier_offset_hz"), "Hz");
    EXPECT_STREQ(ColumnUnit("clock_offset_ppm"), "ppm");
    EXPECT_STREQ(ColumnUnit("path_count"), "");
    EXPECT_STREQ(ColumnUnit("bits"), "");
    EXPECT_STREQ(ColumnUnit("measurement_state"), "");
}

TEST(BlockMessage, BlockMessageNamesEveryColumnInOrderIncludingNewOnes)
{
    // A column added at the end of the report reaches the message by its name.
    const std::vector<std::string> names = {"block", "time_s", "message", "snr_db", "measurement_state"};
    const std::vector<BlockRow> one = {{1765594800123, SplitCsvFields("7,0.75,\"DE X\",,settled")}};
    EXPECT_EQ(FormatBlockMessage(Station(), 42, one, names),
              "{\"schema\":\"psk-sounder/blocks/1\",\"seq\":42,\"station\":\"G4ABC/P\",\"locator\":\"IO91wm\","
              "\"dial_hz\":10144000,\"version\":\"9.9\",\"blocks\":[{\"utc\":\"2025-12-13T03:00:00.123Z\",\"columns\":{"
              "\"block\":7,\"time_s\":0.75,\"message\":\"DE X\",\"snr_db\":null,\"measurement_state\":\"settled\"}}]}");
}

TEST(BlockMessage, ReplayMessageCarriesConsecutiveBlocksInOrder)
{
    const std::vector<std::string> names = {"block", "snr_db"};
    const std::vector<BlockRow> rows = {
        {1000, SplitCsvFields("1,10.5")}, {1107, SplitCsvFields("2,")}, {1213, SplitCsvFields("3,11")}};
    const std::string json = FormatBlockMessage(Station(), 5, rows, names);
    EXPECT_NE(json.find("\"seq\":5,"), std::string::npos);
    EXPECT_NE(json.find("\"blocks\":[{\"utc\":\"1970-01-01T00:00:01.000Z\",\"columns\":{\"block\":1,\"snr_db\":10.5}},"
                        "{\"utc\":\"1970-01-01T00:00:01.107Z\",\"columns\":{\"block\":2,\"snr_db\":null}},"
                        "{\"utc\":\"1970-01-01T00:00:01.213Z\",\"columns\":{\"block\":3,\"snr_db\":11}}]}"),
              std::string::npos)
        << json;
}

TEST(BlockMessage, ChosenColumnsOnlyInTheirOrderUnderTheirOwnSchema)
{
    const std::vector<std::string> names = {"block", "time_s", "message", "snr_db", "measurement_state"};
    const std::vector<BlockRow> rows = {{1000, SplitCsvFields("7,0.75,\"DE X\",12.5,tracking")},
                                        {1107, SplitCsvFields("8,0.85,\"DE X\",,gap")}};
    std::vector<int> chosen;
    std::string error;
    ASSERT_TRUE(ChoosePublishedColumns({"snr_db", "block"}, names, chosen, error)) << error;
    EXPECT_EQ(chosen, (std::vector<int>{3, 0}));
    EXPECT_EQ(FormatChosenBlockMessage(Station(), 9, rows, names, chosen),
              "{\"schema\":\"psk-sounder/block-columns/1\",\"seq\":9,\"station\":\"G4ABC/P\",\"locator\":\"IO91wm\","
              "\"dial_hz\":10144000,\"version\":\"9.9\",\"blocks\":["
              "{\"utc\":\"1970-01-01T00:00:01.000Z\",\"columns\":{\"snr_db\":12.5,\"block\":7}},"
              "{\"utc\":\"1970-01-01T00:00:01.107Z\",\"columns\":{\"snr_db\":null,\"block\":8}}]}");
    // The full message of the same rows is what it always was.
    EXPECT_NE(FormatBlockMessage(Station(), 9, rows, names).find("\"schema\":\"psk-sounder/blocks/1\""),
              std::string::npos);
}

TEST(BlockMessage, UnknownOrRepeatedChosenColumnIsRefusedWithTheNames)
{
    const std::vector<std::string> names = {"utc", "block", "snr_db"};
    struct Case {
        std::vector<std::string> list;
        const char* error;
    };
    for (const Case& c : {Case{{"snr"}, "--publish-columns: no column 'snr' (the columns: utc,block,snr_db)"},
                          Case{{"block", "snr_db", "block"}, "--publish-columns: 'block' is named twice"}}) {
        std::vector<int> chosen;
        std::string error;
        EXPECT_FALSE(ChoosePublishedColumns(c.list, names, chosen, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(BlockMessage, MinuteSummaryHoldsTheMinutesStatistics)
{
    const std::vector<std::string> names = {"block", "snr_db", "message"};
    MinuteSummary minute;
    ResetMinuteSummary(minute, names.size());
    const std::int64_t start = 1765594800000;  // a whole minute
    const double snr[] = {10, 14, 11, 13};     // median 12, the mean of the middle two
    for (int k = 0; k < 4; ++k)
        AddToMinute(
            minute, start + 1000 * k,
            SplitCsvFields(std::to_string(k + 1) + "," + std::to_string(snr[k]) + ",\"M" + std::to_string(k) + "\""));
    AddToMinute(minute, start + 5000, SplitCsvFields("5,,\"M4\""));  // no SNR in this block
    EXPECT_EQ(MinuteStart(start + 59999), start);
    EXPECT_EQ(MinuteStart(start + 60000), start + 60000);
    const std::string json = FormatMinuteMessage(Station(), 9, minute, names);
    EXPECT_NE(json.find("\"utc\":\"2025-12-13T03:00:00.000Z\",\"last_block_utc\":\"2025-12-13T03:00:05.000Z\","
                        "\"blocks\":5"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"snr_db\":{\"n\":4,\"min\":10,\"median\":12,\"max\":14}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"block\":{\"n\":5,\"min\":1,\"median\":3,\"max\":5}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"message\":{\"last\":\"M4\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"units\":{\"snr_db\":\"dB\"}"), std::string::npos) << json;
}

TEST(BlockMessage, StatusSaysStateLastBlockAndSettings)
{
    const std::string online = FormatStatusMessage(Station(), true, 1765594800000, 1765594799500,
                                                   {{"kalman_length", "20"}, {"mode", "live"}}, {"block", "snr_db"});
    EXPECT_NE(online.find("\"state\":\"online\""), std::string::npos);
    EXPECT_NE(online.find("\"last_block_utc\":\"2025-12-13T02:59:59.500Z\""), std::string::npos);
    EXPECT_NE(online.find("\"settings\":{\"kalman_length\":20,\"mode\":\"live\"}"), std::string::npos) << online;
    EXPECT_EQ(online.find("\"seq\""), std::string::npos);  // status is outside the numbered series
    const std::string will = FormatStatusMessage(Station(), false, 1765594800000, -1, {}, {});
    EXPECT_NE(will.find("\"state\":\"offline\""), std::string::npos);
    EXPECT_NE(will.find("\"last_block_utc\":null"), std::string::npos);
}

TEST(BlockMessage, TopicLevelsAndLocators)
{
    EXPECT_EQ(StationTopicLevel("G4ABC/P"), "G4ABC-P");
    EXPECT_EQ(StationTopicLevel("A+B#C"), "A-B-C");
    for (const char* good : {"IO91", "io91wm", "JO62QM47", "RR99xx"})
        EXPECT_TRUE(ValidLocator(good)) << good;
    for (const char* bad : {"", "IO9", "SO91", "IO91y", "IO91YA", "IO91wmAB", "1O91"})
        EXPECT_FALSE(ValidLocator(bad)) << bad;
}

}  // namespace
