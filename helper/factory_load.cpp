#include "helper.h"

#include "install.h"
#include "prefs.h"
#include "settings.h"
#include "textutil.h"

// Without a loadable preference file the helper works with the factory
// records of the installation's "Settings" folder.  It never writes the file
// and never restores the records it moved aside.
int LoadDefaultSettingsFromInstallFolder()
{
    SwapPrefsBackup(0);
    TCHAR* installPath = nullptr;
    if (!ReadRegistryString(VALUE_INSTALL_PATH, &installPath))
        return 0;
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    int fitted = JoinPath(folder, KESTRIN_PATH_CAPACITY, installPath, FACTORY_FOLDER);
    FreeRegistryString(installPath);
    if (!fitted || !MergeFactorySettings(folder))
        return 0;
    BuildPrefsPath();
    LoadPrefsFile(PrefsPath);
    return 1;
}
