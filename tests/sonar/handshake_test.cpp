// The surface and the host: Connect's queries and what stays held, Disconnect,
// refreshes, the status text and the other methods the host calls, the
// surface's interfaces and aggregation, and every host reference given back.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <string.h>
#include <string>
#include <vector>

#include "host_substitute.h"
#include "ktestsupport.h"

using namespace ksonar;

namespace {

const HRESULT Refusal = (HRESULT)0x8004A5A5;   // the host's own code, to see it passed on

class SonarHandshake : public ::testing::Test {
protected:
    // Runs once, before the first test. TheSurfaceCanBeAggregated creates the surface by its class
    // id, which CoCreateInstance looks up in the registry, so registration has to have succeeded.
    static void SetUpTestSuite() { ASSERT_EQ(0, RunRegsvr32(false)); }
    void SetUp() override
    {
        // Each test starts with a surface that is created but not yet connected.
        ASSERT_EQ(S_OK, host_.CreateSurface());
        host_.SetRefusal(Refusal);
    }

    // One count per host interface, in the order of the interface ids, which is also the order of
    // QueryOrder: commands, the two auxiliary ones, transport, keyboard, status request.
    std::vector<LONG> References() const
    {
        std::vector<LONG> counts;
        for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
            counts.push_back(host_.References(i));
        return counts;
    }

    // The counts once the device thread's first time read (a call holds a
    // reference of its own while it runs) is over.
    bool Settle(const std::vector<LONG>& expected)
    {
        // Polls for up to five seconds, since the device thread takes and drops references on its
        // own time; one look could catch a count that is briefly too high.
        return ktest::WaitUntil([&] { return References() == expected; }, 5000);
    }

    // Connect, then wait for the device thread's first time read, so that
    // it falls in no later check.
    void ConnectAndSettle()
    {
        ASSERT_EQ(S_OK, host_.Connect());
        // Waiting for the logged call comes first: the counts alone could already match before the
        // device thread has started its read, and that call would then land in a log the test has
        // just cleared.
        ASSERT_TRUE(ktest::WaitUntil([&] { return !host_.Calls(HOST_TRANSPORT).empty(); }, 5000));
        ASSERT_TRUE(Settle({2, 1, 1, 2, 2, 1}));
    }

    // The states GetTransportState was asked for since the log was cleared.
    std::vector<long long> StatesAsked() const
    {
        std::vector<long long> states;
        // Other transport calls are passed over, so a test that needs to rule them out also
        // compares the size of the whole log.
        for (const HostCall& call : host_.Calls(HOST_TRANSPORT))
            if (call.slot == SLOT_GET_TRANSPORT_STATE) {
                EXPECT_EQ(0, call.args[1]) << "the value is preset to 0";
                states.push_back(call.args[0]);
            }
        return states;
    }

    // Declared before host_ and therefore destroyed after it, so whatever host_ lets go of in its
    // destructor is released while the apartment still exists.
    ApartmentScope apartment_;
    HostSubstitute host_;
};

// Positions match the host's interface ids, so the index of a failing query also says how many
// interfaces were taken before it.
const std::vector<std::string> QueryOrder = {"HostCommands", "HostAuxInterfaceA", "HostAuxInterfaceB",
                                             "HostTransport", "HostKeyboard", "HostStatusRequest"};

}  // namespace

TEST_F(SonarHandshake, ConnectAsksInOrderHoldsAllSixAndGivesEveryReferenceBack)
{
    ConnectAndSettle();
    EXPECT_EQ(QueryOrder, host_.Queries());
    // The surface holds all six; its device part one more of transport,
    // commands and keyboard.
    EXPECT_TRUE(Settle({2, 1, 1, 2, 2, 1}));
    EXPECT_EQ((std::vector<LONG>{2, 1, 1, 2, 2, 1}), References());
    // S_OK here against S_FALSE after Disconnect is how these tests tell a connected surface from
    // one that is not.
    EXPECT_EQ(S_OK, host_.RefreshSurface(0, 0));

    host_.ClearCalls();
    EXPECT_EQ(S_OK, host_.Disconnect());
    // The surface gives its references back in the order in which it asked for them.
    EXPECT_EQ((std::vector<int>{HOST_COMMANDS, HOST_AUX_A, HOST_AUX_B, HOST_TRANSPORT, HOST_KEYBOARD,
                                HOST_STATUS_REQUEST}), host_.Releases());
    // The device part keeps its own three until the surface goes.
    EXPECT_EQ((std::vector<LONG>{1, 0, 0, 1, 1, 0}), References());
    EXPECT_EQ(S_FALSE, host_.RefreshSurface(2, 0));
    // A second Disconnect finds nothing left to release and still succeeds.
    EXPECT_EQ(S_OK, host_.Disconnect());
    host_.ReleaseSurface();
    EXPECT_EQ(0, host_.TotalReferences());
    // The log was cleared before Disconnect, so neither the two disconnects, the refresh between
    // them nor the final release called a method of the host.
    EXPECT_TRUE(host_.Calls().empty());
}

