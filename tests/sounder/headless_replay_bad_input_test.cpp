// What a replay refuses, warns of or survives: unreadable and hostile
// recordings, unusable settings, outputs that cannot be written, what needs a
// window; each said in one line before anything is processed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include "test_channel.h"

#include "headless_replay_fixture.h"
#include "read_only_folder.h"

TEST_F(SounderReplay, UnreadableOrEmptyRecordingsFailCleanly)
{
    std::ofstream(dir / "text.wav") << "this is not audio\n";
    // A header with no samples after it.
    WriteWav("empty.wav", {});
    // A folder whose name looks like a recording.
    fs::create_directories(dir / "folder.wav");
    const std::pair<const char*, const char*> cases[] = {
        {"text.wav", "Format not recognised"},
        {"empty.wav", "holds no samples"},
        {"missing.wav", "cannot read 'missing.wav': No such file or directory"},
        {"folder.wav", "cannot read 'folder.wav': it is a folder"},
    };
    // Nothing was processed: STANAG.SET stays as it was, absent or not.
    const std::string settings = "9600\r\n1800.0\r\n\"HI, THERE\"\r\n20\r\n";
    // First without a settings file, which must not be created, then with one, which must come
    // back unchanged.
    for (const bool present : {false, true}) {
        if (present)
            std::ofstream(dir / "STANAG.SET", std::ios::binary) << settings;
        for (const auto& [name, says] : cases) {
            // Headless with a report, and the window replay. Neither may leave a report or its
            // partial .part file.
            for (const char* mode : {" --headless --report out.csv", ""}) {
                SCOPED_TRACE(std::string(name) + mode);
                const CommandResult r = SounderIn(mode, std::string("--replay ") + name);
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.output.find("sounder: "), std::string::npos);
                EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
                // The cause must be the program's own line, not a toolkit's generic error.
                EXPECT_EQ(r.output.find("System error"), std::string::npos) << r.output;
                EXPECT_FALSE(fs::exists(dir / "out.csv"));
                EXPECT_FALSE(fs::exists(dir / "out.csv.part"));
                EXPECT_EQ(fs::exists(dir / "STANAG.SET"), present);
            }
        }
        if (present) {
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
        }
    }
    // Removed so the next run can show that rejected arguments create no settings file.
    fs::remove(dir / "STANAG.SET");
    const CommandResult bad = Sounder("--replay x.wav --headless --gain 9");
    EXPECT_EQ(bad.status, 2);
    // The message names the option it refused.
    EXPECT_NE(bad.output.find("--gain"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "STANAG.SET")) << "bad arguments start nothing";
    // A replay with no --headless is expected to end with status 2.
    const CommandResult window = Sounder("--replay x.wav");
    EXPECT_EQ(window.status, 2);
    // Help ends with status 0 and lists the report option.
    const CommandResult help = Sounder("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--report FILE.csv"), std::string::npos);
}

