// The model property page.
#include "property_page.h"

#include "config.h"
#include "module.h"

namespace {

// Lets the user pick the controller model and keeps the dialog in step with the choice. The COM
// wrapper forwards the page calls to a CControlSurfacePropPage, which owns the dialog window and
// holds references to site and surface. A click arrives in DialogProc, which finds the page
// through the dialog's DWLP_USER slot and calls OnModelType; that passes the model to SetModel and
// then sets the radio button and pictures from the Choices table. Show takes the same path with
// the stored model. The page's window lasts from Activate to Deactivate or destruction.
struct ModelChoice {
    int nType;
    int radio;
    int shown;
    int hidden[2];
};

// Each row hides the pictures of the other two models, so just one picture stays visible after a
// choice. A new model needs a longer hidden list as well as a row.
const ModelChoice Choices[] = {
    {3, IDC_MODEL_TYPE3, IDC_PICTURE_TYPE3, {IDC_PICTURE_TYPE1, IDC_PICTURE_TYPE2}},
    {2, IDC_MODEL_TYPE2, IDC_PICTURE_TYPE2, {IDC_PICTURE_TYPE1, IDC_PICTURE_TYPE3}},
    {1, IDC_MODEL_TYPE1, IDC_PICTURE_TYPE1, {IDC_PICTURE_TYPE2, IDC_PICTURE_TYPE3}},
};

// Gives null for a type without a row, such as 0, and OnModelType then changes nothing.
const ModelChoice* ChoiceOfType(int nType)
{
    for (const ModelChoice& choice : Choices)
        if (choice.nType == nType)
            return &choice;
    return nullptr;
}

}  // namespace

// ---- the page ----

CControlSurfacePropPage::~CControlSurfacePropPage()
{
    // The window goes first, because its dialog procedure holds a plain pointer to this page.
    Deactivate();
    if (surface_)
        surface_->Release();
    if (site_)
        site_->Release();
}

HRESULT CControlSurfacePropPage::SetPageSite(IPropertyPageSite* site)
{
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot destroy it in between.
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
    return S_OK;
}

HRESULT CControlSurfacePropPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    // A second Activate keeps the existing window and ignores the new parent and rectangle.
    if (window_)
        return S_OK;
    window_ = CreateDialogParamA(SonarModule(), MAKEINTRESOURCEA(IDD_MODEL_PAGE), parent, DialogProc,
                                 (LPARAM)this);
    if (!window_)
        return E_FAIL;
    if (rect)
        Move(rect);
    return S_OK;
}

HRESULT CControlSurfacePropPage::Deactivate()
{
    if (window_) {
        DestroyWindow(window_);
        // Null makes a repeated Deactivate harmless and lets a later Activate create the window
        // again.
        window_ = nullptr;
    }
    return S_OK;
}

