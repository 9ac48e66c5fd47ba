#include "radio/rig_control.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <hamlib/rig.h>

namespace {

// The library switches LC_NUMERIC to "C" around its work and back to the
// name it read before the switch, which the switch itself frees (a read
// after free in its rig_open, seen under AddressSanitizer whenever the
// program runs in another locale, as a toolkit program does). With "C"
// already in force the switch frees nothing, so every call into the library
// is made inside this guard; it restores the program's own locale after.
class NumericLocaleC {
public:
    NumericLocaleC()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = current ? current : "C";
        if (saved_ != "C")
            std::setlocale(LC_NUMERIC, "C");
    }
    ~NumericLocaleC()
    {
        if (saved_ != "C")
            std::setlocale(LC_NUMERIC, saved_.c_str());
    }
    NumericLocaleC(const NumericLocaleC&) = delete;
    NumericLocaleC& operator=(const NumericLocaleC&) = delete;

private:
    std::string saved_;  // a copy: the name setlocale returned is freed by the next switch
};

// The library prints its own trace on stderr unless told not to; its
// backends load once per process.
void QuietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rig_set_debug(RIG_DEBUG_NONE);
        rig_load_all_backends();
    });
}

// The library's short text for a status code (rigerror adds its trace).
std::string ErrorText(int status)
{
    const char* text = rigerror2(status);
    std::string line = text ? text : "error " + std::to_string(status);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string DescribeRig(const RigSettings& s)
{
    if (!s.rigctld.empty())
        return "rigctld at " + s.rigctld;
    if (s.model == 0)
        return "the PTT line " + s.pttPort;
    std::string name = "model " + std::to_string(s.model);
    if (const rig_caps* caps = rig_get_caps(s.model))
        name += std::string(" (") + caps->mfg_name + " " + caps->model_name + ")";
    if (!s.port.empty())
        name += " on " + s.port;
    return name;
}

bool SetConf(RIG* rig, const char* name, const std::string& value)
{
    return rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str()) == RIG_OK;
}

const char* PttTypeConf(PttMethod method)
{
    switch (method) {
    case PttMethod::Rig: return "RIG";
    case PttMethod::Rts: return "RTS";
    case PttMethod::Dtr: return "DTR";
    case PttMethod::Vox: break;
    }
    return "None";
}

// The model to open: the network daemon's client, the named model, or (a
// serial PTT line with no radio) the library's dummy rig, which drives the line.
int ModelOf(const RigSettings& s)
{
    if (!s.rigctld.empty())
        return RIG_MODEL_NETRIGCTL;
    return s.model != 0 ? s.model : RIG_MODEL_DUMMY;
}

bool Fail(RigControl& rig, const std::string& what)
{
    rig.lastError = rig.name + ": " + what;
    return false;
}

// A command failed: the radio may be gone; close so that the next attempt reconnects.
bool CommandFailed(RigControl& rig, const std::string& what, int status)
{
    Fail(rig, what + ": " + ErrorText(status));
    CloseRig(rig);
    return false;
}

}  // namespace

bool RigWanted(const RigSettings& s)
{
    return s.model != 0 || !s.rigctld.empty() ||
           ((s.ptt == PttMethod::Rts || s.ptt == PttMethod::Dtr) && !s.pttPort.empty());
}

bool ParsePttMethod(const std::string& text, PttMethod& method)
{
    static const std::map<std::string, PttMethod> names = {
        {"vox", PttMethod::Vox}, {"rig", PttMethod::Rig}, {"rts", PttMethod::Rts}, {"dtr", PttMethod::Dtr}};
    const auto it = names.find(text);
    if (it == names.end())
        return false;
    method = it->second;
    return true;
}

const char* PttMethodName(PttMethod method)
{
    switch (method) {
    case PttMethod::Rig: return "rig";
    case PttMethod::Rts: return "rts";
    case PttMethod::Dtr: return "dtr";
    case PttMethod::Vox: break;
    }
    return "vox";
}

bool OpenRig(RigControl& rig)
{
    const NumericLocaleC numericLocale;
    QuietLibrary();
    CloseRig(rig);
    const RigSettings& s = rig.settings;
    rig.name = DescribeRig(s);
    RIG* handle = rig_init(ModelOf(s));
    if (!handle)
        return Fail(rig, "the radio-control library has no such model (see --list-rigs)");
    const std::string port = !s.rigctld.empty() ? s.rigctld : s.model != 0 ? s.port : "";
    if (!port.empty() && !SetConf(handle, "rig_pathname", port)) {
        rig_cleanup(handle);
        return Fail(rig, "cannot use the port '" + port + "'");
    }
    if (s.speed > 0 && !SetConf(handle, "serial_speed", std::to_string(s.speed))) {
        rig_cleanup(handle);
        return Fail(rig, "the speed " + std::to_string(s.speed) + " baud is not one this model takes");
    }
    if (s.ptt != PttMethod::Vox && !SetConf(handle, "ptt_type", PttTypeConf(s.ptt))) {
        rig_cleanup(handle);
        return Fail(rig, std::string("this model cannot key by ") + PttMethodName(s.ptt));
    }
    const std::string pttPort = !s.pttPort.empty() ? s.pttPort : s.port;
    if ((s.ptt == PttMethod::Rts || s.ptt == PttMethod::Dtr) && !pttPort.empty())
        SetConf(handle, "ptt_pathname", pttPort);
    // Every read asks the radio: another program on the same rigctld may have
    // retuned it since.
    rig_set_cache_timeout_ms(handle, HAMLIB_CACHE_ALL, 0);
    const int status = rig_open(handle);
    if (status != RIG_OK) {
        rig_cleanup(handle);
        return Fail(rig, "cannot connect: " + ErrorText(status));
    }
    rig.rig = handle;
    rig.lastError.clear();
    return true;
}