TEST_F(SounderReplay, HostileRecordingsRunToTheEndWithoutNaN)
{
    // The seed is printed so a failing noise draw can be reproduced.
    const std::uint32_t seed = 31337;
    std::printf("noise seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 8000.0);
    std::vector<std::int16_t> noise(9600 * 3), silence(9600 * 3), square(9600 * 3);
    for (std::size_t n = 0; n < noise.size(); ++n) {
        // Clamped to the 16-bit range before rounding, so draws past full scale saturate at the
        // extremes.
        noise[n] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768, std::fmin(32767, normal(random)))));
        // The sign flips every 3 samples: a period of 6 samples, 9600 / 6 = 1600 Hz.
        square[n] = (n / 3) % 2 ? 32767 : -32768;  // 1600 Hz, full scale
    }
    WriteWav("noise.wav", noise);
    WriteWav("silence.wav", silence);
    WriteWav("square.wav", square);
    // A recording cut in the middle of a sample and short of its header's length.
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    WriteWav("whole.wav", test_channel::Receive(channel));
    const std::uintmax_t size = fs::file_size(dir / "whole.wav");
    fs::copy_file(dir / "whole.wav", dir / "truncated.wav");
    // 2 s at 9600 Hz is 38,444 bytes. Half of that plus one is 19,223, which leaves 19,179 data
    // bytes: an odd count, so the last sample is split.
    fs::resize_file(dir / "truncated.wav", size / 2 + 1);

    // Each recording runs with both switch sets. Each run must end with status 0, give a report
    // that passes ExpectSaneReport, and print no "nan".
    for (const char* name : {"noise", "silence", "square", "truncated"}) {
        for (const char* switches :
             {"--dfe on --crc off --average 10", "--dfe on --crc on --gain 5 --doppler-bits 4"}) {
            SCOPED_TRACE(std::string(name) + " " + switches);
            const CommandResult r =
                Sounder(std::string("--replay ") + name + ".wav --headless " + switches + " --report " + name + ".csv");
            ASSERT_EQ(r.status, 0) << r.output;
            ExpectSaneReport(dir / (std::string(name) + ".csv"), 8);
            EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
        }
    }
}

// Settings neither program can run on are named with their line before
// anything starts, and the file is left as the user wrote it.
TEST_F(SounderReplay, UnusableSettingsAreNamedWithTheirLine)
{
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    const std::pair<const char*, const char*> cases[] = {
        {"2\r\n1800\r\n", "STANAG.SET line 1: sample rate 2 is not a rate a sound card offers"},
        {"500000\r\n1800\r\n", "STANAG.SET line 1: sample rate 500000 is not a rate a sound card offers"},
        {"9600\r\n6000\r\n", "STANAG.SET line 2: carrier 6000 Hz is not below half the sample rate (4800 Hz)"},
        {"9600\r\n-4800.5\r\n", "STANAG.SET line 2: carrier -4800.5 Hz"},
    };
    for (const auto& [settings, says] : cases) {
        // Every mode, the snapshot one too, must refuse before writing any output.
        for (const char* mode : {" --headless --report out.csv", " --headless --snapshot out.png", ""}) {
            SCOPED_TRACE(std::string(says) + mode);
            // Truncated each time, so each case starts from exactly its own text.
            std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
            const CommandResult r = SounderIn(mode, "--replay tone.wav");
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.output.find(std::string("sounder: ") + says), std::string::npos) << r.output;
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
            EXPECT_FALSE(fs::exists(dir / "out.csv"));
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        }
    }
}

// An output that cannot be written is found before the recording is read,
// with the reason, and nothing is processed or written.
TEST_F(SounderReplay, UnwritableOutputsSayWhyBeforeProcessing)
{
    // One second of a constant sample value, enough to be read if the checks failed to stop the
    // run.
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    ReadOnlyFolder readOnly(dir / "ro");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string args;
        std::vector<std::string> says;  // one of these
    };
    std::vector<Case> cases = {
        {"--report folder", {"cannot write the report 'folder': it is a folder"}},
        {"--report nowhere/out.csv", {"cannot write the report 'nowhere/out.csv': No such file or directory"}},
        {"--snapshot folder", {"cannot write the snapshot 'folder': it is a folder"}},
        {"--snapshot nowhere/out.png", {"cannot write the snapshot 'nowhere/out.png': No such file or directory"}},
    };
    // The read-only cases run only where such a folder could be made. Either reason the system
    // gives is accepted.
    if (readOnly.ready) {
        for (const char* what : {"report", "snapshot"})
            cases.push_back({std::string("--") + what + " ro/out",
                             {std::string("cannot write the ") + what + " 'ro/out': Read-only file system",
                              std::string("cannot write the ") + what + " 'ro/out': Permission denied"}});
    }
    const std::string settings = "9600\r\n1800.0\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
        const CommandResult r = Sounder("--replay tone.wav --headless " + c.args);
        EXPECT_EQ(r.status, 2);
        bool said = false;
        for (const std::string& text : c.says)
            said |= r.output.find("sounder: " + text) != std::string::npos;
        EXPECT_TRUE(said) << r.output;
        // The summary's block count is absent, so no block was processed.
        EXPECT_EQ(r.output.find("blocks processed"), std::string::npos) << r.output;
        // The settings file stays byte for byte as written, which also shows processing never
        // began.
        EXPECT_EQ(FileText(dir / "STANAG.SET"), settings) << "nothing was processed";
    }
}