// A host that lacks interfaces: the failing query's own code comes back, and
// what was taken before it stays held until Disconnect, or until the surface
// is released without one.
TEST_F(SonarHandshake, AHostLackingAnInterfaceGetsTheFailingQuerysCodeAndLosesNothing)
{
    // One field is in use per case and the other is -1. With answered = 2 the host knows its first
    // two interfaces and refuses the rest; with missing = 2 it refuses only the third.
    struct Case { int answered; int missing; };
    std::vector<Case> cases;
    for (int n = 0; n < HOST_INTERFACE_COUNT; ++n)
        cases.push_back({n, -1});
    for (int k = 0; k < HOST_INTERFACE_COUNT; ++k)
        cases.push_back({-1, k});
    for (const Case& row : cases) {
        for (bool disconnect : {true, false}) {
            SCOPED_TRACE("first " + std::to_string(row.answered) + ", all but " + std::to_string(row.missing) +
                         (disconnect ? ", disconnected" : ", released"));
            // The round before released its surface, so each round needs a new one.
            ASSERT_EQ(S_OK, host_.CreateSurface());
            host_.ClearCalls();
            if (row.answered >= 0)
                host_.AnswerFirst(row.answered);
            else
                host_.AnswerAllBut(row.missing);
            // Either way this is the index of the first refused query. For 2, Connect must stop
            // after three queries, with one reference held on each of the first two interfaces.
            int failing = row.answered >= 0 ? row.answered : row.missing;
            EXPECT_EQ(Refusal, host_.Connect());
            EXPECT_EQ(std::vector<std::string>(QueryOrder.begin(), QueryOrder.begin() + failing + 1),
                      host_.Queries());
            // A count of 1, not 2, for commands also shows that the device part took no reference
            // of its own when Connect failed.
            for (int i = 0; i < HOST_INTERFACE_COUNT; ++i)
                EXPECT_EQ(i < failing ? 1 : 0, host_.References(i)) << HostInterfaceName(i);
            EXPECT_EQ(S_FALSE, host_.RefreshSurface(2, 0));
            if (disconnect) {
                EXPECT_EQ(S_OK, host_.Disconnect());
                EXPECT_EQ(0, host_.TotalReferences());
            }
            // Without a Disconnect before it, the release itself has to give back what the failed
            // Connect had taken.
            host_.ReleaseSurface();
            EXPECT_EQ(0, host_.TotalReferences());
            EXPECT_TRUE(host_.Calls().empty());
            host_.AnswerAll();
        }
    }
}

TEST_F(SonarHandshake, ASecondConnectReleasesWhatTheFirstHeld)
{
    ASSERT_EQ(S_OK, host_.Connect());
    const std::vector<LONG> once = {2, 1, 1, 2, 2, 1};
    EXPECT_TRUE(Settle(once));
    ASSERT_EQ(S_OK, host_.Connect());
    // The counts must equal those of a single Connect; references of the first one that were not
    // given back would add to them.
    EXPECT_TRUE(Settle(once));
    // A second Connect that fails still gives back what the first held.
    host_.AnswerFirst(2);
    EXPECT_EQ(Refusal, host_.Connect());
    // Only the two references of the failed attempt remain. The device part's own are gone too,
    // otherwise commands would stand at 2 and transport and keyboard at 1.
    EXPECT_EQ((std::vector<LONG>{1, 1, 0, 0, 0, 0}), References());
    host_.AnswerAll();
    ASSERT_EQ(S_OK, host_.Connect());
    EXPECT_TRUE(Settle(once));
    EXPECT_EQ(S_OK, host_.Disconnect());
    host_.ReleaseSurface();
    EXPECT_EQ(0, host_.TotalReferences());
}

TEST_F(SonarHandshake, ConnectWithoutAHostObjectIsRefused)
{
    // The surface stays unconnected after this refusal, and a proper Connect afterwards still
    // works.
    EXPECT_EQ(E_POINTER, host_.ConnectWith(nullptr, host_.MainWindow()));
    EXPECT_EQ(S_FALSE, host_.RefreshSurface(2, 0));
    EXPECT_EQ(S_OK, host_.Connect());
}

