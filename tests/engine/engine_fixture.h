// The engine's test twin in a process of its own, a stand-in helper, a
// raw-report subscriber in this process, and virtual controllers.
#ifndef KESTRIN_TEST_ENGINE_FIXTURE_H
#define KESTRIN_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrin_types.h"
#include "ktestsupport.h"
#include "messages.h"
#include "vcontroller.h"

#define WAIT_MS 15000

// A virtual controller and what its reader has been sent since it was opened.
struct Pad {
    VirtualController* controller = nullptr;
    int type = 0;
    std::string identity;
    int reports = 0;          // reports since the last plug
    uint16_t buttons = 0;
    uint8_t jog = 0;
    int8_t ring = 0;
};

class EngineProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitPrivateMessageNumbers();
        RegisterReportMessages();
    }

    void SetUp() override
    {
        subscriber.SetReply(g_msgReportNotify, KESTRIN_NOTIFY_NO_HANDLER);
    }

    void TearDown() override
    {
        for (auto& p : pads)
            DestroyVirtualController(p.second->controller);
        pads.clear();
    }

    HWND StartEngine()
    {
        engineWindow = ktest::StartEngineTwin(engine);
        return engineWindow;
    }

    bool StopEngine()
    {
        bool stopped = ktest::StopEngine(engine);
        engineWindow = nullptr;
        return stopped;
    }

    // Sends the report Request (start, window) to the engine; its reply.
    LRESULT Subscribe(ktest::MessageRecorder& window)
    {
        return SendToEngine(g_msgReportRequest, REPORT_REQUEST_START, (LPARAM)window.Window());
    }

    LRESULT SendToEngine(UINT message, WPARAM wParam, LPARAM lParam)
    {
        DWORD_PTR reply = 0;
        EXPECT_NE(SendMessageTimeoutA(engineWindow, message, wParam, lParam, SMTO_ABORTIFHUNG, WAIT_MS, &reply), 0)
            << "the engine window answers";
        return (LRESULT)reply;
    }

    Pad& PadOf(int type, const std::string& identity)
    {
        std::unique_ptr<Pad>& p = pads[identity];
        if (!p) {
            p.reset(new Pad);
            p->type = type;
            p->identity = identity;
            p->controller = CreateVirtualController(type, identity.c_str());
        }
        return *p;
    }

    // Plugs the controller (announced to the engine) and waits until the
    // engine has it open.
    Pad& Plug(int type, const std::string& identity, bool announce = true)
    {
        Pad& pad = PadOf(type, identity);
        EXPECT_NE(pad.controller, nullptr);
        pad.reports = 0;
        pad.buttons = 0;
        pad.jog = 0;
        pad.ring = 0;
        EXPECT_EQ(PlugVirtualController(pad.controller, announce), 1);
        if (announce) {
            EXPECT_EQ(WaitVirtualControllerOpened(pad.controller, 1, WAIT_MS), 1) << identity << " is opened";
        }
        return pad;
    }

    // Unplugs and waits for the helper's UM_DEVICE_REMOVED.
    void Unplug(Pad& pad)
    {
        size_t before = helper.Received().Count(UM_DEVICE_REMOVED);
        UnplugVirtualController(pad.controller);
        EXPECT_TRUE(helper.Received().WaitForCount(UM_DEVICE_REMOVED, before + 1, WAIT_MS))
            << pad.identity << " is reported removed";
    }

    // One report to the pad; with expectNotify, the notification it gives.
    ktest::RecordedMessage Send(Pad& pad, int8_t ring, uint8_t jog, uint16_t buttons, bool expectNotify = true)
    {
        size_t before = subscriber.Count(g_msgReportNotify);
        EXPECT_EQ(SendVirtualState(pad.controller, ring, jog, buttons), 1);
        pad.reports++;
        pad.ring = ring;
        pad.jog = jog;
        pad.buttons = buttons;
        ktest::RecordedMessage got = {};
        if (expectNotify) {
            EXPECT_TRUE(subscriber.WaitForCount(g_msgReportNotify, before + 1, WAIT_MS)) << "a notification";
            std::vector<ktest::RecordedMessage> all = subscriber.Messages(g_msgReportNotify);
            if (all.size() > before)
                got = all[before];
        }
        return got;
    }

    // The SdkDeviceKey the pad's reports carry: the unit it acts as.
    uint32_t ActingKey(Pad& pad)
    {
        if (pad.reports == 0)
            Send(pad, 0, 0, 0, false);   // the baseline gives nothing
        ktest::RecordedMessage m = Send(pad, pad.ring, pad.jog, (uint16_t)(pad.buttons ^ 0x0100));
        return (uint32_t)m.wParam;
    }

    // The device list the engine posts on request: (count, keys).
    std::vector<ktest::RecordedMessage> DeviceList()
    {
        // Lists the readers posted before this are not part of the answer.
        EXPECT_TRUE(helper.Sync());
        size_t before = helper.Received().Messages().size();
        LRESULT reply = 0;
        EXPECT_TRUE(helper.SendToEngine(UM_DEVICE_LIST_REQUEST, 0, 0, &reply));
        EXPECT_TRUE(helper.Sync());
        std::vector<ktest::RecordedMessage> all = helper.Received().Messages(), list;
        for (size_t i = before; i < all.size(); i++)
            if (all[i].message == UM_DEVICE_LIST)
                list.push_back(all[i]);
        return list;
    }

    std::string TablePath(int slot)
    {
        char name[32];
        wsprintfA(name, "Device %d Path", slot);
        std::string text;
        ktest::ReadMachineText("Software\\Velmora Design\\Device Table", name, &text);
        return text;
    }

    ktest::ChildProcess engine;
    HWND engineWindow = nullptr;
    ktest::StandInHelper helper;
    ktest::MessageRecorder subscriber;
    std::map<std::string, std::unique_ptr<Pad>> pads;
};

#endif