// A live run's log, recording or log folder that cannot be written is
// refused before capture starts (status 2, one line with the reason), in the
// window as headless, and nothing is left behind. No sound server is needed:
// nothing is captured.
TEST_F(SounderReplay, LiveOutputsThatCannotBeWrittenAreRefusedAtStart)
{
    ReadOnlyFolder readOnly(dir / "ro");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string args;
        std::vector<std::string> says;  // one of these
    };
    std::vector<Case> cases = {
        {"--log folder", {"cannot write the log 'folder': Is a directory"}},
        {"--record folder", {"cannot write the recording 'folder': Is a directory"}},
        {"--log nowhere/out.csv", {"cannot write the log 'nowhere/out.csv': No such file or directory"}},
        {"--record nowhere/out.wav", {"cannot write the recording 'nowhere/out.wav': No such file or directory"}},
    };
    if (readOnly.ready) {
        const std::vector<std::string> reasons = {"Read-only file system", "Permission denied"};
        // The log, the recording and the log folder, the latter both as a new subfolder and as the
        // read-only folder itself.
        for (const auto& [option, what, name] :
             {std::tuple{"--log", "the log", "ro/out.csv"}, std::tuple{"--record", "the recording", "ro/out.wav"},
              std::tuple{"--log-dir", "the log folder", "ro/days"}, std::tuple{"--log-dir", "the log folder", "ro"}}) {
            Case c{std::string(option) + " " + name, {}};
            for (const std::string& reason : reasons)
                c.says.push_back(std::string("cannot write ") + what + " '" + name + "': " + reason);
            cases.push_back(c);
        }
    }
    const std::string settings = "9600\r\n1800.0\r\n";
    for (const Case& c : cases) {
        // Refused alike headless and in the window with its dialogs turned off.
        for (const char* mode : {" --headless", " --no-dialogs"}) {
            SCOPED_TRACE(c.args + mode);
            std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
            const CommandResult r = SounderIn(mode, c.args + " --quit-after 5");
            EXPECT_EQ(r.status, 2) << r.output;
            bool said = false;
            for (const std::string& text : c.says)
                said |= r.output.find("sounder: " + text + "\n") != std::string::npos;
            EXPECT_TRUE(said) << r.output;
            // Capture buffers are never mentioned, so the run stopped before capture.
            EXPECT_EQ(r.output.find("capture buffers"), std::string::npos) << "capture never started: " << r.output;
            EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
            // The missing parent folder is not created to make the path work.
            EXPECT_FALSE(fs::exists(dir / "nowhere"));
        }
    }
}