void CloseRig(RigControl& rig)
{
    const NumericLocaleC numericLocale;
    if (!rig.rig)
        return;
    rig_close(rig.rig);
    rig_cleanup(rig.rig);
    rig.rig = nullptr;
}

bool EnsureRigOpen(RigControl& rig, double nowSeconds)
{
    if (rig.rig)
        return true;
    if (nowSeconds < rig.nextAttemptSeconds)
        return false;
    rig.nextAttemptSeconds = nowSeconds + RIG_RETRY_SECONDS;
    return OpenRig(rig);
}

bool KnownRigModel(int model)
{
    QuietLibrary();
    return rig_get_caps(static_cast<rig_model_t>(model)) != nullptr;
}

bool KnownRigMode(const std::string& mode)
{
    QuietLibrary();
    return rig_parse_mode(mode.c_str()) != RIG_MODE_NONE;
}

bool SetRigFrequency(RigControl& rig, double hz, const std::string& mode)
{
    const NumericLocaleC numericLocale;
    if (!rig.rig)
        return Fail(rig, "not connected");
    const int status = rig_set_freq(rig.rig, RIG_VFO_CURR, hz);
    if (status != RIG_OK)
        return CommandFailed(rig, "cannot tune to " + std::to_string(static_cast<long long>(hz)) + " Hz", status);
    if (!mode.empty()) {
        const rmode_t parsed = rig_parse_mode(mode.c_str());
        if (parsed == RIG_MODE_NONE)
            return Fail(rig, "the mode '" + mode + "' is not one the radio-control library knows");
        const int modeStatus = rig_set_mode(rig.rig, RIG_VFO_CURR, parsed, RIG_PASSBAND_NOCHANGE);
        if (modeStatus != RIG_OK)
            return CommandFailed(rig, "cannot set the mode " + mode, modeStatus);
    }
    rig.lastError.clear();
    return true;
}

bool ReadRigFrequency(RigControl& rig, double& hz)
{
    const NumericLocaleC numericLocale;
    if (!rig.rig)
        return Fail(rig, "not connected");
    freq_t frequency = 0;
    const int status = rig_get_freq(rig.rig, RIG_VFO_CURR, &frequency);
    if (status != RIG_OK)
        return CommandFailed(rig, "cannot read the frequency", status);
    hz = frequency;
    return true;
}

bool SetRigPtt(RigControl& rig, bool transmit)
{
    const NumericLocaleC numericLocale;
    if (rig.settings.ptt == PttMethod::Vox)
        return true;
    if (!rig.rig)
        return Fail(rig, "not connected");
    const int status = rig_set_ptt(rig.rig, RIG_VFO_CURR, transmit ? RIG_PTT_ON : RIG_PTT_OFF);
    if (status != RIG_OK)
        return CommandFailed(rig, transmit ? "cannot key the transmitter" : "cannot release the transmitter", status);
    rig.lastError.clear();
    return true;
}

bool ReadRigPtt(RigControl& rig, bool& transmit)
{
    const NumericLocaleC numericLocale;
    if (!rig.rig)
        return Fail(rig, "not connected");
    ptt_t ptt = RIG_PTT_OFF;
    const int status = rig_get_ptt(rig.rig, RIG_VFO_CURR, &ptt);
    if (status != RIG_OK)
        return CommandFailed(rig, "cannot read the transmit state", status);
    transmit = ptt != RIG_PTT_OFF;
    return true;
}

std::string ListRigModels()
{
    const NumericLocaleC numericLocale;
    QuietLibrary();
    std::map<int, std::string> lines;
    rig_list_foreach(
        [](const rig_caps* caps, rig_ptr_t data) {
            auto& out = *static_cast<std::map<int, std::string>*>(data);
            char line[256];
            std::snprintf(line, sizeof line, "%6u  %-20s %-28s %s\n", static_cast<unsigned>(caps->rig_model),
                          caps->mfg_name, caps->model_name, rig_strstatus(caps->status));
            out[static_cast<int>(caps->rig_model)] = line;
            return 1;
        },
        &lines);
    std::string text = "  model  maker                model                        status\n";
    for (const auto& [model, line] : lines)
        text += line;
    return text;
}
