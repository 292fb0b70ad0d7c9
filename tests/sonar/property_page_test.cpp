// The model property page as the host shows it: named by the surface,
// created by its CLSID, given a site and the surface, shown in the host's
// window, clicked.  The device thread runs against a stand-in helper window
// so that a click's new registration is seen.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <shlobj.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

#include "applet_driver.h"
#include "host_substitute.h"
#include "ktestsupport.h"

using namespace ksonar;

namespace {

const char HelperName[] = "VLQ Kestrin Helper";
UINT RegisterMsg()   { return RegisterWindowMessageA("VLQ.Kestrin.SDK.Register"); }
UINT UnregisterMsg() { return RegisterWindowMessageA("VLQ.Kestrin.SDK.Unregister"); }
WPARAM SdkKey(int nType, int unit) { return (WPARAM)(((uint32_t)unit << 16) | (uint32_t)nType); }

void WriteTypeFile(int nType)
{
    std::vector<uint8_t> bytes(11576, 0);
    bytes[0] = 1;
    bytes[4] = (uint8_t)nType;
    bytes[6] = 1;
    ASSERT_TRUE(WriteConfigurationFile(bytes));
}

// The record actions of a configuration file, for comparing defaults.
int ActionOf(const std::vector<uint8_t>& file, int record)
{
    size_t at = 176 + 120 * record;
    return file.size() == 11576 ? file[at] | (file[at + 1] << 8) : -1;
}

// A site that answers what a page may ask of it.
class PageSite : public IPropertyPageSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override { *locale = 0x409; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override { *container = nullptr; return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
    volatile LONG refs = 1;
};

// A plain object without IFoo.
class Plain : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};

bool Checked(HWND page, int id)  { return SendMessageA(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Visible(HWND page, int id)  { return (GetWindowLongA(GetDlgItem(page, id), GWL_STYLE) & WS_VISIBLE) != 0; }

void Pump(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}

class SonarPropertyPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, RunRegsvr32(false)); }
    void SetUp() override
    {
        helper_.reset(new ktest::MessageRecorder(HelperName, HelperName));
        ASSERT_EQ(S_OK, host_.CreateSurface());
    }
    void TearDown() override
    {
        if (page_) {
            page_->Deactivate();
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
            page_->Release();
        }
    }

    // The page the surface names, created, sited and given its objects.
    void OpenPage(IUnknown* object)
    {
        ISpecifyPropertyPages* pages = nullptr;
        ASSERT_EQ(S_OK, host_.Query(IID_ISpecifyPropertyPages, (void**)&pages));
        CAUUID list = {};
        ASSERT_EQ(S_OK, pages->GetPages(&list));
        pages->Release();
        ASSERT_EQ(1u, list.cElems);
        CLSID clsid = list.pElems[0];
        CoTaskMemFree(list.pElems);
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page_));
        ASSERT_EQ(S_OK, page_->SetPageSite(&site_));
        ASSERT_EQ(S_OK, page_->SetObjects(1, &object));
        PROPPAGEINFO info = {};
        info.cb = sizeof info;
        ASSERT_EQ(S_OK, page_->GetPageInfo(&info));
        EXPECT_STREQ(L"Velmora Design Kestrin Properties", info.pszTitle);
        EXPECT_GT(info.size.cx, 200);
        EXPECT_GT(info.size.cy, 300);
        CoTaskMemFree(info.pszTitle);
        RECT rect = {10, 10, 10 + info.size.cx, 10 + info.size.cy};
        ASSERT_EQ(S_OK, page_->Activate(host_.MainWindow(), &rect, FALSE));
        window_ = FindWindowExA(host_.MainWindow(), nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, window_);
        ASSERT_NE(nullptr, GetDlgItem(window_, 202));
    }

    // The page opened on the surface itself, as the host does.
    void OpenPageOnSurface()
    {
        IUnknown* surface = nullptr;
        ASSERT_EQ(S_OK, host_.Query(IID_IUnknown, (void**)&surface));
        OpenPage(surface);
        surface->Release();
    }

    void Click(int id)
    {
        SendMessageA(GetDlgItem(window_, id), BM_CLICK, 0, 0);
    }

    ApartmentScope apartment_;
    HostSubstitute host_;
    std::unique_ptr<ktest::MessageRecorder> helper_;
    PageSite site_;
    IPropertyPage* page_ = nullptr;
    HWND window_ = nullptr;
};

}  // namespace