TEST_F(SonarHandshake, OnlyARefreshForEveryoneOfTheTransportsMaskReadsTheTransportState)
{
    EXPECT_EQ(S_FALSE, host_.RefreshSurface(2, 0));
    ConnectAndSettle();
    struct Row { DWORD refresh; DWORD cookie; int on; std::vector<long long> asked; };
    // A refresh reads the state only if its mask contains the bit 2 and its cookie is 0: masks 3
    // and 0xFFFFFFFF qualify, while 1, 4 and 0 do not. States are asked for in the order 4, 3, 1
    // up to the first that is on, so with 3 on the list ends as 4, 3. With none on, all three are
    // asked.
    const Row rows[] = {
        {2, 0, 0, {4, 3, 1}},
        {2, 0, 4, {4}},
        {2, 0, 3, {4, 3}},
        {2, 0, 1, {4, 3, 1}},
        {3, 0, 3, {4, 3}},
        {0xFFFFFFFF, 0, 0, {4, 3, 1}},
        {1, 0, 0, {}},
        {4, 0, 4, {}},
        {0, 0, 0, {}},
        {2, 7, 0, {}},
        {0, 12345, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("refresh " + std::to_string(row.refresh) + " cookie " + std::to_string(row.cookie));
        // Turns on at most one state per row; an on value of 0 turns all three off, which also
        // clears what the row before had set.
        for (int state : {1, 3, 4})
            host_.SetTransportState(state, state == row.on ? 1 : 0);
        host_.ClearCalls();
        EXPECT_EQ(S_OK, host_.RefreshSurface(row.refresh, row.cookie));
        EXPECT_EQ(row.asked, StatesAsked());
        EXPECT_EQ(StatesAsked().size(), host_.Calls().size()) << "no other host call";
    }
    ASSERT_EQ(S_OK, host_.Disconnect());
    host_.ClearCalls();
    EXPECT_EQ(S_FALSE, host_.RefreshSurface(2, 0));
    EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(SonarHandshake, StatusTextFollowsTheCallersLength)
{
    struct Row { DWORD length; bool buffer; DWORD lengthAfter; const char* text; size_t compared; };
    // The text and its terminator take 8 bytes, and the length handed back is the smaller of that
    // and the caller's: 100 becomes 8, while 4 stays 4. The same holds without a buffer, where
    // nothing is written.
    const Row rows[] = {
        {100, true, 8, "Tracks \0\0\0\0", 12},
        {8, true, 8, "Tracks \0", 8},
        {4, true, 4, "Trac" "xx", 6},     // cut, no terminator, nothing written behind
        {1, true, 1, "Txx", 3},
        {0, true, 0, "xx", 2},
        {100, false, 8, "", 0},
        {7, false, 7, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("length " + std::to_string(row.length) + (row.buffer ? "" : ", no buffer"));
        char buffer[128];
        // Any byte the call does not touch stays an x, which is how the rows with short lengths
        // show that nothing was written past the end.
        memset(buffer, 'x', sizeof buffer);
        DWORD length = row.length;
        EXPECT_EQ(S_OK, host_.GetStatusText(row.buffer ? buffer : nullptr, &length));
        EXPECT_EQ(row.lengthAfter, length);
        if (row.buffer) {
            EXPECT_EQ(0, memcmp(row.text, buffer, row.compared)) << std::string(buffer, row.compared);
            if (row.length == 100)
                EXPECT_EQ(std::string(92, '\0'), std::string(buffer + 8, 92)) << "zero-filled to the length";
        }
    }
    char buffer[16];
    EXPECT_EQ(E_POINTER, host_.GetStatusText(buffer, nullptr));
    // The same text while connected.
    ASSERT_EQ(S_OK, host_.Connect());
    DWORD length = sizeof buffer;
    EXPECT_EQ(S_OK, host_.GetStatusText(buffer, &length));
    EXPECT_STREQ("Tracks ", buffer);
}

TEST_F(SonarHandshake, EchoMaskPagesAndMidiInputAnswerWithoutTouchingTheHost)
{
    ConnectAndSettle();
    host_.ClearCalls();
    WORD mask = 0;
    // Preset to the opposite of the expected answer, so the check proves that the call wrote it.
    BOOL noEcho = TRUE;
    EXPECT_EQ(S_OK, host_.GetNoEchoMask(&mask, &noEcho));
    EXPECT_EQ(1, mask);
    EXPECT_EQ(FALSE, noEcho);
    EXPECT_EQ(E_POINTER, host_.GetNoEchoMask(nullptr, &noEcho));
    EXPECT_EQ(E_POINTER, host_.GetNoEchoMask(&mask, nullptr));

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(S_OK, host_.Query(IID_ISpecifyPropertyPages, (void**)&pages));
    CAUUID list = {};
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    ASSERT_EQ(1u, list.cElems);
    ASSERT_NE(nullptr, list.pElems);
    EXPECT_TRUE(IsEqualGUID(SurfacePageClsid, list.pElems[0]));
    // The array was allocated by the surface and belongs to the caller, who frees it with COM's
    // task allocator.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
    pages->Release();

    BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // A short message packs its status into the lowest byte: 0x90 is a note on, followed by note
    // 0x3C and velocity 0x7F.
    EXPECT_EQ(S_OK, host_.MidiInShortMsg(0x7F3C90));
    EXPECT_EQ(S_OK, host_.MidiInLongMsg(sizeof sysex, sysex));
    EXPECT_EQ(S_OK, host_.MidiInLongMsg(0, nullptr));
    EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(SonarHandshake, QueryInterfaceAnswersTheSixInterfacesAndNothingElse)
{
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, host_.Query(IID_IUnknown, (void**)&identity));
    // COM requires that a query for IUnknown gives the same pointer whichever interface it is made
    // through, so each of the six is led back to identity.
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &ControlSurfaceIid, &FooIid, &IID_IPersistStream,
                           &IID_ISpecifyPropertyPages}) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, host_.Query(*iid, (void**)&object));
        IUnknown* back = nullptr;
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, (void**)&back));
        EXPECT_EQ(identity, back) << "one identity";
        back->Release();
        object->Release();
    }
    // IPersist is refused even though IPersistStream, which the surface does answer, derives from
    // it.
    for (const IID* iid : {&IID_IPersist, &IID_IPersistStreamInit, &IID_IPropertyPage, &IID_IClassFactory,
                           &IID_IConnectionPointContainer, &IID_IProvideClassInfo, &IID_IStream,
                           &HostInterfaceIids[HOST_TRANSPORT]}) {
        // Starts as a non-null value, so the null found afterwards shows that a refused query
        // clears the caller's pointer.
        void* object = (void*)1;
        EXPECT_EQ(E_NOINTERFACE, host_.Query(*iid, &object));
        EXPECT_EQ(nullptr, object);
    }
    identity->Release();
}