// Started with no display server and no platform chosen, each window program
// says so in one line and ends with status 2 (the toolkit would abort); what
// needs no window still works.
TEST_F(SounderReplay, WithoutADisplayEachWindowProgramSaysSoInOneLine)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    // Unsets every variable that could point the toolkit at a display or platform.
    const std::string noDisplay = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const std::pair<std::string, std::string> cases[] = {
        {BEACON_EXE, "beacon: no display to show the window on"},
        {BEACON_EXE " --on --quit-after 1", "beacon: no display to show the window on"},
        {SOUNDER_EXE, "sounder: no display to show the window on"},
        {SOUNDER_EXE " --quit-after 1", "sounder: no display to show the window on"},
    };
    for (const auto& [command, says] : cases) {
        SCOPED_TRACE(command);
        // timeout bounds a program that would hang waiting for a window.
        const CommandResult r = RunCommand(noDisplay + "timeout 30 " + command);
        EXPECT_EQ(r.status, 2) << r.output;
        // The output must start with the message and hold exactly one line.
        EXPECT_EQ(r.output.rfind(says, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    // Writing a recording and replaying it headless still succeed with no display.
    const CommandResult wav = RunCommand(noDisplay + BEACON_EXE " --wav out.wav --seconds 1");
    EXPECT_EQ(wav.status, 0) << wav.output;
    const CommandResult replay = RunCommand(noDisplay + SOUNDER_EXE " --replay out.wav --headless");
    EXPECT_EQ(replay.status, 0) << replay.output;
}

// Options a replay through the window cannot honour are refused, not ignored.
TEST_F(SounderReplay, WhatAWindowReplayCannotDoIsRefused)
{
    WriteWav("tone.wav", std::vector<std::int16_t>(9600, 1000));
    const std::string settings = "9600\r\n1800\r\nTEST\r\n";
    // Each option combination names the options it needs.
    const std::pair<const char*, const char*> cases[] = {
        {"--replay tone.wav --report r.csv", "sounder: --report goes with --replay FILE --headless"},
        {"--replay tone.wav --headless --save-clock", "sounder: --save-clock goes with --replay FILE --auto-clock"},
        {"--auto-clock --save-clock", "sounder: --save-clock goes with --replay FILE --auto-clock"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << settings;
        // The empty mode runs without --headless.
        const CommandResult r = SounderIn("", args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "r.csv"));
        EXPECT_EQ(FileText(dir / "STANAG.SET"), settings);
    }
}

// What a newcomer trips over is said: a replay with DFE off can decode no
// message, a beacon with no message sends an empty one.
TEST_F(SounderReplay, AnEmptyMessageAndDfeOffAreSaid)
{
    // Each beacon run rewrites tx.wav. The last, with TEST as its message, is the recording the
    // replays below decode.
    const std::string noMessage = "beacon: warning: no settings file 'STANAG.SET': sending an empty station message";
    const CommandResult bare = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    EXPECT_EQ(bare.status, 0) << bare.output;
    EXPECT_NE(bare.output.find(noMessage), std::string::npos) << bare.output;
    // A present but blank third line gets its own warning, naming the line.
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\n\r\n";
    const CommandResult blank = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    EXPECT_NE(blank.output.find("beacon: warning: STANAG.SET line 3 is empty: sending an empty station message"),
              std::string::npos)
        << blank.output;
    std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n";
    const CommandResult named = RunCommand("cd '" + dir.string() + "' && '" BEACON_EXE "' --wav tx.wav --seconds 2");
    // With a message set, no warning at all.
    EXPECT_EQ(named.output.find("warning"), std::string::npos) << named.output;

    const CommandResult off = Sounder("--replay tx.wav --headless");
    EXPECT_EQ(off.status, 0) << off.output;
    // Without --dfe the replay runs with DFE off and says how to decode the message.
    EXPECT_NE(off.output.find("last message: (none: with DFE off no message can be decoded; --dfe on decodes it)\n"),
              std::string::npos)
        << off.output;
    const CommandResult on = Sounder("--replay tx.wav --headless --dfe on");
    EXPECT_EQ(on.output.find("DFE off"), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("last message: \"TEST"), std::string::npos) << on.output;
}

TEST_F(SounderReplay, ARecordingShorterThanItsHeaderSaysGetsAWarning)
{
    test_channel::ChannelSetup channel;
    channel.seconds = 2.0;
    WriteWav("whole.wav", test_channel::Receive(channel));
    fs::copy_file(dir / "whole.wav", dir / "cut.wav");
    // 38,444 / 2 = 19,222 bytes, leaving 19,178 data bytes, a whole 9589 samples. Only the count
    // falls short of the header.
    fs::resize_file(dir / "cut.wav", fs::file_size(dir / "whole.wav") / 2);
    const CommandResult whole = Sounder("--replay whole.wav --headless");
    ASSERT_EQ(whole.status, 0) << whole.output;
    // The intact recording gets no warning.
    EXPECT_EQ(whole.output.find("warning"), std::string::npos) << whole.output;
    const CommandResult cut = Sounder("--replay cut.wav --headless");
    ASSERT_EQ(cut.status, 0) << cut.output;
    // 44 header bytes, then 19,200 samples announced, (38,444 / 2 - 44) / 2 present.
    EXPECT_NE(cut.output.find("sounder: warning: 'cut.wav' holds 9589 samples, its header says 19200: "
                              "the file has been cut short"),
              std::string::npos)
        << cut.output;
}

// Above the Kalman length the preamble can train, the receiver says so at start.
TEST_F(SounderReplay, AKalmanLengthThePreambleCannotTrainIsWarnedOf)
{
    WriteWav("short.wav", std::vector<std::int16_t>(3000, 100));
    // The warning starts at 191: 190 passes and 191 warns. 513 is well past it.
    const std::pair<int, bool> cases[] = {{3, false}, {20, false}, {190, false}, {191, true}, {243, true}, {513, true}};
    for (const auto& [length, warned] : cases) {
        SCOPED_TRACE(length);
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc) << "9600\r\n1800\r\nTEST\r\n"
                                                                              << length << "\r\n1\r\n0\r\n";
        for (const char* mode : {" --headless", ""}) {
            // --quit-after 0 ends the run at once. Both modes must still succeed and give the
            // warning, or not, alike.
            const CommandResult r = SounderIn(mode, "--replay short.wav --quit-after 0");
            EXPECT_EQ(r.status, 0) << r.output;
            const std::string warning = "sounder: warning: STANAG.SET line 4: a Kalman length of " +
                                        std::to_string(length) + " has more weights than the preamble can train";
            EXPECT_EQ(r.output.find(warning) != std::string::npos, warned) << r.output;
        }
    }
}

// A carrier whose signal the sample rate cannot carry is warned of by every
// run: replayed or live, with its window or without (a live run with no sound
// server says so, then that capture could not start).
TEST_F(SounderReplay, EveryRunWarnsOfASignalBandTheRateCannotCarry)
{
    WriteWav("short.wav", std::vector<std::int16_t>(3000, 100));
    // The warning names both lines, since it comes from the rate and the carrier together.
    const std::string warning = "sounder: warning: STANAG.SET lines 1 and 2: ";
    for (const char* carrier : {"1800", "1000"}) {
        std::ofstream(dir / "STANAG.SET", std::ios::binary | std::ios::trunc)
            << "9600\r\n"
            << carrier << "\r\nTEST\r\n20\r\n1\r\n0\r\n";
        // Only the 1000 Hz carrier is expected to draw the warning at 9600 Hz.
        const bool warned = std::string(carrier) == "1000";
        for (const char* run : {"--replay short.wav --quit-after 0 --headless", "--replay short.wav --quit-after 0",
                                "--headless --quit-after 0"}) {
            SCOPED_TRACE(std::string(carrier) + " Hz, " + run);
            // PULSE_SERVER points at a socket that does not exist, so a live run finds no sound
            // server. The offscreen platform lets window runs start without a display. timeout
            // bounds each run.
            const CommandResult r =
                RunCommand("cd '" + dir.string() + "' && PULSE_SERVER=unix:'" + (dir / "no-server").string() +
                           "' QT_QPA_PLATFORM=offscreen timeout 60 '" SOUNDER_EXE "' " + run);
            EXPECT_EQ(r.output.find(warning) != std::string::npos, warned) << r.output;
        }
    }
}