TEST_F(SonarPropertyPage, StoredType3ChecksItsModelShowsItsPictureAndSavesTheDefaultsAnew)
{
    DeleteFileA(ConfigurationFilePath().c_str());
    ASSERT_EQ(S_OK, host_.Connect());
    ASSERT_TRUE(helper_->WaitForCount(RegisterMsg(), 1, 10000));
    OpenPageOnSurface();

    DeleteFileA(ConfigurationFilePath().c_str());
    ASSERT_EQ(S_OK, page_->Show(SW_SHOW));
    EXPECT_TRUE(Checked(window_, 202));
    EXPECT_FALSE(Checked(window_, 203));
    EXPECT_FALSE(Checked(window_, 204));
    EXPECT_TRUE(Visible(window_, 205));
    EXPECT_FALSE(Visible(window_, 206));
    EXPECT_FALSE(Visible(window_, 207));
    std::vector<uint8_t> file = ReadConfigurationFile();
    ASSERT_EQ(11576u, file.size()) << "written anew";
    EXPECT_EQ(3, file[4]);
    EXPECT_EQ(9, ActionOf(file, 84));
    EXPECT_EQ(S_FALSE, page_->IsPageDirty());
    // Every Show rebuilds and registers again, the model unchanged or not.
    ASSERT_TRUE(helper_->WaitForCount(RegisterMsg(), 2, 10000));

    Pump(300);
    EXPECT_TRUE(applet_driver::SaveScreenshot(host_.MainWindow(), "sonar-property-page"));

    // A click on KestrinSprint: the type 1 defaults, then (3, 1) away and
    // (1, 1) registered.
    size_t unregistered = helper_->Count(UnregisterMsg());
    Click(204);
    EXPECT_TRUE(Checked(window_, 204));
    EXPECT_FALSE(Checked(window_, 202));
    EXPECT_TRUE(Visible(window_, 206));
    EXPECT_FALSE(Visible(window_, 205));
    EXPECT_FALSE(Visible(window_, 207));
    file = ReadConfigurationFile();
    ASSERT_EQ(11576u, file.size());
    EXPECT_EQ(1, file[4]);
    EXPECT_EQ(1, file[6]);
    EXPECT_EQ(21, ActionOf(file, 64)) << "ACT_PLUS_MINUS";
    EXPECT_EQ(0, ActionOf(file, 60));
    EXPECT_EQ(0, ActionOf(file, 74));
    ASSERT_TRUE(helper_->WaitForCount(RegisterMsg(), 3, 10000));
    auto unregisters = helper_->Messages(UnregisterMsg());
    ASSERT_EQ(unregistered + 1, unregisters.size());
    EXPECT_EQ(SdkKey(3, 1), unregisters.back().wParam);
    EXPECT_EQ(SdkKey(1, 1), helper_->Messages(RegisterMsg()).back().wParam);

    Click(203);
    EXPECT_TRUE(Checked(window_, 203));
    EXPECT_TRUE(Visible(window_, 207));
    EXPECT_FALSE(Visible(window_, 206));
    EXPECT_EQ(2, ReadConfigurationFile()[4]);
}

TEST_F(SonarPropertyPage, StoredType4ChecksNothingShowsAllPicturesAndSavesNothingUntilAClick)
{
    WriteTypeFile(4);
    size_t threads = ThreadCount();
    ASSERT_EQ(S_OK, host_.Connect());
    // The SDK refuses type 4: the thread ends, the image keeps type 4.  (No
    // window is no sign of it: the thread has none before it makes one.)
    ASSERT_TRUE(ktest::WaitUntil([&] { return ThreadCount() == threads; }, 10000)) << "the thread ended";
    EXPECT_EQ(nullptr, FindWindowA("KestrinSonarClass", nullptr));
    OpenPageOnSurface();
    DeleteFileA(ConfigurationFilePath().c_str());
    ASSERT_EQ(S_OK, page_->Show(SW_SHOW));
    for (int radio : {202, 203, 204})
        EXPECT_FALSE(Checked(window_, radio)) << radio;
    for (int picture : {205, 206, 207})
        EXPECT_TRUE(Visible(window_, picture)) << picture;
    EXPECT_TRUE(ReadConfigurationFile().empty()) << "nothing saved";
    Click(202);
    EXPECT_EQ(3, ReadConfigurationFile()[4]);
    EXPECT_TRUE(Visible(window_, 205));
    EXPECT_FALSE(Visible(window_, 206));
}

