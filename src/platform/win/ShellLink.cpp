/*
 * Reads and writes shortcut files through COM: an IShellLinkW object holds the fields, and its
 * IPersistFile side loads or saves them. Writing first reads the shortcut in place and leaves the
 * file untouched when its fields already match. Paths take native separators on their way to the
 * system and come back from it with "/". Each of the two operations enters COM for itself and
 * gives up at the first step that fails.
 */
#include "platform/ShellLink.h"

#include "WinText.h"

#include <QDir>
#include <QFileInfo>

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

namespace platform {

namespace {

// COM for the calling thread, for as long as the call lasts; a thread that already has it in
// another model is served as it is.
class ComScope {
public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    // Only a successful CoInitializeEx is paired with CoUninitialize, S_FALSE (already
    // initialized) included. RPC_E_CHANGED_MODE took no count, so undoing it would end the COM of
    // whoever set the thread up.
    ~ComScope() {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Owns one reference and releases it at the end of the scope. Declare it after the ComScope:
// locals go in reverse order, so the Release comes while COM is still up.
template <typename Interface> class ComPtr {
public:
    ~ComPtr() {
        if (pointer_)
            pointer_->Release();
    }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    // For an empty pointer only: the call that fills the slot overwrites what it held without a
    // Release.
    void** out() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// An HRESULT is signed and a failure negative; the cast keeps its bits, so 0x80070003 stays that
// code.
QString HresultText(HRESULT result) {
    return SystemErrorText(static_cast<unsigned long>(result));
}

// Paths match without regard to case or kind of slash, so "C:/Games/a.exe" equals
// "c:\games\A.exe"; a description differing only in case counts as a change.
bool Same(const ShellLink& a, const ShellLink& b) {
    return QString::compare(Native(a.target), Native(b.target), Qt::CaseInsensitive) == 0 &&
           QString::compare(Native(a.workingDirectory), Native(b.workingDirectory),
                            Qt::CaseInsensitive) == 0 &&
           a.description == b.description &&
           QString::compare(Native(a.iconPath), Native(b.iconPath), Qt::CaseInsensitive) == 0 &&
           a.iconIndex == b.iconIndex;
}

} // namespace

// The fields are filled one after another, so after a false return `link` may hold some new values
// and some old ones.
bool ReadShellLink(const QString& path, ShellLink* link) {
    ComScope com;
    if (!com.usable())
        return false;
    ComPtr<IShellLinkW> shell;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  shell.out())))
        return false;
    ComPtr<IPersistFile> file;
    if (FAILED(shell->QueryInterface(IID_IPersistFile, file.out())))
        return false;
    const std::wstring wide = WideString(Native(path));
    if (FAILED(file->Load(wide.c_str(), STGM_READ)))
        return false;
    std::wstring buffer(32768, L'\0');
    const int size = static_cast<int>(buffer.size());
    auto text = [&] { return QString::fromWCharArray(buffer.c_str()); };
    // SLGP_RAWPATH: the path as written, environment variables unexpanded.
    if (FAILED(shell->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH)))
        return false;
    link->target = QDir::fromNativeSeparators(text());
    // Cleared between calls, so a getter that succeeds without writing yields an empty text, not
    // the previous field's.
    buffer.assign(buffer.size(), L'\0');
    if (FAILED(shell->GetWorkingDirectory(buffer.data(), size)))
        return false;
    link->workingDirectory = QDir::fromNativeSeparators(text());
    buffer.assign(buffer.size(), L'\0');
    if (FAILED(shell->GetDescription(buffer.data(), size)))
        return false;
    link->description = text();
    buffer.assign(buffer.size(), L'\0');
    int index = 0;
    if (FAILED(shell->GetIconLocation(buffer.data(), size, &index)))
        return false;
    link->iconPath = QDir::fromNativeSeparators(text());
    link->iconIndex = index;
    return true;
}

ShellLinkUpdate WriteShellLink(const QString& path, const ShellLink& link, QString* error) {
    // A shortcut that is missing or cannot be read counts as different and is written anew.
    ShellLink existing;
    if (ReadShellLink(path, &existing) && Same(existing, link))
        return ShellLinkUpdate::Unchanged;
    auto fail = [&](const QString& step, HRESULT result) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(step, HresultText(result));
        return ShellLinkUpdate::Failed;
    };
    ComScope com;
    if (!com.usable())
        return fail(QStringLiteral("CoInitializeEx"), com.result());
    // mkpath also succeeds for a folder that exists; it gives no HRESULT, so a fixed one stands in
    // for the message.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot make the folder %1").arg(QFileInfo(path).absolutePath()),
                    HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    ComPtr<IShellLinkW> shell;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, shell.out());
    if (FAILED(result))
        return fail(QStringLiteral("CoCreateInstance(ShellLink)"), result);
    const std::wstring target = WideString(Native(link.target));
    const std::wstring directory = WideString(Native(link.workingDirectory));
    const std::wstring description = WideString(link.description);
    const std::wstring icon = WideString(Native(link.iconPath));
    // The || chain stops at the first setter that fails, which leaves that setter's code in
    // `result`.
    if (FAILED(result = shell->SetPath(target.c_str())) ||
        FAILED(result = shell->SetWorkingDirectory(directory.c_str())) ||
        FAILED(result = shell->SetDescription(description.c_str())) ||
        FAILED(result = shell->SetIconLocation(icon.c_str(), link.iconIndex)))
        return fail(QStringLiteral("IShellLinkW"), result);
    ComPtr<IPersistFile> file;
    if (FAILED(result = shell->QueryInterface(IID_IPersistFile, file.out())))
        return fail(QStringLiteral("IPersistFile"), result);
    const std::wstring wide = WideString(Native(path));
    if (FAILED(result = file->Save(wide.c_str(), TRUE)))
        return fail(QStringLiteral("cannot write %1").arg(Native(path)), result);
    return ShellLinkUpdate::Written;
}

} // namespace platform
