/*
 * Records each device-layer call in the double's log and answers it from scripted failure rules,
 * while the test acts as the device side by handing back queued buffers. TestDoubleCall keeps a
 * per-operation counter, so a rule can target the n-th call of an operation.
 * TestDoubleReturnOldest fills and completes the head of the queue, and TestDoubleCallCount reads
 * the log back.
 */
#include "platform/audio_test_double.h"

#include <algorithm>
#include <cstring>

void InitTestDoubleAudio(AudioDevice& device)
{
    InitAudioDevice(device, AudioBackend::TestDouble);
    device.testDouble = std::make_unique<TestDoubleAudio>();
}

void ScriptTestDoubleFailure(AudioDevice& device, const std::string& operation, int nthCall, AudioResult result)
{
    device.testDouble->failures.push_back({operation, nthCall, result});
}

AudioResult TestDoubleCall(AudioDevice& device, const char* operation, int number)
{
    TestDoubleAudio& test = *device.testDouble;
    // A call with a number is logged as "queue 3"; a negative number logs the bare operation.
    test.calls.push_back(number >= 0 ? std::string(operation) + " " + std::to_string(number) : operation);
    int count = 0;
    for (auto& entry : test.callCounts)
        if (entry.first == operation)
            count = ++entry.second;
    // The first call of an operation has no counter entry yet, so one is added starting at 1.
    if (count == 0) {
        test.callCounts.emplace_back(operation, 1);
        count = 1;
    }
    // The first rule matching both the operation and the current count wins, so a rule with
    // nthCall 2 fails only the second call.
    for (const ScriptedFailureRule& rule : test.failures)
        if (rule.operation == operation && rule.nthCall == count)
            return rule.result;
    return AUDIO_OK;
}

void TestDoubleReturnOldest(AudioDevice& device, int recordedBytes, const std::vector<short>& samples)
{
    if (device.queue.empty())
        return;
    AudioBuffer& buffer = device.buffers[static_cast<std::size_t>(device.queue.front())];
    if (device.direction == AudioDirection::Capture) {
        // A negative recordedBytes reports the buffer as entirely filled. The copy is capped at
        // the buffer's length: extra samples are dropped, and with fewer samples the rest of the
        // buffer is left as it was.
        buffer.recordedBytes = recordedBytes < 0 ? buffer.lengthBytes : recordedBytes;
        const std::size_t bytes = std::min(samples.size() * 2, static_cast<std::size_t>(buffer.lengthBytes));
        if (bytes > 0)
            std::memcpy(buffer.data, samples.data(), bytes);
    }
    AudioCompleteOldest(device);
}

int TestDoubleCallCount(const AudioDevice& device, const std::string& prefix)
{
    int count = 0;
    for (const std::string& call : device.testDouble->calls)
        if (call.compare(0, prefix.size(), prefix) == 0 && (call.size() == prefix.size() || call[prefix.size()] == ' '))
            ++count;
    return count;
}