namespace {

// An object that aggregates the surface: it counts the references its
// inner object passes on to it.
class Outer : public IUnknown {
public:
    // Answers IUnknown with itself, as the identity of the whole aggregate, and passes other
    // requests to the inner object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        ++queries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and never deletes, since the test keeps this object on its stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
    int queries = 0;
};

}  // namespace

TEST_F(SonarHandshake, TheSurfaceCanBeAggregated)
{
    Outer outer;
    // An aggregating caller may ask only for IUnknown at creation; asking for another interface
    // has to fail and leave a null pointer.
    void* refused = (void*)1;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(SurfaceClsid, &outer, CLSCTX_INPROC_SERVER, ControlSurfaceIid, &refused));
    EXPECT_EQ(nullptr, refused);
    ASSERT_EQ(S_OK, CoCreateInstance(SurfaceClsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     (void**)&outer.inner));
    // The inner unknown answers for the object; its interfaces delegate.
    IUnknown* surface = nullptr;
    // Asked through the inner unknown, so Outer's own QueryInterface is not involved and its query
    // count stays at 0, but the reference is counted on outer: 1 becomes 2.
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(ControlSurfaceIid, (void**)&surface));
    EXPECT_EQ(2u, outer.refs) << "the interface's reference goes to the outer object";
    IUnknown* identity = nullptr;
    // This time the request goes through the surface's interface, which hands it to outer. That is
    // the single query counted below.
    ASSERT_EQ(S_OK, surface->QueryInterface(IID_IUnknown, (void**)&identity));
    EXPECT_EQ(&outer, identity);
    EXPECT_EQ(1, outer.queries);
    identity->Release();
    WORD mask = 0;
    BOOL noEcho = TRUE;
    typedef HRESULT(STDMETHODCALLTYPE * EchoMask)(IUnknown*, WORD*, BOOL*);
    // Calls the method in slot 13 straight from the interface's table, with the object as the
    // explicit first argument, to show that methods also work on an aggregated surface.
    EXPECT_EQ(S_OK, ((EchoMask)(*(void***)surface)[13])(surface, &mask, &noEcho));
    EXPECT_EQ(1, mask);
    surface->Release();
    EXPECT_EQ(1u, outer.refs);
    // The inner unknown keeps a count of its own, apart from outer.refs; this was its last
    // reference, so it reaches 0.
    EXPECT_EQ(0u, outer.inner->Release());
}
