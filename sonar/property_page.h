// The surface's property page: which of the three controller models the
// plug-in serves.  A click on a model rebuilds the button assignments from
// its defaults, saves them and makes the device thread register anew.
#ifndef KESTRIN_SONAR_PROPERTY_PAGE_H
#define KESTRIN_SONAR_PROPERTY_PAGE_H

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include "aggregation.h"
#include "host_interfaces.h"

// Names the page's resources and splits the page in two: a plain class that does the work and a
// COM class around it. The wrapper creates and owns the page, passes the page calls on, and leaves
// QueryInterface, AddRef and Release to outer_ so that it can be part of an aggregate. Its
// constructor and destructor are private, so objects are made through Create.
enum {
    IDD_MODEL_PAGE      = 105,
    IDS_PAGE_CAPTION    = 103,
    // The three radio ids must stay consecutive, with TYPE3 lowest and TYPE1 highest:
    // CheckRadioButton takes them as a range.
    IDC_MODEL_TYPE3     = 202,
    IDC_MODEL_TYPE2     = 203,
    IDC_MODEL_TYPE1     = 204,
    IDC_PICTURE_TYPE3   = 205,   // shows bitmap 205
    // Control and bitmap numbers cross for types 1 and 2, so an IDC value cannot stand in for the
    // IDB value of the same model.
    IDC_PICTURE_TYPE1   = 206,   // shows bitmap 207
    IDC_PICTURE_TYPE2   = 207,   // shows bitmap 206
    IDB_MODEL_TYPE3     = 205,
    IDB_MODEL_TYPE2     = 206,
    IDB_MODEL_TYPE1     = 207
};

// The page on dialog template 105.
class CControlSurfacePropPage {
public:
    CControlSurfacePropPage() {}
    ~CControlSurfacePropPage();

    HRESULT SetPageSite(IPropertyPageSite* site);
    HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal);
    HRESULT Deactivate();
    HRESULT GetPageInfo(PROPPAGEINFO* info);
    HRESULT SetObjects(ULONG count, IUnknown** objects);
    HRESULT Show(UINT command);
    HRESULT Move(LPCRECT rect);

private:
    // Static because Windows calls it without an object; the page comes from the dialog's
    // DWLP_USER slot.
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnModelType(int nType);
    void ShowStoredModel();

    // Holds a reference, released when the site is replaced or the page is destroyed.
    IPropertyPageSite* site_ = nullptr;
    IFoo* surface_ = nullptr;     // held, never called
    // Null while the page is not active.
    HWND window_ = nullptr;
};

// The COM class of the page.
class CControlSurfacePropPageWrapper : public IPropertyPage {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpFolder) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

private:
    explicit CControlSurfacePropPageWrapper(IUnknown* outer);
    virtual ~CControlSurfacePropPageWrapper();

    friend class AggregationInner<CControlSurfacePropPageWrapper>;
    friend HRESULT CreateAggregatable<CControlSurfacePropPageWrapper>(IUnknown*, REFIID, void**);
    void* FindInterface(REFIID riid);

    AggregationInner<CControlSurfacePropPageWrapper> inner_;
    // Stored without AddRef: a counted reference from an aggregated object to its outer one would
    // keep both alive for good.
    IUnknown* outer_;
    CControlSurfacePropPage* page_;
};

#endif