HRESULT CControlSurfacePropPage::GetPageInfo(PROPPAGEINFO* info)
{
    if (!info)
        return E_POINTER;
    WCHAR caption[128] = L"";
    LoadStringW(SonarModule(), IDS_PAGE_CAPTION, caption, ARRAYSIZE(caption));
    // The terminating null is counted: a caption of 5 characters takes 12 bytes.
    size_t bytes = (lstrlenW(caption) + 1) * sizeof(WCHAR);
    // By COM's rule for returned strings the caller frees the title, so it must come from the task
    // allocator.
    LPOLESTR title = (LPOLESTR)CoTaskMemAlloc(bytes);
    if (!title)
        return E_OUTOFMEMORY;
    CopyMemory(title, caption, bytes);
    // The page's size in pixels, from its template's dialog units.
    HWND measured = window_;
    // An inactive page is measured on a temporary dialog. Its lParam of 0 leaves DWLP_USER null,
    // so DialogProc ignores its commands.
    if (!measured)
        measured = CreateDialogParamA(SonarModule(), MAKEINTRESOURCEA(IDD_MODEL_PAGE), GetDesktopWindow(),
                                      DialogProc, 0);
    // These numbers are the answer when no dialog can be created.
    RECT size = {0, 0, 263, 348};
    if (measured) {
        GetWindowRect(measured, &size);
        if (measured != window_)
            DestroyWindow(measured);
    }
    info->cb = sizeof *info;
    info->pszTitle = title;
    info->size.cx = size.right - size.left;
    info->size.cy = size.bottom - size.top;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT CControlSurfacePropPage::SetObjects(ULONG count, IUnknown** objects)
{
    if (count > 0 && !objects)
        return E_POINTER;
    // The old surface is let go before the new list is searched, so a count of 0 simply drops it.
    if (surface_) {
        surface_->Release();
        surface_ = nullptr;
    }
    // The search ends at the first object that answers to IID_IFoo; the reference QueryInterface
    // returned is kept in surface_.
    for (ULONG i = 0; i < count && !surface_; ++i)
        if (objects[i] && FAILED(objects[i]->QueryInterface(IID_IFoo, (void**)&surface_)))
            surface_ = nullptr;
    return S_OK;
}

HRESULT CControlSurfacePropPage::Show(UINT command)
{
    // Radio button and picture are brought in line with the stored model before the window is
    // shown; this runs through OnModelType, its SetModel call included.
    ShowStoredModel();
    if (window_)
        ShowWindow(window_, command);
    return S_OK;
}

HRESULT CControlSurfacePropPage::Move(LPCRECT rect)
{
    if (!rect)
        return E_POINTER;
    // MoveWindow wants a size, not edges: left 10 and right 273 give a width of 263.
    if (window_)
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

// Every click, the model unchanged or not, rebuilds the records, saves and
// makes the device thread register again.
void CControlSurfacePropPage::OnModelType(int nType)
{
    const ModelChoice* choice = ChoiceOfType(nType);
    if (!choice)
        return;
    // The model is set before the window is tested, so the choice counts even while the page has
    // no window.
    SetModel((uint16_t)nType, 1);
    if (!window_)
        return;
    // Checks one button and clears the others in the id range, which runs from the lowest id (202)
    // to the highest (204).
    CheckRadioButton(window_, IDC_MODEL_TYPE3, IDC_MODEL_TYPE1, choice->radio);
    ShowWindow(GetDlgItem(window_, choice->hidden[0]), SW_HIDE);
    ShowWindow(GetDlgItem(window_, choice->hidden[1]), SW_HIDE);
    ShowWindow(GetDlgItem(window_, choice->shown), SW_SHOW);
}

void CControlSurfacePropPage::ShowStoredModel()
{
    uint16_t nType = 0;
    ConfiguredPair(&nType, nullptr);
    OnModelType(nType);
}

INT_PTR CALLBACK CControlSurfacePropPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // Keeps the page pointer that Activate passed; a command arriving earlier finds null and
        // is ignored.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return TRUE;
    case WM_COMMAND: {
        CControlSurfacePropPage* page = (CControlSurfacePropPage*)GetWindowLongPtrA(dialog, DWLP_USER);
        if (!page || HIWORD(wParam) != BN_CLICKED)
            break;
        switch (LOWORD(wParam)) {
        case IDC_MODEL_TYPE3: page->OnModelType(3); return TRUE;
        case IDC_MODEL_TYPE2: page->OnModelType(2); return TRUE;
        case IDC_MODEL_TYPE1: page->OnModelType(1); return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

// ---- the COM class ----

CControlSurfacePropPageWrapper::CControlSurfacePropPageWrapper(IUnknown* outer)
    : inner_(this), outer_(outer ? outer : &inner_), page_(new CControlSurfacePropPage)
{
    // Balanced in the destructor; until then ModuleCanUnload answers S_FALSE.
    LockModule();
}

CControlSurfacePropPageWrapper::~CControlSurfacePropPageWrapper()
{
    // The page is destroyed while the module is still counted as in use, since its destructor runs
    // code of this library.
    delete page_;
    UnlockModule();
}

HRESULT CControlSurfacePropPageWrapper::Create(IUnknown* outer, REFIID riid, void** object)
{
    return CreateAggregatable<CControlSurfacePropPageWrapper>(outer, riid, object);
}

// The pointer is returned without a reference being added here.
void* CControlSurfacePropPageWrapper::FindInterface(REFIID riid)
{
    if (IsEqualIID(riid, IID_IPropertyPage))
        return static_cast<IPropertyPage*>(this);
    return nullptr;
}

// All three go to outer_, so an aggregate has one identity and one reference count; standing
// alone, outer_ is inner_.
HRESULT CControlSurfacePropPageWrapper::QueryInterface(REFIID riid, void** object) { return outer_->QueryInterface(riid, object); }
ULONG CControlSurfacePropPageWrapper::AddRef()  { return outer_->AddRef(); }
ULONG CControlSurfacePropPageWrapper::Release() { return outer_->Release(); }

HRESULT CControlSurfacePropPageWrapper::SetPageSite(IPropertyPageSite* site) { return page_->SetPageSite(site); }
HRESULT CControlSurfacePropPageWrapper::Activate(HWND parent, LPCRECT rect, BOOL modal) { return page_->Activate(parent, rect, modal); }
HRESULT CControlSurfacePropPageWrapper::Deactivate() { return page_->Deactivate(); }
HRESULT CControlSurfacePropPageWrapper::GetPageInfo(PROPPAGEINFO* info) { return page_->GetPageInfo(info); }
HRESULT CControlSurfacePropPageWrapper::SetObjects(ULONG count, IUnknown** objects) { return page_->SetObjects(count, objects); }
HRESULT CControlSurfacePropPageWrapper::Show(UINT command) { return page_->Show(command); }
HRESULT CControlSurfacePropPageWrapper::Move(LPCRECT rect) { return page_->Move(rect); }
// A change takes effect at the click: nothing is left to apply.
HRESULT CControlSurfacePropPageWrapper::IsPageDirty() { return S_FALSE; }
HRESULT CControlSurfacePropPageWrapper::Apply() { return S_OK; }
HRESULT CControlSurfacePropPageWrapper::Help(LPCOLESTR) { return E_NOTIMPL; }
// S_FALSE reports that the page did not handle the key.
HRESULT CControlSurfacePropPageWrapper::TranslateAccelerator(MSG*) { return S_FALSE; }
