#pragma once

// The scripted test double: it plays or fills nothing by itself. A test
// decides when each queued buffer comes back and what it holds, and which
// call fails with which result, so every order of events can be run
// deterministically. Every call made on the device is logged.

#include <string>
#include <vector>

#include "platform/audio_buffers.h"

struct ScriptedFailureRule {
    std::string operation;  // "open", "prepare", "queue", "start", "reset", "close", "unprepare"
    int nthCall = 1;        // fails on this call of the operation (1 = the first)
    AudioResult result = AUDIO_SCRIPTED_FAILURE;
};

struct TestDoubleAudio {
    std::vector<std::string> calls;  // "open", "prepare 3", "queue 3", ... in call order
    std::vector<ScriptedFailureRule> failures;
    std::vector<std::pair<std::string, int>> callCounts;  // calls made per operation
};

void InitTestDoubleAudio(AudioDevice& device);
// Makes the n-th call of `operation` return `result`.
void ScriptTestDoubleFailure(AudioDevice& device, const std::string& operation, int nthCall,
                             AudioResult result = AUDIO_SCRIPTED_FAILURE);
// The device side: hands back the oldest queued buffer. For capture, `samples`
// (recordedBytes / 2 of them) are written into it first.
void TestDoubleReturnOldest(AudioDevice& device, int recordedBytes = -1, const std::vector<short>& samples = {});
// Number of logged calls that start with `prefix` ("queue", "close").
int TestDoubleCallCount(const AudioDevice& device, const std::string& prefix);

// Used by the device layer on each call; returns the scripted result or AUDIO_OK.
AudioResult TestDoubleCall(AudioDevice& device, const char* operation, int number);
