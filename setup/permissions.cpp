// The maker data folder opened to the machine's users: every user reads,
// writes, creates and deletes the shared preference, macro and drop-in files
// there.  The folder is opened without following a reparse point and its
// access list changed through that handle, so a junction put in its place
// cannot turn the grant onto another folder.
#include "setup.h"

#include "install.h"

namespace {

// S-1-5-32-545, BUILTIN\Users.
PSID AllocateUsersSid()
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS,
                                  0, 0, 0, 0, 0, 0, &sid))
        return nullptr;
    return sid;
}

}  // namespace

int IsPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

DWORD BuildUsersModifyAcl(PACL old, PACL* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    PSID users = AllocateUsersSid();
    if (!users)
        return ERROR_NOT_ENOUGH_MEMORY;
    EXPLICIT_ACCESSW entry;
    ZeroMemory(&entry, sizeof entry);
    entry.grfAccessPermissions = USERS_MODIFY_ACCESS;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = (LPWSTR)users;
    DWORD error = SetEntriesInAclW(1, &entry, old, result);
    FreeSid(users);
    return error;
}

// The list is read and written through the one handle that was checked.
DWORD GrantUsersModifyOnHandle(HANDLE folder)
{
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &old, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    PACL merged = nullptr;
    error = BuildUsersModifyAcl(old, &merged);
    if (error == ERROR_SUCCESS)
        error = SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                merged, nullptr);
    if (merged)
        LocalFree(merged);
    LocalFree(descriptor);
    return error;
}

int GrantUsersModify(LPCWSTR path)
{
    if (!path)
        return SETUP_FAILED;
    HANDLE folder = CreateFileW(path, READ_CONTROL | WRITE_DAC,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return SETUP_FAILED;
    BY_HANDLE_FILE_INFORMATION info;
    int granted = GetFileInformationByHandle(folder, &info) && IsPlainFolder(info.dwFileAttributes)
               && GrantUsersModifyOnHandle(folder) == ERROR_SUCCESS;
    CloseHandle(folder);
    return granted ? SETUP_OK : SETUP_FAILED;
}

// The folder is created first when the preference file has not made it yet.
int FixPermissions()
{
    WCHAR folder[KESTRIN_PATH_CAPACITY];
    if (!GetMakerDataFolder(folder, KESTRIN_PATH_CAPACITY))
        return SETUP_FAILED;
    CreateDirectoryChain(folder);
    return GrantUsersModify(folder);
}
