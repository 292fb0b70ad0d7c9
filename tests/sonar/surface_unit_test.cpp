// The surface's accessors for its framework and device part, which no COM
// call reaches: the surface object is made here in the test's process.
#include <gtest/gtest.h>

#include "host_substitute.h"
#include "surface.h"

using namespace ksonar;

TEST(SonarSurfaceAccessors, GiveHeldHostInterfacesWithAReferenceAndRefuseTheRest)
{
    ApartmentScope apartment;
    HostSubstitute host;
    IControlSurface* object = nullptr;
    ASSERT_EQ(S_OK, CControlSurface::Create(nullptr, IID_IControlSurface, (void**)&object));
    CControlSurface* surface = static_cast<CControlSurface*>(object);

    HostTransport* transport = (HostTransport*)1;
    HostCommands* commands = (HostCommands*)1;
    HostKeyboard* keyboard = (HostKeyboard*)1;
    HostStatusRequest* status = (HostStatusRequest*)1;
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostTransport(&transport));
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostCommands(&commands));
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostKeyboard(&keyboard));
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostStatusRequest(&status));
    EXPECT_EQ(nullptr, transport);
    EXPECT_EQ(nullptr, status);
    EXPECT_EQ(E_POINTER, surface->GetHostTransport(nullptr));
    EXPECT_EQ(E_POINTER, surface->GetHostCommands(nullptr));
    EXPECT_EQ(E_POINTER, surface->GetHostKeyboard(nullptr));
    EXPECT_EQ(E_POINTER, surface->GetHostStatusRequest(nullptr));
    EXPECT_EQ(0, surface->IsConnected());
    EXPECT_EQ(0, surface->GetStripType(0));

    ASSERT_EQ(S_OK, object->Connect(host.HostObject(), host.MainWindow()));
    EXPECT_EQ(1, surface->IsConnected());
    ASSERT_EQ(S_OK, surface->GetHostTransport(&transport));
    ASSERT_EQ(S_OK, surface->GetHostCommands(&commands));
    ASSERT_EQ(S_OK, surface->GetHostKeyboard(&keyboard));
    ASSERT_EQ(S_OK, surface->GetHostStatusRequest(&status));
    EXPECT_EQ(3, host.References(HOST_TRANSPORT)) << "surface, device part and this caller";
    EXPECT_EQ(3, host.References(HOST_COMMANDS));
    EXPECT_EQ(3, host.References(HOST_KEYBOARD));
    EXPECT_EQ(2, host.References(HOST_STATUS_REQUEST));
    // What they hand out is the host's own interface: a call reaches it.
    keyboard->SendKey(0x41, 1);
    ASSERT_EQ(1u, host.Calls(HOST_KEYBOARD).size());
    host.ClearCalls();
    for (IUnknown* held : {(IUnknown*)transport, (IUnknown*)commands, (IUnknown*)keyboard, (IUnknown*)status})
        held->Release();

    ASSERT_EQ(S_OK, object->Disconnect());
    EXPECT_EQ(0, surface->IsConnected());
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostTransport(&transport));
    EXPECT_EQ(E_UNEXPECTED, surface->GetHostStatusRequest(&status));
    object->Release();
    EXPECT_EQ(0, host.TotalReferences());
}