TEST_F(SonarPropertyPage, ObjectsWithoutTheSurfacesMarkerStillChangeTheModel)
{
    ASSERT_EQ(S_OK, host_.Connect());
    ASSERT_TRUE(helper_->WaitForCount(RegisterMsg(), 1, 10000));
    Plain plain;
    OpenPage(&plain);
    EXPECT_EQ(1u, plain.refs) << "a plain object is not held";
    IUnknown* none[2] = {&plain, nullptr};
    EXPECT_EQ(S_OK, page_->SetObjects(2, none));
    EXPECT_EQ(E_POINTER, page_->SetObjects(1, nullptr));
    Click(204);
    EXPECT_EQ(1, ReadConfigurationFile()[4]);
    ASSERT_TRUE(helper_->WaitFor([](const std::vector<ktest::RecordedMessage>& all) {
        return !all.empty() && all.back().message == RegisterMsg() && all.back().wParam == SdkKey(1, 1);
    }, 10000));
    // The surface's marker is held while set, and let go when replaced.
    IUnknown* surface = nullptr;
    ASSERT_EQ(S_OK, host_.Query(IID_IUnknown, (void**)&surface));
    ULONG before = surface->AddRef() - 1;
    surface->Release();
    EXPECT_EQ(S_OK, page_->SetObjects(1, &surface));
    EXPECT_EQ(before + 1, surface->AddRef() - 1);
    surface->Release();
    EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
    EXPECT_EQ(before, surface->AddRef() - 1);
    surface->Release();
    surface->Release();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(S_OK, page_->QueryInterface(IID_IUnknown, (void**)&unknown));
    unknown->Release();
    void* other = (void*)1;
    EXPECT_EQ(E_NOINTERFACE, page_->QueryInterface(IID_IPersistStream, &other));
    EXPECT_EQ(nullptr, other);
}

// The device thread reloads the file after every click while the next click
// may be rewriting it: one lock over the image and its file keeps the thread
// from ever reading a half-written one, which would give it the type 3
// defaults, a pair no click here set.
TEST_F(SonarPropertyPage, ClicksAgainstTheThreadsReloadsRegisterOnlyPairsTheClicksSet)
{
    ASSERT_EQ(S_OK, host_.Connect());
    ASSERT_TRUE(helper_->WaitForCount(RegisterMsg(), 1, 10000));
    OpenPageOnSurface();
    const int clicks = 80;
    for (int i = 0; i < clicks; ++i) {
        Click(i % 2 ? 204 : 203);
        if (i % 8 == 0)
            Pump(5);
    }
    // The helper's record at a moment the last click's pair is registered
    // (the thread may still have posts of earlier clicks to serve).
    std::vector<ktest::RecordedMessage> seen;
    ASSERT_TRUE(helper_->WaitFor([&](const std::vector<ktest::RecordedMessage>& all) {
        std::vector<ktest::RecordedMessage> sdk;
        for (const ktest::RecordedMessage& m : all)
            if (m.message == RegisterMsg() || m.message == UnregisterMsg())
                sdk.push_back(m);
        if (sdk.empty() || sdk.back().message != RegisterMsg() || sdk.back().wParam != SdkKey(1, 1))
            return false;
        seen = sdk;
        return true;
    }, 20000));
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Registered, then each registration given back before the next.
        EXPECT_EQ(i % 2 == 0 ? RegisterMsg() : UnregisterMsg(), seen[i].message) << i;
        if (i > 0 && seen[i].message == RegisterMsg())
            EXPECT_TRUE(seen[i].wParam == SdkKey(2, 1) || seen[i].wParam == SdkKey(1, 1))
                << "registration " << i << ": " << std::hex << seen[i].wParam;
        if (seen[i].message == UnregisterMsg())
            EXPECT_EQ(seen[i - 1].wParam, seen[i].wParam) << "the pair registered before, given back";
    }
}
