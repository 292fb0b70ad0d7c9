// Figure (h) of KestrinBench.exe: the latency the SONAR plug-in adds.  A
// report written by a virtual controller reaches, through the engine's twin,
// either the plain window client of KestrinSDK.dll (the floor, as in (g)) or
// the host call it gives: SendKey in the log of the host substitute, which
// holds the plug-in connected on this thread; the plug-in's device thread
// makes the call.  The stand-in helper hands the device to one at a time.
#include <windows.h>
#include <ole2.h>

#include <vector>

#include "bench_figures.h"
#include "host_substitute.h"
#include "ktestsupport.h"
#include "recorder_log.h"
#include "vcontroller.h"

namespace {

volatile int PluginArrivals;

void CountHostKey(const ksonar::HostCall& call)
{
    if (call.interfaceId == ksonar::HOST_KEYBOARD && call.slot == ksonar::SLOT_SEND_KEY) {
        ArrivedAt = inject_test::NowMicroseconds();
        PluginArrivals = PluginArrivals + 1;
    }
}

// The pair served, and button 0 (record 60) a key chord without modifiers:
// one SendKey for its press, one for its release.
bool WriteBenchConfiguration(uint16_t nType)
{
    std::vector<uint8_t> bytes(11576, 0);
    bytes[0] = 1;
    bytes[4] = (uint8_t)nType;
    bytes[6] = 1;
    size_t record = 176 + 120 * 60;
    bytes[record] = 1;
    bytes[record + 114] = 'L';
    return ksonar::WriteConfigurationFile(bytes);
}

}  // namespace

void MeasureSonarPluginFigure(VirtualController* controller, uint16_t nType)
{
    Say("(h) SONAR plug-in ...\n");
    const uint32_t deviceKey = ((uint32_t)nType << 16) | 1;
    const char* name = "(h) report -> SendKey, SONAR plug-in";
    ksonar::ApartmentScope apartment;
    ktest::StandInHelper helper;
    HWND plain = CreatePlainSdkClient();
    bool ready = plain && ksonar::RunRegsvr32(false) == 0 && WriteBenchConfiguration(nType) && helper.Start();
    std::vector<double> viaPlain, viaPlugin;
    {
        ksonar::HostSubstitute host;
        host.SetObserver(CountHostKey, false);
        HWND device = nullptr;
        if (ready) {
            ready = host.CreateSurface() == S_OK && host.Connect() == S_OK;
            device = ready ? ktest::WaitForWindow("KestrinSonarClass", "KestrinSonarWindow", 10000) : nullptr;
            ready = device != nullptr;
        }
        const int& pluginCount = *const_cast<const int*>(&PluginArrivals);
        // The two clients in turn, in blocks, so that a drift of the machine
        // meets both alike.
        for (int block = 0; block < 10 && ready; block++) {
            ready = HandTo(helper, controller, deviceKey, plain, PlainArrivals) &&
                    Measure(controller, PlainArrivals, 20, &viaPlain) &&
                    HandTo(helper, controller, deviceKey, device, pluginCount) &&
                    Measure(controller, pluginCount, 20, &viaPlugin);
        }
        host.SetObserver(nullptr);
    }
    if (ready) {
        AddRatioFigure(name, Median(viaPlugin), Median(viaPlain), "ms", 1.2);
        AddNote("(h) floor: the same report to a plain window client of KestrinSDK.dll; %u samples each; "
                "quartiles (ms): plug-in %.3f-%.3f, plain window %.3f-%.3f",
                (unsigned)viaPlugin.size(), Quantile(viaPlugin, 0.25), Quantile(viaPlugin, 0.75),
                Quantile(viaPlain, 0.25), Quantile(viaPlain, 0.75));
    } else {
        AddFigure(name, "set-up failed or events missing", "<= 1.2 x", false);
    }
    if (plain)
        DestroyWindow(plain);
    helper.Stop();
}
